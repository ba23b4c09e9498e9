/*
 * Turns command-line text into checked options, reads a video's size, length and rate out of
 * FFmpeg's printed summary, and runs one export that ends in an exit code. Parsing settles the
 * output format, and the run relies on that. The request built for export_clip names no input: the
 * source is handed over through the app's clip slot, which must be filled first. Progress arrives
 * as events while export_clip runs, so the subscription encloses that call. Messages and the bar
 * go to standard error, which leaves standard output to the result alone.
 */
#include "app/export_cli.hpp"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <regex>
#include <thread>

#include "app/cli_values.hpp"
#include "config/paths.hpp"
#include "core/files.hpp"
#include "core/json_text.hpp"
#include "core/text.hpp"
#include "encode/export_commands.hpp"
#include "platform/process.hpp"
#include "platform/stop_signals.hpp"
#include "platform/system.hpp"
#include "state/guards.hpp"

namespace marbloft {

namespace fs = std::filesystem;

// The limits and choices in this text are written out by hand, while the parser below checks
// against constants and enum texts, so a change to either has to be made in both places.
const char* const kExportUsage = R"(Usage: marbloft export <video file> -o <output> [options]

Exports any video file as a GIF, WebM or MP4 that fits under a target size.

Options:
  -o, --output FILE        where to write (required); relative to the current folder
  --format gif|webm|mp4    output format (default: from the output's extension)
  --target SIZE            size not to exceed, 1KiB to 4096MiB, e.g. 2MiB, 500KB (default: 10MiB)
  --fps N                  frame rate, 1 to 120 (default: the input's rate)
  --trim START:END         keep only this part, in seconds (either side may be left out)
  --crop X,Y,W,H           keep this region of the video, in its pixels (even width and height)
  --no-audio               leave the sound out (WebM and MP4)
  --gif-mode MODE          balanced, resolution or framerate: what a GIF gives up first
  --colors N               GIF palette size, 2 to 256 (default: 256)
  --dither MODE            floyd_steinberg, bayer or none (default: from config.toml)
  --key RRGGBB:TOLERANCE   make a colour transparent in a GIF, tolerance 1 to 100 (percent)
  --overwrite              replace the output file if it exists

The result is printed as JSON on standard output; progress goes to standard error.
)";

namespace {

// Keeps empty parts, so the result has one part more than there are separators: "1.5:" gives "1.5"
// and "", and an empty text gives one empty part. The parts are views into `text` and must not
// outlive it.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto at = text.find(sep, start);
        parts.push_back(
            text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

// An empty side stays unset, which is how an open end is told from 0: ":8" leaves the start unset
// and sets the end to 8. Two parts are required, so a plain "8" is refused rather than taken for
// one of the sides.
Result<std::pair<std::optional<double>, std::optional<double>>> parse_trim(std::string_view text) {
    auto parts = split(text, ':');
    if (parts.size() != 2) return fail("--trim takes START:END in seconds, e.g. 1.5:8");
    std::pair<std::optional<double>, std::optional<double>> out;
    for (int i = 0; i < 2; ++i) {
        if (trim(parts[i]).empty()) continue;
        auto v = parse_f64(trim(parts[i]));
        // The finite check comes on top of the sign check because infinity is not below zero and a
        // NaN compares false with everything.
        if (!v || !std::isfinite(*v) || *v < 0) return fail("--trim takes START:END in seconds, e.g. 1.5:8");
        (i == 0 ? out.first : out.second) = *v;
    }
    return out;
}

Result<CaptureRect> parse_crop(std::string_view text) {
    auto rect = parse_rect(text);
    if (!rect || rect->x < 0 || rect->y < 0)
        return fail("--crop takes X,Y,WIDTH,HEIGHT in pixels, e.g. 0,0,640,360");
    // Negative corners are already refused above, so this check is left with the upper limit, and
    // its message can name that limit.
    if (!check_crop_bounds(*rect))
        return fail("--crop must lie inside {0} x {0} pixels (got \"{1}\")", kMaxVideoSide, text);
    return *rect;
}

Result<GifColorKey> parse_key(std::string_view text) {
    auto bad = [] { return fail("--key takes RRGGBB:TOLERANCE, e.g. 00ff00:20"); };
    auto parts = split(text, ':');
    if (parts.size() != 2) return bad();
    std::string_view hex = parts[0];
    if (hex.starts_with('#')) hex.remove_prefix(1);
    // Checking length and digits first means std::stoul below can neither throw nor stop early at
    // a stray character. "00ff00:20" becomes the colour 0x00ff00 with tolerance 20; a leading # is
    // dropped before the count.
    if (hex.size() != 6 || !std::all_of(hex.begin(), hex.end(),
                                        [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        return bad();
    auto tolerance = parse_u32(parts[1]);
    if (!tolerance || *tolerance < 1 || *tolerance > 100)
        return fail("--key tolerance must be between 1 and 100");
    return GifColorKey{static_cast<std::uint32_t>(std::stoul(std::string(hex), nullptr, 16)),
                       static_cast<std::uint8_t>(*tolerance)};
}

// `choices` serves the error message only; what is accepted is decided by enum_from_text, so a new
// enum value needs its name added to the callers' lists too.
template <typename E>
Result<E> parse_choice(std::string_view option, std::string_view text, std::string_view choices) {
    auto v = enum_from_text<E>(text);
    if (!v) return fail("{} must be one of {} (got \"{}\")", option, choices, text);
    return *v;
}

}  // namespace

// Walks the arguments once, checking each value as it is met, and leaves rules that involve
// several arguments until after the loop. An option given twice keeps its last value.
Result<ExportCliOptions> parse_export_args(const std::vector<std::string>& args) {
    ExportCliOptions o;
    std::vector<std::string> positional;
    bool output_seen = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Moves `i` onto the value so that the loop does not read it again as an option. `a` is a
        // reference to the earlier element and still names the option in later messages. The next
        // argument is taken whatever it looks like, even with a leading dash.
        auto value = [&]() -> Result<std::string> {
            if (i + 1 >= args.size()) return fail("{} needs a value", a);
            return args[++i];
        };
        if (a == "-h" || a == "--help") {
            o.help = true;
        } else if (a == "-o" || a == "--output") {
            o.output = MB_TRY(value());
            output_seen = true;
        } else if (a == "--format") {
            std::string v = MB_TRY(value());
            o.format = MB_TRY(parse_choice<ExportFormat>(a, v, "gif, webm, mp4"));
        } else if (a == "--target") {
            std::string v = MB_TRY(value());
            auto size = parse_size(v);
            if (!size) return fail("--target takes a size such as 2MiB, 500KB or 800000 (got \"{}\")", v);
            if (*size < kMinTargetBytes || *size > kMaxTargetBytes)
                return fail("--target takes a size from 1KiB to 4096MiB (got \"{}\")", v);
            o.target_bytes = *size;
        } else if (a == "--fps") {
            std::string v = MB_TRY(value());
            auto fps = parse_u32(v);
            if (!fps || *fps == 0 || *fps > kMaxExportFps)
                return fail("--fps takes a frame rate from 1 to {} (got \"{}\")", kMaxExportFps, v);
            o.fps = *fps;
        } else if (a == "--trim") {
            std::string v = MB_TRY(value());
            auto [start, end] = MB_TRY(parse_trim(v));
            o.trim_start = start;
            o.trim_end = end;
        } else if (a == "--crop") {
            std::string v = MB_TRY(value());
            o.crop = MB_TRY(parse_crop(v));
        } else if (a == "--no-audio") {
            o.no_audio = true;
        } else if (a == "--gif-mode") {
            std::string v = MB_TRY(value());
            o.gif_mode = MB_TRY(parse_choice<GifBudgetMode>(a, v, "balanced, resolution, framerate"));
        } else if (a == "--colors") {
            std::string v = MB_TRY(value());
            auto colors = parse_u32(v);
            if (!colors || *colors < kMinGifColors || *colors > kMaxGifColors)
                return fail("--colors takes {} to {} (got \"{}\")", kMinGifColors, kMaxGifColors, v);
            o.colors = static_cast<std::uint16_t>(*colors);
        } else if (a == "--dither") {
            std::string v = MB_TRY(value());
            o.dither = MB_TRY(parse_choice<GifDither>(a, v, "floyd_steinberg, bayer, none"));
        } else if (a == "--key") {
            std::string v = MB_TRY(value());
            o.key = MB_TRY(parse_key(v));
        } else if (a == "--overwrite") {
            o.overwrite = true;
        } else if (a.starts_with("-") && a != "-") {
            return fail("unknown option {}", a);
        } else {
            positional.push_back(a);
        }
    }
    // Help skips the demands for an input and an output, so `format` may be unset in this result;
    // run_export_cli must not be given it.
    if (o.help) return o;
    if (positional.empty()) return fail("name the video file to export");
    if (positional.size() > 1)
        return fail("only one video file can be exported at a time (got {})", positional.size());
    if (!output_seen || o.output.empty()) return fail("name the output file with -o, e.g. -o clip.gif");
    o.input = positional[0];
    if (!o.format) {
        std::string ext = ascii_lower(o.output.extension().string());
        // The extension comes with its dot, so "clip.GIF" is looked up as "gif". The empty check
        // matters because substr(1) throws on an empty string.
        if (!ext.empty()) o.format = enum_from_text<ExportFormat>(ext.substr(1));
        if (!o.format)
            return fail("cannot tell the format from \"{}\"; end it in .gif, .webm or .mp4 or pass --format",
                        path_text(o.output));
    }
    return o;
}

// A rate that is zero, negative or not finite counts as 30. Otherwise it is rounded and then
// limited: 29.97 gives 30, 0.4 rounds to 0 and is raised to 1, and 144 gives 60, or 50 for a GIF.
std::uint32_t default_export_fps(double declared_fps, ExportFormat format) {
    const double rate = std::isfinite(declared_fps) && declared_fps > 0 ? std::round(declared_fps) : 30;
    return static_cast<std::uint32_t>(std::clamp(rate, 1.0, format == ExportFormat::Gif ? 50.0 : 60.0));
}

// Searches the whole text for the duration and for audio, but takes size and rate from the first
// video stream's line alone, so numbers of other streams cannot be mistaken for them. The patterns
// are static because compiling a std::regex is slow.
Result<ProbedMedia> parse_probe_output(std::string_view text) {
    ProbedMedia m;
    const std::string s(text);
    std::smatch match;
    static const std::regex duration(R"(Duration: (\d+):(\d{2}):(\d{2}(?:\.\d+)?))");
    // "00:01:02.50" gives 0 * 3600 + 1 * 60 + 2.5 = 62.5 seconds. Where FFmpeg prints N/A nothing
    // matches, the duration stays 0, and the check at the end refuses the file.
    if (std::regex_search(s, match, duration))
        m.duration_secs = std::stod(match[1]) * 3600 + std::stod(match[2]) * 60 + std::stod(match[3]);
    static const std::regex video(R"(Stream #\d+:\d+[^\n]*: Video: [^\n]*)");
    if (!std::regex_search(s, match, video)) return fail("no video stream found");
    const std::string line = match[0];
    // The separators required on both sides keep a codec tag such as 0x31637661 from passing as a
    // size: after five digits more digits follow, not a space or comma.
    static const std::regex size(R"((?:^|[ ,])(\d{1,5})x(\d{1,5})(?:[ ,]|$))");
    if (std::smatch sm; std::regex_search(line, sm, size)) {
        m.width = static_cast<std::uint32_t>(std::stoul(sm[1]));
        m.height = static_cast<std::uint32_t>(std::stoul(sm[2]));
    }
    // "tbr" is the declared rate; "fps" the average, which says little for a stream whose frames
    // come only when the picture changes.
    static const std::regex declared(R"((?:^|[ ,])([\d.]+)(k?) tbr)");
    static const std::regex average(R"((?:^|[ ,])([\d.]+)(k?) fps)");
    // The declared rate is tried first, and the average counts only if the first is absent or not
    // a positive number. A "k" multiplies by 1000, so "90k tbr" reads as 90000. With neither,
    // `fps` stays 0 and default_export_fps falls back to 30.
    for (const auto* rate : {&declared, &average}) {
        if (std::smatch sm; std::regex_search(line, sm, *rate)) {
            if (auto v = parse_f64(sm[1].str()); v && std::isfinite(*v) && *v > 0) {
                m.fps = *v * (sm[2].length() ? 1000 : 1);
                break;
            }
        }
    }
    static const std::regex audio(R"(Stream #\d+:\d+[^\n]*: Audio: )");
    m.has_audio = std::regex_search(s, audio);
    if (m.width == 0 || m.height == 0) return fail("could not read the video size");
    if (!(m.duration_secs > 0)) return fail("could not read the duration");
    return m;
}

// FFmpeg given an input and no output prints its summary on standard error and then ends with an
// error, so the printed text decides here and the exit code is not looked at. -nostdin keeps it
// from reading the user's terminal.
Result<ProbedMedia> probe_media(const fs::path& ffmpeg, const fs::path& file) {
    ProcessOptions o;
    o.program = ffmpeg;
    o.args = {"-hide_banner", "-nostdin", "-i", path_text(file)};
    o.out = Stdio::Pipe;
    o.err = Stdio::Pipe;
    auto run = MB_TRY(context(run_captured(o), "starting ffmpeg"));
    return context(parse_probe_output(run.err), fmt::format("reading {}", path_text(file)));
}

namespace {

// The whole job's bar, redrawn in place on a terminal; elsewhere (a log, a pipe) one line when a
// pass starts and each time the job moves on by 5 %.
void draw_progress(const Json& payload) {
    const double overall = std::clamp(payload.value("overall", payload.value("percent", 0.0)), 0.0, 100.0);
    const int pass = payload.value("pass", 1);
    const int passes = payload.value("total_passes", 1);
    constexpr int kWidth = 30;
    // Truncates, so 45 % of 30 cells is 13.5 and draws 13 marks and 17 dots; the bar is full only
    // at 100 %.
    const int filled = std::clamp(static_cast<int>(overall / 100 * kWidth), 0, kWidth);
    static const bool terminal = is_terminal(StdStream::Err);
    if (!terminal) {
        static std::pair<int, int> last{0, -1};
        // Pairs compare by pass first, then by 5 % step. Pass 1 at 12 % is (1, 2) and prints, 14 %
        // is (1, 2) again and does not, and pass 2 at 12 % is (2, 2) and prints. The start value
        // (0, -1) lets the first report through.
        const std::pair<int, int> step{pass, static_cast<int>(overall / 5)};
        if (step <= last) return;
        last = step;
    }
    // On a terminal the line starts with a carriage return and gets no newline, so the next call
    // overwrites it; the padded percentage keeps its width steady. The caller ends the line once
    // the export is over.
    std::fprintf(stderr, "%sencoding pass %d/%d [%s%s] %5.1f%%%s", terminal ? "\r" : "", pass, passes,
                 std::string(filled, '#').c_str(), std::string(kWidth - filled, '.').c_str(), overall,
                 terminal ? "" : "\n");
    std::fflush(stderr);
}

}  // namespace

// Needs `options.format` to be set, as parse_export_args leaves it whenever help was not asked
// for. Each failure is reported on standard error and returns 1.
int run_export_cli(App& app, const ExportCliOptions& options) {
    auto say = [](const std::string& text) { std::fprintf(stderr, "marbloft export: %s\n", text.c_str()); };
    if (auto ready = busy::require_ffmpeg(app.state); !ready) {
        say(ready.error().to_string());
        say(fmt::format("(FFmpeg is expected at {})", path_text(paths::ffmpeg(app.state.app_dir))));
        return 1;
    }
    std::error_code ec;
    const fs::path input = fs::absolute(options.input, ec);
    if (ec || !fs::is_regular_file(input, ec)) {
        say(fmt::format("{}: no such file", path_text(options.input)));
        return 1;
    }
    auto media = probe_media(paths::ffmpeg(app.state.app_dir), input);
    if (!media) {
        say(media.error().to_string());
        return 1;
    }

    auto clip = std::make_shared<RecordedClip>();
    // This is the user's own file, not a copy of it.
    clip->temp_path = input;
    clip->duration_secs = media->duration_secs;
    clip->width = media->width;
    clip->height = media->height;
    // The monitor is given the video's own size, so no scale lies between the two.
    clip->monitor_width = media->width;
    clip->monitor_height = media->height;
    app.state.clip.set(clip);

    ExportRequest request;
    request.format = *options.format;
    request.target_bytes = options.target_bytes;
    request.fps =
        options.fps.value_or(default_export_fps(options.source_fps.value_or(media->fps), request.format));
    request.keep_audio = media->has_audio && !options.no_audio;
    request.trim_start_secs = options.trim_start;
    request.trim_end_secs = options.trim_end;
    request.output_path = path_text(fs::absolute(options.output, ec));
    request.overwrite = options.overwrite;
    request.crop = options.crop;
    request.gif_budget_mode = options.gif_mode;
    request.gif_dither = options.dither;
    request.gif_colors = options.colors;
    request.gif_color_key = options.key;

    std::fprintf(stderr, "exporting %s (%ux%u, %.2f s) as %s at up to %u fps under %llu bytes\n",
                 path_text(input).c_str(), media->width, media->height, media->duration_secs,
                 std::string(to_text(request.format)).c_str(), request.fps,
                 static_cast<unsigned long long>(request.target_bytes));
    // The callback holds its own share of the flag, so it does not depend on this function's
    // locals, and the atomic allows it to be set from another thread.
    auto drawn = std::make_shared<std::atomic<bool>>(false);
    const int subscription = app.events.subscribe([drawn](const std::string& name, const Json& payload) {
        if (name != "encode-progress") return;
        draw_progress(payload);
        *drawn = true;
    });
    auto result = export_clip(app, request);
    app.events.unsubscribe(subscription);
    if (*drawn && is_terminal(StdStream::Err)) std::fputs("\n", stderr);  // end the bar drawn in place
    if (!result) {
        say(result.error().to_string());
        // The hint hangs on the exact wording of the root error, so rewording that message where
        // it is made would silently drop the hint.
        if (result.error().root() == "the output file already exists")
            say("(pass --overwrite to replace it)");
        return 1;
    }
    std::printf("%s\n", json_text(*result).c_str());
    std::fflush(stdout);
    return 0;
}

// The export runs on the calling thread while a second thread blocks waiting for a stop signal,
// since the export itself would not notice one.
int run_export_cli_until_stopped(App& app, const ExportCliOptions& options, StopSignals& stop_signals) {
    std::atomic<bool> finished{false};
    std::thread waiter([&] {
        if (stop_signals.wait() && !finished) {
            std::fputs("\ncancelling...\n", stderr);
            cancel_export(app);
        }
    });
    const int code = run_export_cli(app, options);
    // The order matters: `finished` is set before the wake so that a waiter roused now does not
    // cancel anything, and the wake comes before the join, which would otherwise wait for a signal
    // that may not come.
    finished = true;
    stop_signals.wake();
    waiter.join();
    return code;
}

}  // namespace marbloft
