// How close size-targeted exports land to their targets, and what they cost.
//
// Generates a small corpus of screen-like clips, exports each at several targets in every format
// (and every GIF budget mode), and prints per case: target, final size, final/target, attempts,
// wall time, and the wall time of one plain FFmpeg encode at the final settings (the baseline).
// The last line is the summary.
//
// Video rows also print the SSIM of the export and of the baseline against the source.
//
//   build/bench/size_target [--quick] [--only CLIP] [--formats gif,mp4,webm] [--ffmpeg PATH]
//                           [--corpus DIR] [--video-targets BYTES,BYTES] [--log DIR]
//                           [--mp4-codec h264|h265] [--webm-codec vp9|av1]
//
// --log DIR writes the export's log (every FFmpeg run, each attempt's settings and size) to DIR.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "encode/encode_job.hpp"
#include "encode/filter_graph.hpp"
#include "encode/gif_export.hpp"
#include "encode/video_export.hpp"
#include "ffmpeg/encoders.hpp"
#include "ffmpeg/ffmpeg_runner.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

using namespace marbloft;
namespace fs = std::filesystem;

namespace {

// One generated test clip. The name doubles as the value --only matches and as the corpus file's
// base name, so it must be unique and usable in a file name. The width, height and length are
// copied into the export job without being measured, so they have to agree with what the graph
// really draws.
struct Clip {
    std::string name;
    std::string source;  // lavfi graph with one output
    std::uint32_t width, height;
    double secs;
};

// The moving pictures are laid out to stay inside their frames. In moving-window the 640x400
// window sits at x below 1280, so its right edge stays within 1920, and y swings between 200 and
// 400, so its bottom reaches 800 of 1080. At 150 pixels a second it jumps back to the left about
// every 8.5 seconds. Each graph runs at 30 frames a second, which the job's fps in main relies on.
const std::vector<Clip> kCorpus = {
    {"scrolling-text", "cellauto=rule=110:s=1280x720:rate=30:full=0", 1280, 720, 10},
    {"moving-window",
     "color=c=0x2d5f8a:s=1920x1080:r=30[bg];testsrc2=s=640x400:r=30[w];"
     "[bg][w]overlay=x='mod(t*150,1280)':y='300+100*sin(t)'[out0]",
     1920, 1080, 20},
    {"animation", "testsrc2=s=640x360:r=30", 640, 360, 3},
    {"blinking-cursor",
     "color=c=white:s=1280x720:r=30,drawbox=x=100:y=100:w=4:h=24:color=black:t=fill:"
     "enable='lt(mod(t\\,1)\\,0.5)'",
     1280, 720, 60},
    // A desktop: a text-like pane that keeps changing and a window dragged across it.
    {"desktop-1080p",
     "color=c=0x20242a:s=1920x1080:r=30[bg];cellauto=rule=30:s=960x1080:rate=30[txt];"
     "testsrc2=s=800x500:r=30[w];[bg][txt]overlay=x=0:y=0[b];"
     "[b][w]overlay=x='100+mod(t*60,1000)':y='200+150*sin(t/2)'[out0]",
     1920, 1080, 45},
};

// The steady clock cannot be set back or forward while an encode runs, so a change of system time
// does not skew a measurement.
double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Creates the clip's file, or keeps one that is already there without looking inside it. After
// editing a clip's graph or length, delete its file from the corpus folder or the old picture is
// measured again.
bool make_clip(const fs::path& ffmpeg, const Clip& c, const fs::path& out) {
    if (fs::exists(out)) return true;
    ProcessOptions o;
    o.program = ffmpeg;
    // None of the graphs sets a duration, so -t is what ends the encode. With -v error, the
    // captured error text holds just the messages worth printing on failure.
    o.args = {"-v",          "error",   "-nostdin",
              "-f",          "lavfi",   "-i",
              c.source,      "-t",      number_text(c.secs),
              "-c:v",        "libx264", "-preset",
              "veryfast",    "-crf",    "18",
              "-pix_fmt",    "yuv420p", "-y",
              path_text(out)};
    auto r = run_captured(o);
    if (!r || r->exit_code != 0) {
        std::fprintf(stderr, "could not generate %s: %s\n", c.name.c_str(),
                     r ? r->err.c_str() : "spawn failed");
        return false;
    }
    return true;
}

// The SSIM of `video` (scaled to the source's size where the export shrank its picture) against
// `source`, or 0 when FFmpeg could not say.
double ssim(const fs::path& ffmpeg, const fs::path& video, const fs::path& source) {
    // scale2ref resizes its first input, the export, to the size of its second, the source,
    // because the ssim filter needs two pictures of equal size. The level must stay at info:
    // FFmpeg prints the score as an info message, and a quieter level would hide it.
    ProcessOptions o;
    o.program = ffmpeg;
    o.args = {"-v",
              "info",
              "-nostdin",
              "-i",
              path_text(video),
              "-i",
              path_text(source),
              "-lavfi",
              "[0:v][1:v]scale2ref=flags=bicubic[v][s];[v][s]ssim",
              "-f",
              "null",
              "-"};
    auto r = run_captured(o);
    if (!r || r->exit_code != 0) return 0;
    // The score is in FFmpeg's closing line, as in "All:0.987654 (19.08)". Searching from the end
    // finds the last match, the 4 skips "All:", and atof stops at the space, giving 0.987654.
    const auto at = r->err.rfind("All:");
    return at == std::string::npos ? 0 : std::atof(r->err.c_str() + at + 4);
}

// Takes its own copy because it sorts. An even count averages the middle pair, so 1, 2, 4, 8 gives
// 3. An empty list gives 0, which happens in the summary when a format had no finished cases or
// when every GIF was already full.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    auto n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The result of one finished export, kept for the summary. A failed export adds no row.
struct Row {
    bool gif;
    bool met;
    bool full;  // GIF at the source's width (up to 1280) and frame rate: it cannot grow further
    double ratio, attempts, time_ratio;
};

}  // namespace

// Returns 2 for a bad command line or a log that cannot be opened and 1 when a clip cannot be
// generated. A failed export is reported on stderr and skipped, and the exit code stays 0.
int main(int argc, char** argv) {
    fs::path ffmpeg = "/usr/bin/ffmpeg";
    fs::path corpus = fs::temp_directory_path() / "marbloft-bench-corpus";
    bool quick = false;
    std::string only, formats = "gif,mp4,webm";
    std::vector<std::uint64_t> video_targets;
    fs::path logs;
    Mp4Codec mp4_codec = Mp4Codec::H264;
    WebmCodec webm_codec = WebmCodec::Vp9;
    // An option that needs a value but comes last fails its i + 1 < argc test, falls through to
    // the final branch and ends with the usage text, just as an unknown option does.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--quick")
            quick = true;
        else if (a == "--only" && i + 1 < argc)
            only = argv[++i];
        else if (a == "--video-targets" && i + 1 < argc) {
            // A repeated option replaces the earlier list instead of adding to it.
            video_targets.clear();
            std::stringstream list(argv[++i]);
            for (std::string part; std::getline(list, part, ',');) video_targets.push_back(std::stoull(part));
        } else if (a == "--formats" && i + 1 < argc)
            formats = argv[++i];
        else if (a == "--ffmpeg" && i + 1 < argc)
            ffmpeg = argv[++i];
        else if (a == "--corpus" && i + 1 < argc)
            corpus = argv[++i];
        else if (a == "--log" && i + 1 < argc)
            logs = argv[++i];
        else if (a == "--mp4-codec" && i + 1 < argc)
            mp4_codec = std::string_view(argv[++i]) == "h265" ? Mp4Codec::H265 : Mp4Codec::H264;
        else if (a == "--webm-codec" && i + 1 < argc)
            webm_codec = std::string_view(argv[++i]) == "av1" ? WebmCodec::Av1 : WebmCodec::Vp9;
        else {
            std::fprintf(
                stderr,
                "usage: size_target [--quick] [--only CLIP] [--formats gif,mp4,webm] [--ffmpeg PATH] "
                "[--corpus DIR] [--video-targets BYTES,BYTES] [--log DIR] [--mp4-codec h264|h265] "
                "[--webm-codec vp9|av1]\n");
            return 2;
        }
    }
    if (!logs.empty()) {
        if (auto r = log::init(logs, [](const fs::path& f) { return open_stdio_file(f, "ab"); }); !r) {
            std::fprintf(stderr, "could not log to %s: %s\n", path_text(logs).c_str(),
                         r.error().to_string().c_str());
            return 2;
        }
    }
    // The work folder sits inside the corpus folder and holds the outputs, baselines and scratch
    // files, apart from the clips that later runs reuse.
    fs::create_directories(corpus);
    const fs::path work = corpus / "work";
    fs::create_directories(work);
    // Asked once and passed to both the GIF export and its baseline, so both build their filter
    // graphs with the same colour options.
    const auto color_options =
        scale_has_color_options(ffmpeg) ? ScaleColorOptions::Available : ScaleColorOptions::Unavailable;

    std::printf("%-16s %-5s %-10s %10s %10s %8s %4s %8s %8s %6s\n", "clip", "fmt", "mode", "target", "final",
                "ratio", "try", "wall_s", "base_s", "x_base");
    std::printf("(* = GIF at the source's width and frame rate: nothing left to spend the target on)\n");
    std::vector<Row> rows;
    // Filled in after all options are read, so --quick works wherever it stands on the command
    // line. An explicit list wins over --quick, and GIF targets are not affected by it.
    if (video_targets.empty())
        video_targets =
            quick ? std::vector<std::uint64_t>{1'000'000} : std::vector<std::uint64_t>{500'000, 3'000'000};
    auto wanted = [&](const char* format) { return formats.find(format) != std::string::npos; };
    for (const auto& clip : kCorpus) {
        if (!only.empty() && clip.name != only) continue;
        const fs::path file = corpus / (clip.name + ".mp4");
        if (!make_clip(ffmpeg, clip, file)) return 1;
        struct Target {
            ExportFormat format;
            std::uint64_t bytes;
            GifBudgetMode mode;
        };
        // With no options a clip gets ten cases: two GIF targets in three modes, and two video
        // targets in two formats. With --quick it gets five.
        std::vector<Target> targets;
        if (wanted("gif"))
            for (std::uint64_t t : quick ? std::vector<std::uint64_t>{2u << 20}
                                         : std::vector<std::uint64_t>{1u << 20, 5u << 20})
                for (auto mode :
                     {GifBudgetMode::Balanced, GifBudgetMode::Resolution, GifBudgetMode::Framerate})
                    targets.push_back({ExportFormat::Gif, t, mode});
        // Video has no budget mode, so Balanced only fills the field and the table prints "-" for
        // it.
        for (std::uint64_t t : video_targets)
            for (auto f : {ExportFormat::Mp4, ExportFormat::Webm})
                if (wanted(f == ExportFormat::Mp4 ? "mp4" : "webm"))
                    targets.push_back({f, t, GifBudgetMode::Balanced});

        for (const auto& t : targets) {
            EncodeJob job;
            job.clip_file = file;
            // Every case of a format writes to the same name, so its size and SSIM must be read
            // before the next case starts.
            job.output_file = work / (t.format == ExportFormat::Gif   ? "out.gif"
                                      : t.format == ExportFormat::Mp4 ? "out.mp4"
                                                                      : "out.webm");
            job.scratch_dir = work;
            job.format = t.format;
            job.target_bytes = t.bytes;
            job.fps = 30;
            job.video_width = clip.width;
            job.video_height = clip.height;
            job.duration_secs = clip.secs;
            job.budget_mode = t.mode;
            job.mp4_codec = mp4_codec;
            job.webm_codec = webm_codec;

            // Only the GIF branch changes attempts and full, so video rows print 1 try and no
            // star.
            auto start = std::chrono::steady_clock::now();
            int attempts = 1;
            bool full = false;
            std::vector<std::string> baseline_args;
            if (t.format == ExportFormat::Gif) {
                auto r = encode_gif(ffmpeg, job, color_options);
                if (!r) {
                    std::fprintf(stderr, "%s gif failed: %s\n", clip.name.c_str(),
                                 r.error().to_string().c_str());
                    continue;
                }
                attempts = r->attempts;
                // A 1920-wide clip counts as full from 1280 pixels on, and the 640-wide one from
                // 640, in both cases only at 30 frames a second or more.
                full = r->settings.width >= std::min<std::uint32_t>(clip.width, 1280) &&
                       r->settings.fps >= job.fps;
                // The baseline repeats the export's final width and frame rate in a single run, so
                // the time ratio shows what finding those settings cost. Only the output name
                // differs, which keeps the export's own file intact.
                EncodeJob plain = job;
                plain.output_file = work / "baseline.gif";
                baseline_args = gif_pass_args(
                    plain, gif_filter_graph(plain, r->settings.width, r->settings.fps, color_options));
            } else {
                auto r = run_encode_job(ffmpeg, job);
                if (!r) {
                    std::fprintf(stderr, "%s video failed: %s\n", clip.name.c_str(),
                                 r.error().to_string().c_str());
                    continue;
                }
                const char* encoder = t.format == ExportFormat::Mp4
                                          ? (mp4_codec == Mp4Codec::H265 ? "libx265" : "libx264")
                                          : (webm_codec == WebmCodec::Av1 ? "libsvtav1" : "libvpx-vp9");
                // The baseline gets a rate worked out from the same target and length as the
                // export. For scale, 500,000 bytes over 10 seconds is 400 kbit/s.
                auto rate = aimed_rate_kbps(job.target_bytes, job.duration_secs, false, encoder).value();
                // The name baseline.out tells FFmpeg nothing about the container, so -f has to
                // name it.
                baseline_args = {"-y",
                                 "-hide_banner",
                                 "-i",
                                 path_text(file),
                                 "-c:v",
                                 encoder,
                                 "-b:v",
                                 fmt::format("{}k", rate),
                                 "-an",
                                 "-f",
                                 t.format == ExportFormat::Mp4 ? "mp4" : "webm",
                                 path_text(work / "baseline.out")};
            }
            // Read before anything else so that only the export is timed; the same variable then
            // times the baseline.
            double wall = seconds_since(start);
            auto final_size = fs::file_size(job.output_file);
            start = std::chrono::steady_clock::now();
            if (auto b = run_ffmpeg({ffmpeg, baseline_args}, "baseline"); !b)
                std::fprintf(stderr, "baseline failed: %s\n", b.error().to_string().c_str());
            double base = seconds_since(start);

            const char* fmt_name = t.format == ExportFormat::Gif   ? "gif"
                                   : t.format == ExportFormat::Mp4 ? "mp4"
                                                                   : "webm";
            const char* mode_name = t.format != ExportFormat::Gif         ? "-"
                                    : t.mode == GifBudgetMode::Balanced   ? "balanced"
                                    : t.mode == GifBudgetMode::Resolution ? "resolution"
                                                                          : "framerate";
            double ratio = static_cast<double>(final_size) / static_cast<double>(t.bytes);
            std::string quality;
            // Scored after both timings are taken, so these extra FFmpeg runs count in neither.
            if (t.format != ExportFormat::Gif)
                quality = fmt::format("  ssim {:.4f} (baseline {:.4f})", ssim(ffmpeg, job.output_file, file),
                                      ssim(ffmpeg, work / "baseline.out", file));
            std::printf("%-16s %-5s %-10s %10llu %10llu %7.3f%s %4d %8.2f %8.2f %6.2f%s\n", clip.name.c_str(),
                        fmt_name, mode_name, static_cast<unsigned long long>(t.bytes),
                        static_cast<unsigned long long>(final_size), ratio, full ? "*" : " ", attempts, wall,
                        base, wall / base, quality.c_str());
            // Shows each row as it finishes, even when the output goes to a pipe or file, where it
            // would otherwise sit in a buffer.
            std::fflush(stdout);
            // A file of exactly the target size counts as met.
            rows.push_back({t.format == ExportFormat::Gif, final_size <= t.bytes, full, ratio,
                            double(attempts), wall / base});
        }
    }

    // Sums up either the GIF rows or the video rows. The size median leaves out full GIFs, while
    // the met count, attempts and time ratio include them, so the number of cases printed beside
    // the median can be smaller than the total.
    auto summarise = [&](bool gif) {
        std::vector<double> ratios, tries, times;
        int met = 0, n = 0, full = 0;
        for (const auto& r : rows)
            if (r.gif == gif) {
                ++n;
                met += r.met;
                full += r.full;
                // A GIF already at full size and rate cannot use more of its target.
                if (!r.full) ratios.push_back(r.ratio);
                tries.push_back(r.attempts);
                times.push_back(r.time_ratio);
            }
        return fmt::format(
            "{} met {}/{} ({:.0f}%) median_final/target {:.3f} (over {} cases; {} at full quality) "
            "median_attempts {:.1f} median_time/baseline {:.2f}",
            gif ? "gif" : "video", met, n, n ? 100.0 * met / n : 0.0, median(ratios), ratios.size(), full,
            median(tries), median(times));
    };
    std::printf("summary: %s | %s\n", summarise(true).c_str(), summarise(false).c_str());
    if (!logs.empty()) log::shutdown();
    return 0;
}
