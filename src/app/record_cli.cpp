/*
 * Runs one screen recording from the command line, from checking the options to the saved file.
 * The options are settled before the application starts, and then become a request for the same
 * `start_capture` and `stop_capture` commands that the command table offers. Between those two
 * calls the thread only waits, for the time limit or a stop signal. The stopped clip is then
 * either copied to the output as it is, or handed to the export code when another format or a
 * target size is wanted. Progress, warnings and errors go to standard error, so standard output
 * holds just the result, the monitor list or the help text.
 */
#include "app/record_cli.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>

#include "app/cli.hpp"
#include "app/cli_values.hpp"
#include "app/commands.hpp"
#include "app/export_cli.hpp"
#include "capture/segment.hpp"
#include "capture/session.hpp"
#include "core/files.hpp"
#include "core/json_fields.hpp"
#include "core/json_text.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"
#include "platform/stop_signals.hpp"
#include "platform/system.hpp"

namespace marbloft {

namespace fs = std::filesystem;

namespace {

// Printed on standard output for help, and on standard error after an option problem. The limits
// named here repeat the checks in parse_record_options by hand, so a change to one needs the same
// change in the other.
constexpr const char* kRecordUsage = R"(Usage: marbloft record -o <file> [options]

Records the screen until the time is up or you press Ctrl+C, then saves the clip as MP4 or
exports it as a GIF, WebM or MP4 file under a target size.

Options:
  -o, --output <file>       where to save the recording (.mp4, .gif or .webm; the folder must exist)
  --format gif|webm|mp4     the output format (default: from the file's extension)
  --target <size>           export under this size, such as 1MiB, 500KB or 2MB (default for GIF
                            and WebM: 10MiB; an MP4 without a target is the recording itself)
  --overwrite               replace an existing output file
  --seconds <S>             stop after S seconds (default: record until Ctrl+C)
  --region <X,Y,W,H>        record this rectangle of the desktop, in pixels
  --monitor <N>             record the whole monitor N (see --list-monitors)
  --fps <N>                 at most N frames a second, 1 to 60 (default: the screen's rate)
  --audio                   also record what the computer plays
  --no-cursor               leave the mouse cursor out (clicks are then not recorded)
  --quality auto|full       auto scales wide areas down to 1920 pixels; full keeps up to 3840
  --list-monitors           print the monitors and exit
  -h, --help                show this text

Without --region or --monitor the primary monitor is recorded. The result is printed as JSON
on standard output when the recording is saved.
)";

// The whole text must be a decimal number: "12" gives 12, while "", "12x" and "0x10" give nothing.
// errno is cleared first because strtoll sets it on overflow but leaves it alone on success, so an
// old error would otherwise reject a good number.
std::optional<long long> parse_int(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (*end != '\0' || errno) return std::nullopt;
    return v;
}

}  // namespace

// Returns the problem as text, or nothing when the options can be used. A repeated option keeps
// its last value, and `o` may be partly filled when a problem is returned. On success `o.format`
// is set, unless only the monitor list was asked for; run_record relies on that.
std::optional<std::string> parse_record_options(const std::vector<std::string>& args, RecordOptions& o) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument and moves `i` past it, so the loop does not read it again as an
        // option. Whatever follows is taken, even text with a leading dash: `-o --audio` names a
        // file called "--audio".
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        if (a == "-o" || a == "--output") {
            auto v = value();
            if (!v || v->empty()) return "missing file after " + a;
            o.output = *v;
        } else if (a == "--seconds") {
            auto v = value();
            char* end = nullptr;
            double s = v ? std::strtod(v->c_str(), &end) : 0;
            // The order matters: `end` is still null when there was no value, so `*end` may be
            // read only after `v` has been checked. The finite check is needed because strtod also
            // accepts "inf" and "nan". The upper limit of 86400 seconds is 24 hours.
            if (!v || v->empty() || *end != '\0' || !std::isfinite(s) || s <= 0 || s > 86400)
                return "--seconds needs a number of seconds above 0";
            o.seconds = s;
        } else if (a == "--region") {
            auto v = value();
            o.region = v ? parse_rect(*v) : std::nullopt;
            if (!o.region) return "--region needs X,Y,WIDTH,HEIGHT in pixels, for example 0,0,1280,720";
        } else if (a == "--monitor") {
            auto v = value();
            auto n = v ? parse_int(*v) : std::nullopt;
            // Only the lower bound can be checked here; start_request compares the number with the
            // monitors there are once the application runs.
            if (!n || *n < 1) return "--monitor needs a monitor number from 1 (see --list-monitors)";
            o.monitor = static_cast<std::size_t>(*n);
        } else if (a == "--fps") {
            auto v = value();
            auto n = v ? parse_int(*v) : std::nullopt;
            if (!n || *n < 1 || *n > 60) return "--fps needs a whole number from 1 to 60";
            o.fps = static_cast<std::uint32_t>(*n);
        } else if (a == "--quality") {
            auto v = value();
            if (!v || (*v != "auto" && *v != "full")) return "--quality is auto or full";
            o.quality = *v;
        } else if (a == "--audio") {
            o.audio = true;
        } else if (a == "--no-cursor") {
            o.cursor = false;
        } else if (a == "--list-monitors") {
            o.list_monitors = true;
        } else if (a == "--format") {
            auto v = value();
            o.format = v ? enum_from_text<ExportFormat>(*v) : std::nullopt;
            if (!o.format) return "--format is gif, webm or mp4";
        } else if (a == "--target") {
            auto v = value();
            o.target = v ? parse_size(*v) : std::nullopt;
            if (!o.target || *o.target < kMinTargetBytes || *o.target > kMaxTargetBytes)
                return "--target needs a size from 1KiB to 4096MiB, such as 1MiB, 500KB or 2MB";
        } else if (a == "--overwrite") {
            o.overwrite = true;
        } else {
            return "unknown option for record: " + a;
        }
    }
    // Listing monitors writes no file, so it needs neither an output nor a format and skips the
    // checks below.
    if (o.list_monitors) return std::nullopt;
    if (o.output.empty()) return "record needs -o <file.mp4>";
    if (o.region && o.monitor) return "--region and --monitor cannot be used together";
    if (!o.format) {
        const std::string ext = ascii_lower(path_text(o.output.extension()));
        // The size check keeps substr(1) from throwing on a name without an extension. For
        // "Clip.MP4" the extension is lowered to ".mp4" and looked up as "mp4".
        o.format = ext.size() > 1 ? enum_from_text<ExportFormat>(ext.substr(1)) : std::nullopt;
        if (!o.format) return "name the output .mp4, .gif or .webm, or give --format";
    }
    std::error_code ec;
    // The path checks come before any recording, so that a mistyped path is reported at once and
    // not after the capture has been made.
    if (!o.overwrite && fs::exists(o.output, ec))
        return path_text(o.output) + " already exists (pass --overwrite to replace it)";
    // Made absolute first because a bare name such as "clip.mp4" has an empty parent path, which
    // would not pass as a folder.
    const fs::path parent = fs::absolute(o.output, ec).parent_path();
    if (ec || !fs::is_directory(parent, ec))
        return "the folder of " + path_text(o.output) + " does not exist";
    // Reached for an existing folder when --overwrite let it past the check above.
    if (fs::is_directory(o.output, ec)) return path_text(o.output) + " is a folder";
    return std::nullopt;
}

namespace {

Result<> list_monitors(App& app) {
    Displays* displays = MB_TRY(displays_of(app.platform));
    auto monitors = MB_TRY(displays->monitors());
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const auto& m = monitors[i];
        // Numbers start at 1, matching what --monitor takes. The text made by fmt::format lives
        // until the end of the whole printf call, so its c_str() can be passed here.
        std::printf("%zu: %s %ux%u at %d,%d%s%s\n", i + 1, m.name.c_str(), m.bounds.width, m.bounds.height,
                    m.bounds.x, m.bounds.y,
                    m.refresh_hz > 0 ? fmt::format(" {:.2f} Hz", m.refresh_hz).c_str() : "",
                    m.primary ? " (primary)" : "");
    }
    return {};
}

// Builds the arguments of `start_capture` from the saved capture settings with this run's options
// laid over them. Cursor and audio are always set from the options, whatever the settings say;
// quality and frame rate keep the saved values unless given. `crop` stays null when neither a
// region nor a monitor was chosen.
Result<Json> start_request(App& app, const RecordOptions& o) {
    Json options = config_to_json(app.state.config.get())["capture"];
    options["capture_cursor"] = o.cursor;
    options["capture_audio"] = o.audio;
    if (o.quality) options["capture_quality"] = *o.quality;
    if (o.fps) {
        options["default_fps"] = *o.fps;
        options["limit_capture_fps"] = true;
    }
    Json request = {{"crop", nullptr}, {"options", options}};
    if (o.region) request["crop"] = json_fields::capture_rect_to_json(*o.region);
    if (o.monitor) {
        Displays* displays = MB_TRY(displays_of(app.platform));
        auto monitors = MB_TRY(displays->monitors());
        if (*o.monitor > monitors.size())
            return fail("there is no monitor {} (this desktop has {})", *o.monitor, monitors.size());
        // The range check above makes this index valid: with two monitors, --monitor 2 reads
        // element 1 and --monitor 3 has already failed.
        request["crop"] = json_fields::capture_rect_to_json(monitors[*o.monitor - 1].bounds);
    }
    return Json{{"request", request}};
}

// Copies the clip next to the destination and moves it into place.
Result<std::uintmax_t> save_clip(const fs::path& clip, const fs::path& output) {
    // The copy goes to a separate part file first, so a copy that fails halfway leaves an existing
    // output untouched. On failure of either step the part file is removed and the first error is
    // the one reported.
    const fs::path part = part_path(output);
    auto saved = copy_file_over(clip, part);
    if (saved) saved = replace_file(part, output);
    if (!saved) {
        remove_quietly(part);
        return fail("saving {}: {}", path_text(output), saved.error().to_string());
    }
    std::error_code ec;
    return fs::file_size(output, ec);
}

std::string rect_text(const CaptureRect& r) {
    return fmt::format("{},{},{},{}", r.x, r.y, r.width, r.height);
}

// The session records the region clipped to the monitor under its centre: say so when that is not
// the region asked for.
void report_clipped_region(App& app, const RecordOptions& o) {
    // Must run after `start_capture`, since the region really used is read from the session. It
    // stays silent when no region was asked for or the session has none.
    if (!o.region) return;
    const auto session = app.state.session.get();
    if (!session || !session->region || *session->region == *o.region) return;
    std::fprintf(stderr,
                 "warning: the region %s reaches past the edge of its monitor; recording %s instead\n",
                 rect_text(*o.region).c_str(), rect_text(*session->region).c_str());
}

// Waits for the time to pass since `start` or for Ctrl+C, showing the elapsed time on standard error.
void wait_while_recording(const RecordOptions& o, StopSignals& stop_signals,
                          std::chrono::steady_clock::time_point start) {
    const bool tty = is_terminal(StdStream::Err);
    // Starts at -1 so that second 0 is printed too. Without a terminal this gives one line per
    // whole second instead of a line redrawn about ten times a second.
    int last_whole = -1;
    for (;;) {
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (o.seconds && elapsed >= *o.seconds) break;
        if (tty) {
            std::fprintf(stderr, "\rrecording %6.1f s%s", elapsed, o.seconds ? "" : "  (Ctrl+C stops)");
        } else if (int(elapsed) != last_whole) {
            last_whole = int(elapsed);
            std::fprintf(stderr, "recording %d s\n", last_whole);
        }
        double left = o.seconds ? *o.seconds - elapsed : 0.1;
        // Waits in milliseconds, at most 101 at a time, and less near the end: with 0.0305 s left
        // it waits 30 + 1 = 31 ms. The added 1 makes up for the cut-off fraction, so the last wait
        // does not end just short of the limit.
        if (stop_signals.wait_for(static_cast<int>(std::min(0.1, std::max(left, 0.001)) * 1000) + 1)) break;
    }
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr,
                 tty ? "\rrecorded %.1f s, finishing the clip...          \n"
                     : "recorded %.1f s, finishing the clip...\n",
                 total);
}

}  // namespace

int run_record(const std::vector<std::string>& args) {
    // Help wins over everything else, so it is shown with exit code 0 even when other options are
    // wrong. Otherwise bad options give 2 and a failure while listing, recording or saving gives
    // 1.
    for (const auto& a : args)
        if (a == "-h" || a == "--help") {
            std::fputs(kRecordUsage, stdout);
            return 0;
        }
    RecordOptions o;
    if (auto problem = parse_record_options(args, o)) {
        std::fprintf(stderr, "%s\n\n%s", problem->c_str(), kRecordUsage);
        return 2;
    }

    // Declared before the application so that it outlives it, and shared by the recording wait and
    // the export.
    StopSignals stop_signals;

    int code = 0;
    auto running = start_in_app_dir(code);
    if (!running) return code;
    App& app = *running->app;
    // Once the application has started, every return goes through here so that on_exit is called.
    // An empty error prints nothing.
    auto finish = [&](int exit_code, const std::string& error) {
        if (!error.empty()) std::fprintf(stderr, "%s\n", error.c_str());
        on_exit(&app);
        return exit_code;
    };
    if (o.list_monitors) {
        auto listed = list_monitors(app);
        return finish(listed ? 0 : 1, listed ? "" : listed.error().to_string());
    }
    // Subscribed before the capture starts, so a failure of the audio during the start is reported
    // too. The leading line break moves the warning off the progress line being redrawn.
    app.events.subscribe([](const std::string& name, const Json& payload) {
        if (name == "audio-failed")
            std::fprintf(stderr, "\nwarning: %s\n",
                         payload.is_string() && !payload.get<std::string>().empty()
                             ? payload.get<std::string>().c_str()
                             : "audio capture failed - audio will not be recorded");
    });

    auto request = start_request(app, o);
    if (!request) return finish(1, request.error().to_string());
    if (auto started = invoke_command(app, "start_capture", *request); !started)
        return finish(1, started.error().to_string());
    report_clipped_region(app, o);
    // The rate frames were taken at: the recording holds frames only where the screen changed.
    std::optional<double> capture_fps;
    // The clip's time starts with its first segment, not when the start command returned.
    auto recording_start = std::chrono::steady_clock::now();
    if (auto active = app.state.active_capture.get()) {
        if (active->pipe_fps > 0) capture_fps = active->pipe_fps;
        // If the first segment began 0.4 s before the start command returned, `--seconds 5` waits
        // about 4.6 s more, not another 5.
        recording_start = std::min(recording_start, active->started);
    }
    wait_while_recording(o, stop_signals, recording_start);
    auto clip = invoke_command(app, "stop_capture", nullptr);
    if (!clip) return finish(1, clip.error().to_string());

    const std::string recorded = (*clip)["temp_path"].get<std::string>();
    // Only an MP4 without a target skips the export. Any other case encodes the recorded clip
    // again, with the default target size of ExportCliOptions when none was given.
    if (*o.format != ExportFormat::Mp4 || o.target) {
        ExportCliOptions e;
        e.input = recorded;
        e.output = o.output;
        e.format = o.format;
        if (o.target) e.target_bytes = *o.target;
        // Passed on because the recording's own frame spacing follows screen changes and may not
        // show the capture rate. It stays empty when the capture reported no rate above 0.
        e.source_fps = capture_fps;
        e.overwrite = o.overwrite;
        const int exported = run_export_cli_until_stopped(app, e, stop_signals);
        // The export prints its own result and returns its own exit code, so no error text is
        // added here.
        return finish(exported, "");
    }
    auto size = save_clip(recorded, o.output);
    if (!size) return finish(1, size.error().to_string());
    Json result = {{"path", path_text(fs::absolute(o.output))}, {"size_bytes", *size}, {"clip", *clip}};
    std::printf("%s\n", json_text(result, 2).c_str());
    return finish(0, "");
}

}  // namespace marbloft
