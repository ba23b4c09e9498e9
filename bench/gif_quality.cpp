// How good Marbloft's size-targeted GIFs look against the best GIF makers at the same bytes.
//
// Generates screen-like clips (a scrolling terminal, a window dragged over a desktop, a form with a
// blinking cursor and typing, a busy test picture), exports each at 1 MiB and 4 MiB through the
// library call the export command runs, then tunes two peers to land at or under Marbloft's bytes
// at the same frame rate:
//   gifski    quality levels, each at the widest width that fits
//   gifsicle  FFmpeg palettegen/paletteuse then gifsicle -O3 --lossy=N, each at the widest width
//             that fits
// Quality is full-resolution SSIM and PSNR: the GIF scaled back to the source size and compared
// frame by frame at the source's rate. The ratio is Marbloft's SSIM over the best peer's. Extra rows
// of our own, each with its own peers and summary: --exact (the same planner without the lossy
// rewrite), --baseline (the one-graph palette path and the plain shrink loop). --lossy N sets the
// level the planner tries; --no-peers prints our rows only.
//
// Peer encodes are cached by their settings under the corpus folder, so runs after the first
// only encode what changed. Needs gifsicle and gifski (scripts/setup --bench).
//
//   build/bench/gif_quality [--only CLIP] [--targets 1,4] [--lossy N] [--exact] [--baseline]
//                           [--no-peers] [--corpus DIR] [--gifski PATH] [--ffmpeg PATH] [--log DIR]
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_encoder.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "encode/filter_graph.hpp"
#include "encode/gif_export.hpp"
#include "encode/gif_fit.hpp"
#include "ffmpeg/encoders.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

using namespace marbloft;
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kW = 1280, kH = 720, kRate = 30;
constexpr double kSecs = 12;
// A peer's width is tuned until the widest fitting and the narrowest failing width are this close.
constexpr std::uint32_t kWidthTolerance = 16;
// Names the clips and the peer encodes made from them; changed with the way the clips are made, so
// that a corpus from before is not measured against.
const char* const kClipTag = "-bt709";
const char* const kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// The name is also the clip's file name, the value --only matches and a field of the peer cache
// keys. Those keys are parsed with sscanf's %63s, so a name must have no spaces and at most 63
// characters.
struct Clip {
    std::string name;
    std::string source;  // lavfi graph with one output; {font} and {text} are filled in
};

// Commas inside expressions are escaped so that the filter parser does not end the filter there.
// In window-drag, min(mod(t,6),4)*PI/4 runs from 0 to PI in 4 s and then holds for 2 s: x is 80 at
// the start, 360 at 2 s and 640 from 4 s until it returns to 80 at 6 s. The y expression is the
// same motion shifted by 3 s, so one axis moves while the other rests.
const std::vector<Clip> kCorpus = {
    // A terminal printing a kernel log: eight new lines a second, the rest scrolls up.
    {"terminal",
     "color=c=0x101010:s=1280x720:r=30,drawtext=fontfile={font}:textfile={text}:fontsize=15:"
     "fontcolor=0xd0d0d0:line_spacing=3:x=12:y=8-floor(t*8)*20"},
    // A window with text dragged over a desktop with icons, resting now and then.
    {"window-drag",
     "color=c=0x3a6ea5:s=1280x720:r=30,"
     "drawbox=x=30:y=30:w=48:h=48:color=0xe0c050:t=fill,drawbox=x=30:y=120:w=48:h=48:color=0x50c0e0:t=fill,"
     "drawbox=x=30:y=210:w=48:h=48:color=0xe06050:t=fill,drawbox=x=0:y=690:w=1280:h=30:color=0x202830:t=fill,"
     "drawtext=fontfile={font}:text='Files    Terminal    "
     "Browser':fontsize=14:fontcolor=white:x=20:y=698[bg];"
     "color=c=0xf4f4f4:s=560x360:r=30,drawbox=x=0:y=0:w=560:h=28:color=0x2b2b2b:t=fill,"
     "drawtext=fontfile={font}:text='notes.txt - Editor':fontsize=14:fontcolor=white:x=10:y=7,"
     "drawtext=fontfile={font}:textfile={text}:fontsize=13:fontcolor=0x202020:line_spacing=4:x=10:y=40[win];"
     "[bg][win]overlay=x='80+560*(0.5-0.5*cos(min(mod(t\\,6)\\,4)*PI/4))':"
     "y='90+200*(0.5-0.5*cos(min(mod(t+3\\,6)\\,4)*PI/4))'[out0]"},
    // A form: sidebar, fields, a line being typed and a blinking cursor.
    {"ui-cursor",
     "color=c=0xfafafa:s=1280x720:r=30,drawbox=x=0:y=0:w=240:h=720:color=0xe8eaed:t=fill,"
     "drawbox=x=0:y=0:w=1280:h=48:color=0x3367d6:t=fill,"
     "drawtext=fontfile={font}:text='Settings':fontsize=20:fontcolor=white:x=20:y=14,"
     "drawtext=fontfile={font}:text='General':fontsize=15:fontcolor=0x202124:x=24:y=80,"
     "drawtext=fontfile={font}:text='Export':fontsize=15:fontcolor=0x202124:x=24:y=112,"
     "drawtext=fontfile={font}:text='Shortcuts':fontsize=15:fontcolor=0x202124:x=24:y=144,"
     "drawbox=x=300:y=120:w=600:h=36:color=0x9aa0a6:t=1,drawbox=x=300:y=200:w=600:h=36:color=0x9aa0a6:t=1,"
     "drawtext=fontfile={font}:text='Output folder':fontsize=14:fontcolor=0x5f6368:x=300:y=100,"
     "drawtext=fontfile={font}:text='File name':fontsize=14:fontcolor=0x5f6368:x=300:y=180,"
     "drawtext=fontfile={font}:text='/home/user/Videos':fontsize=16:fontcolor=0x202124:x=310:y=130,"
     "drawtext=fontfile={font}:text='recording-final':fontsize=16:fontcolor=0x202124:x=310:y=210:"
     "enable='gte(t\\,6)',"
     "drawtext=fontfile={font}:text='recording':fontsize=16:fontcolor=0x202124:x=310:y=210:"
     "enable='between(t\\,3\\,6)',"
     "drawbox=x='if(gte(t\\,6)\\,455\\,if(gte(t\\,3)\\,400\\,310))':y=208:w=2:h=22:color=black:t=fill:"
     "enable='lt(mod(t\\,1)\\,0.5)',"
     "drawbox=x=1000:y=640:w=120:h=40:color=0x3367d6:t=fill,"
     "drawtext=fontfile={font}:text='Save':fontsize=16:fontcolor=white:x=1040:y=652"},
    // Busy motion everywhere.
    {"testsrc2", "testsrc2=s=1280x720:r=30"},
};

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so a replacement that contains the pattern is
    // not expanded again. The pattern must not be empty, since an empty one is found at every
    // position.
    for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The text is either the reason the program could not be run or what it wrote to stderr. It is
// filled on success as well, because quality() reads its scores from there.
struct Run {
    bool ok = false;
    std::string err;
};

Run run(const fs::path& program, std::vector<std::string> args) {
    ProcessOptions o;
    o.program = program;
    o.args = std::move(args);
    // Both streams are piped so that the tools' output does not land between the rows of the
    // table.
    o.err = Stdio::Pipe;
    o.out = Stdio::Pipe;
    auto r = run_captured(o);
    if (!r) return {false, r.error().to_string()};
    return {r->exit_code == 0, r->err};
}

// A text of log lines for the terminal and the editor window, the same on every run.
void write_text(const fs::path& file) {
    static const char* const words[] = {"usb",     "kernel",  "eth0",  "link",     "up",      "xhci_hcd",
                                        "device",  "number",  "new",   "mounted",  "ordered", "systemd",
                                        "started", "session", "audit", "apparmor", "status",  "profile"};
    // A linear congruential generator with a fixed seed: the unsigned arithmetic wraps modulo
    // 2^32, which makes the sequence repeatable. The comma operator first stores the new state and
    // then yields it without its low 8 bits, which repeat with short periods in such a generator.
    std::uint32_t seed = 1;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u, seed >> 8; };
    std::ofstream out(file);
    for (int i = 0; i < 600; ++i) {
        out << fmt::format("[{:10.6f}]", i * 0.731);
        // 4 + next() % 11 gives 4 to 14 words a line. The count is drawn once, before the words,
        // so reordering the draws would change the whole text and with it the pictures of two
        // clips.
        for (std::uint32_t n = 4 + next() % 11; n > 0; --n) out << ' ' << words[next() % std::size(words)];
        out << '\n';
    }
}

bool make_clip(const fs::path& ffmpeg, const Clip& c, const fs::path& text, const fs::path& out) {
    if (fs::exists(out)) return true;
    std::string graph = replace_all(replace_all(c.source, "{font}", kFont), "{text}", path_text(text));
    fs::path tmp = out;
    tmp += ".part.mp4";
    // Stored as the recorder stores its clips: BT.709 limited range, tagged so.
    std::vector<std::string> args{"-v",       "error",
                                  "-nostdin", "-y",
                                  "-f",       "lavfi",
                                  "-i",       graph,
                                  "-t",       number_text(kSecs),
                                  "-vf",      "format=rgb24,scale=out_color_matrix=bt709:out_range=tv",
                                  "-c:v",     "libx264",
                                  "-preset",  "veryfast",
                                  "-crf",     "16",
                                  "-pix_fmt", "yuv420p"};
    for (auto& a : capture_color_args()) args.push_back(std::move(a));
    args.insert(args.end(), {"-color_range", "tv", path_text(tmp)});
    auto r = run(ffmpeg, std::move(args));
    if (!r.ok) {
        std::fprintf(stderr, "could not generate %s: %s\n", c.name.c_str(), r.err.c_str());
        return false;
    }
    fs::rename(tmp, out);
    return true;
}

std::optional<std::uint64_t> size_of(const fs::path& p) {
    std::error_code ec;
    auto s = fs::file_size(p, ec);
    if (ec) return std::nullopt;
    return s;
}

// Zero stands for a score that was not found. main() computes no ratio against a peer whose SSIM
// is zero.
struct Quality {
    double ssim = 0, psnr = 0;
};

// Full-resolution quality of `gif` against `source`: scaled back up, turned into the source's
// BT.709 limited-range YUV, compared at the source rate.
Quality quality(const fs::path& ffmpeg, const fs::path& source, const fs::path& gif) {
    const std::string graph = fmt::format(
        "[1:v]scale={}:{}:flags=bicubic:out_color_matrix=bt709:out_range=tv,fps={},format=yuv420p,"
        "split[b0][b1];[0:v]format=yuv420p,split[a0][a1];[a0][b0]ssim;[a1][b1]psnr",
        kW, kH, kRate);
    auto r = run(ffmpeg, {"-nostdin", "-i", path_text(source), "-i", path_text(gif), "-lavfi", graph, "-f",
                          "null", "-"});
    Quality q;
    if (auto at = r.err.rfind("SSIM "); at != std::string::npos) {
        if (auto all = r.err.find("All:", at); all != std::string::npos)
            q.ssim = std::atof(r.err.c_str() + all + 4);
    }
    if (auto at = r.err.rfind("PSNR "); at != std::string::npos) {
        if (auto avg = r.err.find("average:", at); avg != std::string::npos)
            q.psnr = std::atof(r.err.c_str() + avg + 8);
    }
    return q;
}

// Peer encodes by their settings: "peer clip fps width level" -> bytes, kept across runs.
class PeerCache {
  public:
    explicit PeerCache(fs::path file) : file_(std::move(file)) {
        std::ifstream in(file_);
        std::string key;
        std::uint64_t bytes;
        // A missing file simply yields an empty cache, and reading stops at the first line that
        // does not parse. When a key occurs twice the later line wins.
        while (std::getline(in, key, '\t') && in >> bytes) {
            entries_[key] = bytes;
            // The number extraction leaves the line's newline in the stream. Without skipping it,
            // the next getline would return a key that begins with a newline and never matches.
            in.ignore(1);
        }
    }
    std::optional<std::uint64_t> get(const std::string& key) const {
        auto it = entries_.find(key);
        if (it == entries_.end()) return std::nullopt;
        return it->second;
    }
    // Widths already encoded for one peer, clip, rate and level, with their bytes.
    std::map<std::uint32_t, std::uint64_t> widths(const std::string& peer, const std::string& clip,
                                                  std::uint32_t fps, int level) const {
        std::map<std::uint32_t, std::uint64_t> out;
        // Takes each key apart again in the order widest_fit() writes it: "gifski terminal 30 640
        // 50" is peer, clip, rate, width, level. The limits 31 and 63 leave room for the
        // terminating zero in the two buffers. A change of the key format must be made in both
        // places.
        for (const auto& [key, bytes] : entries_) {
            char p[32], c[64];
            unsigned f, w;
            int l;
            if (std::sscanf(key.c_str(), "%31s %63s %u %u %d", p, c, &f, &w, &l) == 5 && peer == p &&
                clip == c && f == fps && l == level)
                out[w] = bytes;
        }
        return out;
    }
    void put(const std::string& key, std::uint64_t bytes) {
        entries_[key] = bytes;
        // The file is opened, appended to and closed for each entry, so the encodes measured so
        // far survive a run that is stopped early.
        std::ofstream(file_, std::ios::app) << key << '\t' << bytes << '\n';
    }

  private:
    fs::path file_;
    std::map<std::string, std::uint64_t> entries_;
};

struct Tools {
    fs::path ffmpeg, gifski, gifsicle;
};

// Encodes `source` with a peer at `width` and `fps`; `level` is gifski's quality or gifsicle's
// lossy level. Returns the file's size.
std::optional<std::uint64_t> peer_encode(const Tools& tools, const std::string& peer, const fs::path& source,
                                         std::uint32_t width, std::uint32_t fps, int level,
                                         const fs::path& out, const fs::path& work) {
    // -2 lets FFmpeg derive the height from the aspect ratio and keep it even: width 640 gives
    // height 360. The rate is reduced before scaling, so dropped frames are not scaled for
    // nothing.
    const std::string scale = fmt::format("fps={},scale={}:-2:flags=lanczos", fps, width);
    if (peer == "gifski") {
        const fs::path frames = work / "frames";
        // gifski is handed every file found in this folder, so frames left from an earlier encode
        // have to go first.
        fs::remove_all(frames);
        fs::create_directories(frames);
        auto r = run(tools.ffmpeg, {"-v", "error", "-nostdin", "-i", path_text(source), "-vf", scale,
                                    path_text(frames / "f%05d.png")});
        if (!r.ok) return std::nullopt;
        std::vector<std::string> args = {"-q",
                                         "-Q",
                                         std::to_string(level),
                                         "-r",
                                         std::to_string(fps),
                                         "-W",
                                         std::to_string(width),
                                         "-o",
                                         path_text(out)};
        for (const auto& e : fs::directory_iterator(frames)) args.push_back(path_text(e.path()));
        // The first nine arguments are the options up to the output path; only the frame paths
        // after them are sorted. A directory iterator has no defined order, and the zero-padded
        // numbers make text order equal to frame order. Adding or removing an option above means
        // changing the 9.
        std::sort(args.begin() + 9, args.end());
        r = run(tools.gifski, args);
        fs::remove_all(frames);
        if (!r.ok) return std::nullopt;
    } else {
        // FFmpeg first makes a GIF without lossy compression, and gifsicle then shrinks it.
        // stats_mode=diff builds the palette mainly from the parts that change between frames, and
        // the split is needed because palettegen reads the whole clip before paletteuse can draw
        // with its palette.
        const fs::path plain = work / "plain.gif";
        auto r =
            run(tools.ffmpeg,
                {"-v", "error", "-nostdin", "-y", "-i", path_text(source), "-filter_complex",
                 scale + ",split[a][b];[a]palettegen=stats_mode=diff[p];[b][p]paletteuse", path_text(plain)});
        if (!r.ok) return std::nullopt;
        r = run(tools.gifsicle,
                {"-O3", fmt::format("--lossy={}", level), "-o", path_text(out), path_text(plain)});
        if (!r.ok) return std::nullopt;
    }
    return size_of(out);
}

struct PeerResult {
    std::string label;
    std::uint32_t width = 0;
    std::uint64_t bytes = 0;
    Quality q;
};

// The widest even width (a multiple of 8) at which a peer's GIF at `level` fits in `budget`.
std::optional<std::pair<std::uint32_t, std::uint64_t>> widest_fit(const Tools& tools, PeerCache& cache,
                                                                  const std::string& peer, const Clip& clip,
                                                                  const fs::path& source, std::uint32_t fps,
                                                                  int level, std::uint64_t budget,
                                                                  const fs::path& work) {
    auto bytes_at = [&](std::uint32_t w) -> std::optional<std::uint64_t> {
        const std::string key = fmt::format("{} {} {} {} {}", peer, clip.name, fps, w, level);
        // Only successful encodes are stored, so a failed one is tried again next time. The key
        // names neither the tool's version nor its other arguments: after a change to
        // peer_encode() or to a clip, the old entries in peers.tsv have to be removed.
        if (auto hit = cache.get(key)) return hit;
        auto b = peer_encode(tools, peer, source, w, fps, level, work / "peer.gif", work);
        if (b) cache.put(key, *b);
        return b;
    };
    auto snap = [](double w) {
        // Rounds down to a multiple of 8 and keeps the result within 64 to 1280: 237.6 becomes
        // 232.
        return std::clamp<std::uint32_t>(static_cast<std::uint32_t>(w / 8) * 8, 64, kW);
    };
    // The search narrows this bracket and keeps both meanings throughout. 1288 is a width that is
    // never encoded; it stands for "no failing width known", so that 1280 itself can still be
    // tried.
    std::uint32_t lo = 0, hi = kW + 8;  // lo fits (0: none yet), hi does not
    std::uint64_t lo_bytes = 0;
    // Start from what earlier runs measured.
    for (const auto& [known_w, known_b] : cache.widths(peer, clip.name, fps, level)) {
        if (known_b <= budget && known_w > lo) {
            lo = known_w;
            lo_bytes = known_b;
        }
        if (known_b > budget && known_w < hi) hi = known_w;
    }
    // Earlier runs may have closed the bracket already, and then no encode is needed at all.
    if (hi - lo <= kWidthTolerance) {
        if (lo == 0) return std::nullopt;
        return std::pair{lo, lo_bytes};
    }
    // With a fitting width known, start in the middle, rounded to a multiple of 8: for lo 640 and
    // hi 1288 that is 640 + 320 = 960. Otherwise start at 480, or just under the narrowest width
    // known to fail.
    std::uint32_t w =
        lo ? std::min(lo + (hi - lo) / 2 / 8 * 8, hi - 8) : std::min<std::uint32_t>(480, hi - 8);
    // Each probe can cost a full encode, hence the limit of eight. If it runs out, the widest
    // width found to fit is still returned, only with a wider gap above it.
    for (int probe = 0; probe < 8 && hi - lo > kWidthTolerance; ++probe) {
        auto b = bytes_at(w);
        if (!b) return std::nullopt;
        if (*b <= budget) {
            lo = w;
            lo_bytes = *b;
        } else {
            hi = w;
        }
        if (hi - lo <= kWidthTolerance) break;
        // Bytes grow about with the area: aim at the budget, then stay inside the bracket.
        double guess = w * std::sqrt(static_cast<double>(budget) / static_cast<double>(*b)) * 0.99;
        // If width 480 gave four times the budget, the square root is 0.5 and the guess 480 * 0.5
        // * 0.99 = 237.6, so 232 is next. The factor 0.99 and the rounding down both lean towards
        // a file that fits.
        std::uint32_t next = snap(guess);
        // A guess on or outside the bracket is moved one step of 8 inside it. The gap is more than
        // 16 at this point, so that width is still untested and each probe shrinks the bracket.
        if (next <= lo) next = lo + 8;
        if (next >= hi) next = hi - 8;
        if (next > kW) break;
        w = next;
    }
    if (lo == 0) return std::nullopt;
    return std::pair{lo, lo_bytes};
}

std::optional<PeerResult> best_peer(const Tools& tools, PeerCache& cache, const std::string& peer,
                                    const Clip& clip, const fs::path& source, std::uint32_t fps,
                                    std::uint64_t budget, const fs::path& work) {
    // The levels trade detail for bytes: a coarser one fits at a larger width. Which side of that
    // trade looks better depends on the clip, so each level gets its own width search and the
    // highest SSIM decides.
    const std::vector<int> levels =
        peer == "gifski" ? std::vector<int>{30, 50, 80} : std::vector<int>{20, 60, 120};
    std::optional<PeerResult> best;
    for (int level : levels) {
        auto fit = widest_fit(tools, cache, peer, clip, source, fps, level, budget, work);
        if (!fit) continue;
        const fs::path out = work / "peer-final.gif";
        // Encoded again at the chosen width because the cache holds only byte counts, and the
        // search's last file may be of another width or missing altogether.
        auto b = peer_encode(tools, peer, source, fit->first, fps, level, out, work);
        if (!b) continue;
        PeerResult r{fmt::format("{} {}{}", peer, peer == "gifski" ? "-Q " : "--lossy=", level), fit->first,
                     *b, quality(tools.ffmpeg, source, out)};
        if (!best || r.q.ssim > best->q.ssim) best = r;
    }
    return best;
}

double median(std::vector<double> v) {
    // An empty list gives 0, which the summary prints when there are no ratios, for instance with
    // --no-peers. For an even count the two middle values are averaged: 1, 2, 3, 10 gives 2.5.
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    auto n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

}  // namespace

int main(int argc, char** argv) {
    Tools tools{"/usr/bin/ffmpeg", "", "/usr/bin/gifsicle"};
    const char* cache_home = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    fs::path cache_root = cache_home ? fs::path(cache_home) : fs::path(home ? home : "/tmp") / ".cache";
    tools.gifski = cache_root / "marbloft/bench/tools/node_modules/gifski/bin/debian/gifski";
    fs::path corpus = cache_root / "marbloft/bench/gif_quality";
    std::string only;
    std::vector<std::uint64_t> targets = {1u << 20, 4u << 20};
    bool baseline = false, exact = false, no_peers = false;
    fs::path logs;  // where the exports' log goes, when given
    int lossy_level = kGifLossyLevel;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--only" && i + 1 < argc)
            only = argv[++i];
        else if (a == "--targets" && i + 1 < argc) {
            targets.clear();
            std::string list = argv[++i];
            for (std::size_t at = 0; at < list.size();) {
                auto comma = list.find(',', at);
                targets.push_back(
                    static_cast<std::uint64_t>(std::atof(list.substr(at, comma - at).c_str()) * (1 << 20)));
                at = comma == std::string::npos ? list.size() : comma + 1;
            }
        } else if (a == "--baseline")
            baseline = true;
        else if (a == "--exact")
            exact = true;
        else if (a == "--no-peers")
            no_peers = true;
        else if (a == "--lossy" && i + 1 < argc)
            lossy_level = std::atoi(argv[++i]);
        else if (a == "--corpus" && i + 1 < argc)
            corpus = argv[++i];
        else if (a == "--gifski" && i + 1 < argc)
            tools.gifski = argv[++i];
        else if (a == "--ffmpeg" && i + 1 < argc)
            tools.ffmpeg = argv[++i];
        else if (a == "--log" && i + 1 < argc)
            logs = argv[++i];
        else {
            std::fprintf(
                stderr,
                "usage: gif_quality [--only CLIP] [--targets 1,4] [--lossy N] [--exact] [--baseline] "
                "[--no-peers] [--corpus DIR] [--gifski PATH] [--ffmpeg PATH] [--log DIR]\n");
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
    for (const auto& tool : {tools.gifski, tools.gifsicle})
        if (!fs::exists(tool)) {
            std::fprintf(stderr, "%s is missing: run scripts/setup --bench\n", path_text(tool).c_str());
            return 1;
        }
    const fs::path work = corpus / "work";
    fs::create_directories(work);
    const fs::path text = corpus / "log.txt";
    if (!fs::exists(text)) write_text(text);
    PeerCache cache(corpus / fmt::format("peers{}.tsv", kClipTag));
    const auto color_options =
        scale_has_color_options(tools.ffmpeg) ? ScaleColorOptions::Available : ScaleColorOptions::Unavailable;

    std::printf("%-11s %6s %-9s %9s %6s %6s %4s %4s %7s %6s %7s  %s\n", "clip", "target", "maker", "bytes",
                "final", "width", "fps", "try", "ssim", "psnr", "wall_s", "ssim ratio to best peer");
    struct Mine {
        std::string label;
        GifPath path;
        int lossy_level;
    };
    std::vector<Mine> mine = {{"marbloft", GifPath::Default, lossy_level}};
    if (exact) mine.push_back({"exact", GifPath::Default, 0});
    if (baseline) mine.push_back({"baseline", GifPath::Baseline, 0});
    struct Tally {
        std::vector<double> ratios, fills, walls;
        int over = 0, below_peer = 0;
    };
    std::map<std::string, Tally> tallies;
    for (const auto& clip : kCorpus) {
        if (!only.empty() && clip.name != only) continue;
        const fs::path source = corpus / (clip.name + kClipTag + ".mp4");
        if (!make_clip(tools.ffmpeg, clip, text, source)) return 1;
        for (std::uint64_t target : targets) {
            const std::string tname = fmt::format("{}M", static_cast<double>(target) / (1 << 20));
            for (const auto& m : mine) {
                EncodeJob job;
                job.clip_file = source;
                job.output_file = work / (m.label + ".gif");
                job.scratch_dir = work;
                job.target_bytes = target;
                job.fps = kRate;
                job.video_width = kW;
                job.video_height = kH;
                job.duration_secs = kSecs;
                auto start = std::chrono::steady_clock::now();
                auto r = m.path == GifPath::Baseline
                             ? encode_gif(tools.ffmpeg, job, color_options, m.path)
                             : fit_gif(tools.ffmpeg, job, color_options, m.lossy_level);
                const double wall = seconds_since(start);
                if (!r) {
                    std::fprintf(stderr, "%s %s failed: %s\n", clip.name.c_str(), m.label.c_str(),
                                 r.error().to_string().c_str());
                    continue;
                }
                const std::uint64_t bytes = size_of(job.output_file).value_or(0);
                const Quality q = quality(tools.ffmpeg, source, job.output_file);
                std::printf("%-11s %6s %-9s %9llu %6.3f %6u %4u %4d %7.4f %6.2f %7.1f  (lossy %d)\n",
                            clip.name.c_str(), tname.c_str(), m.label.c_str(),
                            static_cast<unsigned long long>(bytes),
                            static_cast<double>(bytes) / static_cast<double>(target), r->settings.width,
                            r->settings.fps, r->attempts, q.ssim, q.psnr, wall, r->settings.lossy);
                std::fflush(stdout);
                Tally& tally = tallies[m.label];
                tally.fills.push_back(static_cast<double>(bytes) / static_cast<double>(target));
                tally.walls.push_back(wall);
                tally.over += bytes > target;
                if (no_peers) continue;
                std::optional<PeerResult> best;
                for (const std::string peer : {"gifski", "gifsicle"}) {
                    start = std::chrono::steady_clock::now();
                    auto p = best_peer(tools, cache, peer, clip, source, r->settings.fps, bytes, work);
                    const double peer_wall = seconds_since(start);
                    if (!p) {
                        std::printf("%-11s %6s %-9s (nothing fits in %llu bytes)\n", clip.name.c_str(),
                                    tname.c_str(), peer.c_str(), static_cast<unsigned long long>(bytes));
                        continue;
                    }
                    std::printf("%-11s %6s %-9s %9llu %6.3f %6u %4u %4s %7.4f %6.2f %7.1f  (%s)\n",
                                clip.name.c_str(), tname.c_str(), peer.c_str(),
                                static_cast<unsigned long long>(p->bytes),
                                static_cast<double>(p->bytes) / static_cast<double>(target), p->width,
                                r->settings.fps, "-", p->q.ssim, p->q.psnr, peer_wall, p->label.c_str());
                    std::fflush(stdout);
                    if (!best || p->q.ssim > best->q.ssim) best = p;
                }
                if (best && best->q.ssim > 0) {
                    const double ratio = q.ssim / best->q.ssim;
                    tally.ratios.push_back(ratio);
                    tally.below_peer += ratio < 1.0;
                    std::printf("%-11s %6s => %s ssim ratio to best peer (%s) %.4f\n", clip.name.c_str(),
                                tname.c_str(), m.label.c_str(), best->label.c_str(), ratio);
                }
                std::fflush(stdout);
            }
        }
    }
    for (const auto& m : mine) {
        const Tally& t = tallies[m.label];
        std::printf(
            "summary %s: ssim ratio to best peer median %.4f worst %.4f (%d of %zu below 1) | "
            "final/target median %.3f, %d over target | wall median %.1f s\n",
            m.label.c_str(), median(t.ratios),
            t.ratios.empty() ? 0.0 : *std::min_element(t.ratios.begin(), t.ratios.end()), t.below_peer,
            t.ratios.size(), median(t.fills), t.over, median(t.walls));
    }
    if (!logs.empty()) log::shutdown();
    return 0;
}
