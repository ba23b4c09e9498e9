/*
 * Deletes leftovers in temp/ in two ways: a directory walk removes names that is_scratch_name
 * recognises, then fixed names are removed directly. Only a Full cleanup also takes the two
 * preview images.
 */
#include "state/scratch.hpp"

#include "config/paths.hpp"
#include "core/text.hpp"

namespace marbloft {

namespace {

std::string_view extension(std::string_view name) {
    auto dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

bool ext_in(std::string_view name, std::initializer_list<std::string_view> exts) {
    if (name.rfind('.') == std::string_view::npos) return false;
    for (auto e : exts)
        if (iequals_ascii(extension(name), e)) return true;
    return false;
}

}  // namespace

// Prefixes are case-sensitive but extensions are not: "segment-1.MP4" matches, "Segment-1.mp4"
// does not. Both must fit, so "audio-1.mp4" stays.
bool is_scratch_name(std::string_view name) {
    if (ascii_lower(name).ends_with(".pcm.padtmp")) return true;
    if ((name.starts_with("segment-") || name.starts_with("preview-edit-") ||
         name.starts_with("recording-")) &&
        ext_in(name, {"mp4"}))
        return true;
    if (name.starts_with("output-review-") && ext_in(name, {"gif", "webm", "mp4"})) return true;
    if (name.starts_with("audio-") && ext_in(name, {"pcm"})) return true;
    if (name.starts_with("preview-palette-") && ext_in(name, {"png"})) return true;
    // FFmpeg's two-pass log files carry varying endings, so the prefix alone decides.
    return name.starts_with("ffmpeg2pass");
}

void clean_scratch(const std::filesystem::path& app_dir, ScratchCleanup form) {
    namespace fs = std::filesystem;
    const fs::path temp = paths::temp_dir(app_dir);
    std::error_code ec;
    // A missing or unreadable folder sets ec and skips the walk; an error while advancing ends it.
    // Failed deletions use a separate code, so they don't stop the loop.
    for (auto it = fs::directory_iterator(temp, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!is_valid_utf8(name)) continue;
        std::error_code ignored;
        if (is_scratch_name(name)) fs::remove(it->path(), ignored);
    }
    std::error_code ignored;
    // "recording.mp4" lacks the dash that the "recording-" prefix needs, so the walk leaves it for
    // this list.
    for (const char* name : {"recording.mp4", "video-concat.mp4", "audio-concat.pcm"})
        fs::remove(temp / name, ignored);
    fs::remove_all(temp / "thumbs", ignored);
    if (form == ScratchCleanup::Full) {
        fs::remove(temp / "preview.png", ignored);
        fs::remove(temp / "raw-preview.png", ignored);
    }
}

}  // namespace marbloft
