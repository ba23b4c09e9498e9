// What the GIF re-encoder saves and costs.
//
// Makes screen-like clips, encodes each to a GIF with FFmpeg's palette filters (the baseline, timed),
// then rewrites that GIF at several lossy levels and prints per level: size against the baseline,
// SSIM against the source (and the baseline's), and the rewrite's time against the baseline encode.
// With --variants it also compares the lossy coder's tunings at one level.
//
//   build/bench/gif_rewrite [--only CLIP] [--levels 0,30,60,100] [--variants LEVEL] [--keep DIR]
#include "encode/gif_rewrite.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "core/number_text.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

using namespace marbloft;
namespace fs = std::filesystem;

namespace {

const fs::path kFfmpeg = "/usr/bin/ffmpeg";
// One rate for the clips, and for the fps filter that lines a GIF up with its source in ssim(). At
// 20 frames a second each frame lasts 5 hundredths of a second, a delay GIF can store exactly.
constexpr int kRate = 20;

struct Clip {
    std::string name;
    std::string source;  // lavfi graph
};

// Lines of program text for the scrolling clip.
std::string text_lines() {
    std::string text;
    for (int i = 0; i < 200; ++i) {
        text += fmt::format("{:4}  if (frame.delay_cs + {} > limit) return fail(\"line {} of the log\");\n",
                            i, i * 7 % 97, i);
    }
    return text;
}

// The graphs hold only the path of text_file; FFmpeg reads the file when the clip is made, so it
// must be written before then. In the scrolling clip the text starts at the bottom edge and rises
// 40 pixels a second, 2 per frame, and passes under a 28-pixel bar that stays still because
// drawbox comes after drawtext. In the desktop clip the window's x runs from 50 to 450 and y from
// 40 to 160, so the 320x200 window stays inside 800x450.
std::vector<Clip> corpus(const fs::path& text_file) {
    const std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
    return {
        {"testsrc2", fmt::format("testsrc2=s=800x450:r={}", kRate)},
        {"scrolling-text",
         fmt::format("color=c=0xf4f4f2:s=800x450:r={},drawtext=fontfile={}:textfile={}:fontsize=15:"
                     "fontcolor=0x202020:x=12:y=h-40*t:line_spacing=4,drawbox=x=0:y=0:w=800:h=28:color="
                     "0x3a5a80:t=fill",
                     kRate, font, path_text(text_file))},
        {"desktop",
         fmt::format("color=c=0x20242a:s=800x450:r={r}[bg];cellauto=rule=30:s=400x450:rate={r}[txt];"
                     "testsrc2=s=320x200:r={r}[w];[bg][txt]overlay=x=0:y=0[b];"
                     "[b][w]overlay=x='50+mod(t*30,400)':y='100+60*sin(t/2)'",
                     fmt::arg("r", kRate))},
    };
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

bool run_ffmpeg(std::vector<std::string> args, std::string* err = nullptr) {
    ProcessOptions o;
    o.program = kFfmpeg;
    // The ssim filter writes its result to the log at info level, so a quieter setting would leave
    // ssim() nothing to parse.
    o.args = {"-v", "info", "-nostdin"};
    o.args.insert(o.args.end(), args.begin(), args.end());
    auto r = run_captured(o);
    // Filled on success as well as failure, because ssim() reads its score from the log of a run
    // that worked.
    if (err) *err = r ? r->err : r.error().to_string();
    return r && r->exit_code == 0;
}

// The SSIM of a GIF against the source clip, both at the clip's frame rate.
double ssim(const fs::path& gif, const fs::path& source) {
    std::string err;
    // The rewrite may return fewer frames than it was given, so the fps filter repeats held frames
    // until the GIF again has one per source frame. Both sides become rgb24 so that the scores are
    // taken on the same pixel format.
    if (!run_ffmpeg({"-i", path_text(source), "-i", path_text(gif), "-lavfi",
                     fmt::format("[1:v]fps={},format=rgb24[g];[0:v]format=rgb24[s];[s][g]ssim", kRate), "-f",
                     "null", "-"},
                    &err)) {
        return 0;
    }
    // The overall score follows the last "All:" in the log. Skipping those 4 characters puts atof
    // on the number, and it stops at the first character after it.
    const auto at = err.rfind("All:");
    return at == std::string::npos ? 0 : std::atof(err.c_str() + at + 4);
}

std::vector<int> parse_levels(const std::string& text) {
    std::vector<int> levels;
    for (std::size_t at = 0; at < text.size();) {
        const auto comma = text.find(',', at);
        // On the last item comma is npos, and substr cuts the huge count down to the end of the
        // text. "0,30" gives 0 and then 30; an empty text gives no levels at all.
        levels.push_back(std::atoi(text.substr(at, comma - at).c_str()));
        at = comma == std::string::npos ? text.size() : comma + 1;
    }
    return levels;
}

struct Timed {
    GifRewriteStats stats;
    double secs;
};

// The fastest of three rewrites.
Timed timed_rewrite(const fs::path& in, const fs::path& out, const GifRewriteOptions& options) {
    // The starting time is far above any real rewrite, so the first success replaces it. Other
    // load on the machine can only add time, which is why the smallest of the three is kept.
    Timed best{{}, 1e9};
    for (int i = 0; i < 3; ++i) {
        const auto t = std::chrono::steady_clock::now();
        auto stats = rewrite_gif(in, out, options, CancelToken{});
        const double secs = seconds_since(t);
        if (!stats) {
            std::fprintf(stderr, "rewrite failed: %s\n", stats.error().to_string().c_str());
            // A failed rewrite ends the whole benchmark, so callers can rely on the returned stats
            // being real.
            std::exit(1);
        }
        if (secs < best.secs) best = {*stats, secs};
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    std::string only;
    std::vector<int> levels{0, 30, 60, 100, 150};
    int variants_level = -1;
    fs::path work = fs::temp_directory_path() / "marbloft-bench-gif-rewrite";
    // Arguments are read in pairs of name and value, so every option must be given a value.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--only") only = argv[i + 1];
        if (a == "--levels") levels = parse_levels(argv[i + 1]);
        if (a == "--variants") variants_level = std::atoi(argv[i + 1]);
        if (a == "--keep") work = argv[i + 1];
    }
    fs::create_directories(work);
    const fs::path text_file = work / "text.txt";
    // Has to come before the loop, where drawtext opens this file while making the scrolling clip.
    if (!atomic_replace(text_file, text_lines())) return 1;
    std::printf("clip            level  size/ffmpeg  frames   ssim (ffmpeg)      time/ffmpeg-encode  ms\n");
    for (const Clip& clip : corpus(text_file)) {
        if (!only.empty() && clip.name != only) continue;
        const fs::path source = work / (clip.name + ".mkv");
        const fs::path baseline = work / (clip.name + ".gif");
        // An existing .mkv is reused, so after a change to a clip's graph, delete the file or use
        // a fresh directory. The lavfi graphs have no end of their own; -t stops them at 20
        // seconds, or 400 frames. FFV1 is lossless, so later scores compare against the frames as
        // generated.
        if (!fs::exists(source) && !run_ffmpeg({"-f", "lavfi", "-i", clip.source, "-t", "20", "-c:v", "ffv1",
                                                "-y", path_text(source)})) {
            std::fprintf(stderr, "could not make %s\n", clip.name.c_str());
            return 1;
        }
        const auto t = std::chrono::steady_clock::now();
        // The palette can only be built once every frame has been seen, so split feeds one copy to
        // palettegen and the other waits in paletteuse.
        if (!run_ffmpeg({"-i", path_text(source), "-lavfi",
                         "split[a][b];[a]palettegen=stats_mode=diff:reserve_transparent=1[p];"
                         "[b][p]paletteuse=dither=floyd_steinberg",
                         "-y", path_text(baseline)})) {
            std::fprintf(stderr, "could not encode %s\n", clip.name.c_str());
            return 1;
        }
        const double encode_secs = seconds_since(t);
        const double base_size = static_cast<double>(fs::file_size(baseline));
        const double base_ssim = ssim(baseline, source);
        // Writes, measures and prints one rewrite of this clip's baseline. The label is part of
        // the output name, so levels (numbers) and variants (letters first) never overwrite each
        // other. A size of 0.800 means the rewrite is a fifth smaller than FFmpeg's GIF.
        const auto row = [&](const std::string& label, const GifRewriteOptions& options) {
            const fs::path out = work / (clip.name + "-" + label + ".gif");
            const Timed r = timed_rewrite(baseline, out, options);
            std::printf("%-15s %-6s %11.3f  %3zu/%-3zu  %.4f (%.4f)  %18.3f  %5.0f\n", clip.name.c_str(),
                        label.c_str(), static_cast<double>(r.stats.bytes_out) / base_size, r.stats.frames_out,
                        r.stats.frames_in, ssim(out, source), base_ssim, r.secs / encode_secs, r.secs * 1000);
            std::fflush(stdout);
        };
        for (const int level : levels) {
            // Made anew for each level, so every row differs from the others in lossy alone and
            // keeps the default tuning.
            GifRewriteOptions options;
            options.lossy = level;
            row(number_text(level), options);
        }
        // The default of -1 means no variants were asked for; 0 is a level like any other and does
        // run them.
        if (variants_level >= 0) {
            struct Variant {
                const char* label;
                GifLossyTuning tuning;
            };
            // c8 is the reference point and each other entry changes one value of it: c0 and c16
            // the first, notr the second, k8 and k256 the third. Keep to that when adding one, or
            // its row can't be read as the effect of a single setting.
            const std::vector<Variant> variants = {
                {"c0", {0, true, 48}},    {"c8", {8, true, 48}}, {"c16", {16, true, 48}},
                {"notr", {8, false, 48}}, {"k8", {8, true, 8}},  {"k256", {8, true, 256}},
            };
            for (const Variant& v : variants) {
                GifRewriteOptions options;
                options.lossy = variants_level;
                options.tuning = v.tuning;
                row(v.label, options);
            }
        }
    }
    return 0;
}
