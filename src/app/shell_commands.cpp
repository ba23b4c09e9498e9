/*
 * Answers shell requests that arrive as plain text: status, opening URLs, files and folders,
 * copying a file, and a diagnostics report. Text is checked before it reaches app.platform: URLs
 * are parsed and limited to http and https, paths go through absolute_target(), and
 * existing_file() adds a regular-file test for opening and copying. Those commands report failure
 * through Result, while the two diagnostics readers return substitute text, so a missing FFmpeg or
 * log does not cost the rest of the report.
 */
#include "app/shell_commands.hpp"

#include <fstream>

#include "app/startup.hpp"
#include "config/paths.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "platform/process.hpp"
#include "platform/url.hpp"

namespace marbloft {

Json get_status(App& app) {
    // One unset hotkey out of the three is enough: start and stop set but pause empty still gives
    // true.
    bool needs_first_run = app.state.config.with(
        [](const Config& c) { return !c.hotkeys.start || !c.hotkeys.stop || !c.hotkeys.pause; });
    const bool ready = paths::ffmpeg_present(app.state.app_dir);
    return Json{{"ffmpeg", ready ? "ready" : "missing"}, {"needs_first_run", needs_first_run}};
}

Result<> open_url(App& app, const std::string& url) {
    auto parsed = parse_url(url);
    if (!parsed) return fail("invalid URL: {}", parsed.error().to_string());
    if ((parsed->scheme != "http" && parsed->scheme != "https") || parsed->host.empty())
        return fail("only http/https URLs are supported");
    // Hands over the normalized form rather than the caller's text, so what opens is what was
    // parsed and checked above.
    if (auto r = app.platform.desktop->open_url(parsed->normalized); !r)
        return fail("opening the target failed ({})", r.error().to_string());
    return {};
}

namespace {

// The canonical form of an absolute path given by a page or a script (the text as given when
// it cannot be resolved).
Result<std::filesystem::path> absolute_target(const std::string& path, const char* command) {
    const std::filesystem::path given = MB_TRY(path_from_text(path));
    // A relative path would resolve against this process's working directory, which the caller may
    // not share.
    if (!given.is_absolute()) return fail("{} needs an absolute path", command);
    std::error_code ec;
    // canonical() follows links and removes "..", but it needs the path to exist; a missing file
    // sets `ec`, and the caller decides what that means.
    std::filesystem::path target = std::filesystem::canonical(given, ec);
    return ec ? given : target;
}

Result<std::filesystem::path> existing_file(const std::string& path, const char* command) {
    auto file = MB_TRY(absolute_target(path, command));
    std::error_code ec;
    // With `ec` a failed query also yields false, so a missing file, a folder and an unreadable
    // path all end in this message.
    if (!std::filesystem::is_regular_file(file, ec)) return fail("there is no file {}", path_text(file));
    return file;
}

}  // namespace

Result<> reveal_in_explorer(App& app, const std::string& path) {
    // No regular-file test here, so a folder can be revealed as well.
    const std::filesystem::path target = MB_TRY(absolute_target(path, "reveal"));
    return app.platform.desktop->reveal_file(target);
}

Result<> open_file(App& app, const std::string& path) {
    const std::filesystem::path file = MB_TRY(existing_file(path, "open"));
    return app.platform.desktop->open_file(file);
}

Result<> copy_file_to_clipboard(App& app, const std::string& path) {
    if (!app.platform.clipboard) return fail("the clipboard is only there while Marbloft shows its windows");
    const std::filesystem::path file = MB_TRY(existing_file(path, "copy"));
    // Lower-casing first makes "Clip.GIF" count as a GIF too.
    const bool gif = ascii_lower(file.extension().string()) == ".gif";
    return context(app.platform.clipboard->copy_file(file, gif ? "image/gif" : ""),
                   "copying to the clipboard");
}

Result<> open_log_dir(App& app) {
    auto dir = paths::logs_dir(app.state.app_dir);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (auto r = app.platform.desktop->open_folder(dir); !r)
        return fail(std::move(r.error()).context("opening log dir"));
    return {};
}

std::string ffmpeg_version_line(const std::filesystem::path& app_dir) {
    auto exe = paths::ffmpeg(app_dir);
    std::error_code ec;
    if (!std::filesystem::exists(exe, ec)) return "not installed";
    ProcessOptions o;
    o.program = exe;
    o.args = {"-version"};
    auto out = run_captured(o);
    if (!out) return "ffmpeg present (version unreadable)";
    // Without a newline find() gives npos and substr() takes the whole output. "ffmpeg version
    // 7\r\nbuilt" is cut to "ffmpeg version 7\r", and the next line drops the carriage return.
    std::string first = out->out.substr(0, out->out.find('\n'));
    if (!first.empty() && first.back() == '\r') first.pop_back();
    if (first.empty()) return "ffmpeg present (version unreadable)";
    return utf8_lossy(first);
}

std::string log_tail(const std::filesystem::path& logs_dir, std::size_t max_bytes) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path newest;
    fs::file_time_type newest_time{};
    // The error-code overloads keep a missing or failing folder from throwing; the loop just ends
    // and whatever was found so far is used.
    for (auto it = fs::directory_iterator(logs_dir, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        if (!it->path().filename().string().starts_with("marbloft.log")) continue;
        std::error_code e2;
        if (!it->is_regular_file(e2)) continue;
        auto t = it->last_write_time(e2);
        // A file can vanish between being listed and being queried; it is skipped.
        if (e2) continue;
        // Newest goes by write time, not by name. The empty() test admits the first candidate
        // whatever its time, so the starting value of newest_time never matters.
        if (newest.empty() || t > newest_time) {
            newest = it->path();
            newest_time = t;
        }
    }
    if (newest.empty()) return "";
    std::ifstream in(newest, std::ios::binary | std::ios::ate);
    if (!in) return "";
    auto size = static_cast<std::size_t>(in.tellg());
    std::size_t take = std::min(size, max_bytes);
    // The stream was opened at its end, so tellg() gave the size. With 10000 bytes and a limit of
    // 8192, reading starts at 1808.
    in.seekg(static_cast<std::streamoff>(size - take));
    std::string bytes(take, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(take));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    // The cut can fall inside a multi-byte character, so strict decoding could fail on the first
    // bytes.
    return utf8_lossy(bytes);
}

Json diagnostics_info(App& app) {
    auto logs = paths::logs_dir(app.state.app_dir);
    // The note below infers "not writable" from the folder alone, because resolve_app_dir() leaves
    // the executable's folder only when its write test fails.
    const bool portable = is_portable_folder(app.state.app_dir);
    return Json{
        {"app_version", MARBLOFT_VERSION},
        {"data_dir", path_text(std::filesystem::absolute(app.state.app_dir))},
        {"data_dir_note", portable ? "portable: kept in the program's own folder"
                                   : "the program's folder is not writable: kept in your state folder"},
        {"ffmpeg_version", ffmpeg_version_line(app.state.app_dir)},
        {"log_dir", path_text(std::filesystem::absolute(logs))},
        {"log_tail", log_tail(logs)}};
}

}  // namespace marbloft
