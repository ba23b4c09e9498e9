#include "ffmpeg/encoders.hpp"

#include <array>
#include <mutex>
#include <optional>

#include "config/paths.hpp"
#include "core/text.hpp"
#include "platform/process.hpp"

namespace marbloft {

namespace {

namespace fs = std::filesystem;

const std::string kListingFailed = "listing ffmpeg encoders";

// Identifies one version of the executable: its path and modification time (the Unix epoch
// when the file cannot be read), so a replaced FFmpeg is asked again.
struct ExecutableKey {
    fs::path path;
    fs::file_time_type modified;
    friend bool operator==(const ExecutableKey&, const ExecutableKey&) = default;
};

ExecutableKey key_for(const fs::path& ffmpeg) {
    std::error_code ec;
    auto modified = fs::last_write_time(ffmpeg, ec);
    if (ec) modified = fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point{});
    return {ffmpeg, modified};
}

// One process-wide entry per query, replaced whenever the key differs. The lock is held while
// FFmpeg runs so concurrent callers run the query once.
template <typename T>
struct QueryCache {
    std::mutex mutex;
    std::optional<ExecutableKey> key;
    T value{};
};

// The short queries run FFmpeg with the standard input not connected. (On Windows they also
// need to run without a console so none flashes up; the platform's spawn sees to it.)
Result<ProcessOutput> run_query(const fs::path& ffmpeg, std::vector<std::string> args) {
    ProcessOptions options;
    options.program = ffmpeg;
    options.args = std::move(args);
    options.in = Stdio::Null;
    return run_captured(std::move(options));
}

Result<std::string> video_encoder(std::string_view container, std::string_view encoder,
                                  const EncoderSet& encoders) {
    if (!encoders.contains(encoder))
        return fail("{} codec unavailable: ffmpeg does not include {}", container, encoder);
    return std::string(encoder);
}

Result<std::string> audio_encoder(const std::array<std::string_view, 2>& candidates,
                                  const EncoderSet& encoders) {
    for (auto name : candidates)
        if (encoders.contains(name)) return std::string(name);
    return fail("no audio encoder available - tried {}, {}", candidates[0], candidates[1]);
}

}  // namespace

EncoderSet parse_encoder_list(std::string_view listing) {
    EncoderSet names;
    std::string text = utf8_lossy(listing);
    for (auto line : lines(text)) {
        auto words = tokens(line);
        if (words.size() < 2 || words[0].size() != 6) continue;
        char kind = words[0][0];
        if (kind == 'V' || kind == 'A' || kind == 'S') names.emplace(words[1]);
    }
    return names;
}

Result<EncoderSet> list_encoders(const fs::path& ffmpeg) {
    static QueryCache<EncoderSet> cache;
    auto key = key_for(ffmpeg);
    std::lock_guard lock(cache.mutex);
    if (cache.key == key) return cache.value;
    // The exit status is not looked at: the listing is what counts.
    auto output = run_query(ffmpeg, {"-hide_banner", "-encoders"});
    if (!output) return fail(output.error().context(kListingFailed));
    cache.value = parse_encoder_list(output->out);
    cache.key = key;
    return cache.value;
}

Result<std::string> mp4_video_encoder(Mp4Codec codec, const EncoderSet& encoders) {
    return video_encoder("MP4", codec == Mp4Codec::H265 ? "libx265" : "libx264", encoders);
}

Result<std::string> webm_video_encoder(WebmCodec codec, const EncoderSet& encoders) {
    return video_encoder("WebM", codec == WebmCodec::Av1 ? "libsvtav1" : "libvpx-vp9", encoders);
}

Result<std::string> mp4_audio_encoder(const EncoderSet& encoders) {
    return audio_encoder({"aac", "libfdk_aac"}, encoders);
}

Result<std::string> webm_audio_encoder(const EncoderSet& encoders) {
    return audio_encoder({"libopus", "libvorbis"}, encoders);
}

Json codec_availability(const fs::path& app_dir) {
    Json answer = Json::object();
    static constexpr std::pair<const char*, const char*> members[] = {
        {"h264", "libx264"}, {"h265", "libx265"}, {"vp9", "libvpx-vp9"}, {"av1", "libsvtav1"}};
    for (auto [member, encoder] : members) answer[member] = true;

    if (!paths::ffmpeg_present(app_dir)) return answer;
    auto encoders = list_encoders(paths::ffmpeg(app_dir));
    if (!encoders) return answer;
    for (auto [member, encoder] : members) answer[member] = encoders->contains(encoder);
    return answer;
}

bool scale_has_color_options(const fs::path& ffmpeg) {
    static QueryCache<bool> cache;
    auto key = key_for(ffmpeg);
    std::lock_guard lock(cache.mutex);
    if (cache.key == key) return cache.value;

    bool has_all = false;
    auto output = run_query(ffmpeg, {"-hide_banner", "-h", "filter=scale"});
    if (output && output->exit_code == 0) {
        // Options are listed one a line as "   name   <type>   flags   description"; the values
        // of an option follow indented further without a "<type>" column.
        EncoderSet options;
        std::string text = utf8_lossy(output->out);
        for (auto line : lines(text)) {
            auto words = tokens(line);
            if (words.size() >= 2 && words[1].starts_with('<')) options.emplace(words[0]);
        }
        has_all = true;
        for (auto name : {"in_primaries", "in_transfer", "out_primaries", "out_transfer"})
            has_all = has_all && options.contains(std::string_view(name));
    }
    // A probe that could not run is not stored, so the next call asks again.
    if (output) {
        cache.key = key;
        cache.value = has_all;
    }
    return has_all;
}

}  // namespace marbloft
