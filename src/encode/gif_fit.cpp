#include "encode/gif_fit.hpp"

#include <algorithm>
#include <cmath>
#include <future>
#include <optional>
#include <thread>
#include <utility>

#include "core/files.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "encode/filter_graph.hpp"
#include "encode/gif_read.hpp"
#include "encode/gif_rewrite.hpp"
#include "encode/output_details.hpp"
#include "ffmpeg/ffmpeg_runner.hpp"
#include "platform/files.hpp"

namespace marbloft {

namespace {

namespace fs = std::filesystem;

constexpr double kMinWidth = 120, kMaxWidth = 1280;
// Predictions aim here; a fitting encode at or above kCloseEnough of the target ends the search.
constexpr double kAim = 0.95;
constexpr double kCloseEnough = 0.85;
constexpr double kAimPastFit = 1.0;
// With the lossy rewrite in use, the first encode aims this far past the target for the squeeze.
constexpr double kAimSqueezed = 1.2;
// Where the samples' rewrite keeps more than this share, the first encode aims under the target:
// the squeeze's higher levels cost a busy picture more than the width they buy (a moving test
// picture that keeps 67 % at level 80, aimed past its 1 MiB target and squeezed to 160, lost 0.6 %
// full-resolution SSIM against the peers; text and a busy desktop keep about 40 %).
constexpr double kAimPastSaving = 0.5;
// The share of the squeeze's reach measured on the samples that the first encode counts on: the
// samples' prediction strays by several percent either way.
constexpr double kSqueezeReachShare = 0.92;
// A width is narrowed by up to kAspectWindow pixels to one whose height comes out within
// kAspectSlack of a whole pixel.
constexpr std::uint32_t kAspectWindow = 16;
constexpr double kAspectSlack = 0.02;
// Bytes grow about as width^kWidthGrowth (fewer for flat screen content than the area's 2) and as
// rate^kRateGrowth (fewer frames each carry more change), until two encodes show the real slope.
constexpr double kWidthGrowth = 1.8;
// Samples at widths more than kWidthSpread apart measure the width growth, kept within these.
constexpr double kWidthSpread = 1.2;
constexpr double kWidthGrowthLeast = 1.2, kWidthGrowthMost = 2.6;
// A growth flatter than the estimate's carries a picture no wider than this many times the wider
// sample: between narrow samples what each frame costs whatever its size flattens it.
constexpr double kFlatGrowthReach = 2.0;
constexpr double kRateGrowth = 0.75;
// A rate growth measured on samples is kept within these.
constexpr double kRateGrowthLeast = 0.5, kRateGrowthMost = 1.2;
// Text and controls lose legibility faster with width than motion loses with frame rate: the
// choice of frame rate weighs the share of width kept this much more than the share of rate.
constexpr double kWidthWeight = 2.0;
// Below this rate motion reads as a slideshow, which the picture's similarity does not show.
constexpr std::uint32_t kSlowestRate = 3;
constexpr double kSampleAboveSecs = 4;
constexpr int kSampleWindows = 3;
constexpr double kSampleWindowSecs = 1.0;
// A second sample at the chosen settings when the first was taken this far from them, or, where the
// first encode aims past the target, kResamplePast: that encode must land within the squeeze's
// reach, and counted from a sample a fifth narrower with the assumed growth, a busy desktop at
// 5 MiB came out a third over the target and took a second encode; sampled again at the settings
// chosen, the first encode was squeezed under it.
constexpr double kResampleBeyond = 1.25;
constexpr double kResamplePast = 1.05;
// The narrower width sampled beside the settings chosen, as a share of their width.
constexpr double kNarrowerSample = 0.75;
constexpr double kSampleShare = 0.15;
// Samples read their windows from a cut of the recording made once when they would each decode
// more than this many pixel-seconds of it (about ten seconds of 1080p).
constexpr double kCutAbove = 2e7;
// The cut keeps the recording's size up to this width. A picture scaled twice, into the cut and then
// to the sample's width, has softer colours that the lossy rewrite codes for less than the full
// encode's: with 1080p cut to 1280 px, samples predicted a dragged window at 1280 px 7 % under its
// lossy bytes and a busy desktop at 144 px 17 % under; cut at 1920 px, 1 % and 2 %.
constexpr double kCutWidest = 2 * kMaxWidth;
constexpr unsigned kCutDecoderThreads = 2, kSampleDecoderThreads = 4;
// The cut keeps raw pictures up to this many bytes, lossless ones above: a sample of a 1080p cut
// at 402 px and 1 fps took 0.19 s reading raw pictures (280 MB), 0.37 s decoding them (70 MB).
constexpr double kRawCutLimit = 768.0 * 1024 * 1024;
// The second sample of the balanced mode runs at the rate divided by this.
constexpr std::uint32_t kSlowSampleDivisor = 3;
// The balanced mode's two rates are sampled at half the estimate's width where that is at least
// this wide. (Narrower, the settings chosen can fall close enough to the pair not to be sampled
// again: the busy test picture at 1 MiB, sampled at 240 px instead of 454, was predicted to fit at
// 256 px, came out 10 % over and was squeezed to lossy 124, SSIM 0.919 where 240 px gave 0.928.)
constexpr std::uint32_t kRatePairNarrowest = 240;
constexpr double kAttemptShare = 0.8;
// The share of the samples' bytes the lossy rewrite must leave to be used: one that saves this much
// buys a wider picture whose gain outweighs the colours it bends. (Screen clips at 1 MiB: text whose
// rewrite kept about 56 % gained 0.02 full-resolution SSIM, a dragged window at 63 % gained 0.003,
// a busy test picture at 73 % lost 0.001.)
constexpr double kLossyWorth = 0.7;
// The rewrite of an encode over target aims at kSqueezeAim of the target and is done once it lands
// at kSqueezeClose or above.
constexpr double kSqueezeAim = 0.975;
constexpr double kSqueezeClose = 0.95;
// The levels the squeeze rewrites side by side, then the rewrites between two of them.
constexpr int kSqueezeGrid = 4;
constexpr int kSqueezeRefines = 2;
// An exact encode at most kFineSqueezeOver times the target is rewritten at kFineSqueezeStep, twice
// and four times that, and the highest level.
constexpr double kFineSqueezeOver = 1.3;
constexpr int kFineSqueezeStep = 10;
// The squeeze's rewrites side by side go beyond its grid while their files stay within this.
constexpr double kSqueezeAheadBytes = 64.0 * 1024 * 1024;
// The share of a sample the windows' first frames must make up for gif_sample_share to take it off:
// a smaller one is within what the windows miss the other way. Their palette, fitted to three
// seconds, codes for fewer bytes than the clip's: a terminal's samples, 8 % first frames, and a busy
// test picture's, 2 %, came out 10 to 15 % under their full encodes, and taken off, the terminal at
// 1 MiB came out 39 % over instead of 20 %.
constexpr double kShareTaken = 0.85;
// An encode keeps its frames (GifFrames): its palette gets a pass of its own, whose second pass
// then reads them instead of the recording, in parts side by side, and a later encode at a narrower
// width or a lower rate reads them too. The frames take at most kKeptFramesLimit bytes of the
// scratch folder; above, an encode reads the recording.
constexpr double kKeptFramesLimit = 768.0 * 1024 * 1024;
// The parts of a use pass (GifPassRun::use_runs), at most one a core: kUseRunsShort for a clip of
// up to kUseRunsShortest seconds, kUseRuns up to kUseRunsLongest, one run beyond. Each part holds
// FFmpeg's libraries and its colour cache, which grows with the colours its frames bring: a
// 10-minute 1080p export peaked at 231 MB resident in one run, 344 MB with two parts (289 MB
// counting shared pages once) and 553 MB with four (408 MB); a 45 s 1080p desktop at 5 MiB at
// 288 MB with two (266 MB), 422 MB with four (279 MB); a 3 s animation at 1 MiB at 230 MB with two
// (170 MB), 366 MB with four (221 MB). On 45 s of 1080p at 208 px and 30 fps, the use pass took
// 1.5 s in one run, 0.8 s in two parts, 0.5 s in four; the animation's 1 MiB export in frame-rate
// mode took 1.8 times one plain encode with two, 1.6 with four.
constexpr unsigned kUseRunsShort = 4, kUseRuns = 2;
// The cores a stretch of a palette pass decoded side by side (gif_stretch_starts) counts on: its
// decoder's threads.
constexpr unsigned kCoresPerStretch = 4;
constexpr double kUseRunsShortest = 60, kUseRunsLongest = 300;

std::optional<double> size_of(const fs::path& p) {
    std::error_code ec;
    auto size = fs::file_size(p, ec);
    if (ec || size == 0) return std::nullopt;
    return static_cast<double>(size);
}

// The rate of the balanced mode's second sample.
std::uint32_t slow_rate(std::uint32_t fps) {
    return std::max<std::uint32_t>(fps / kSlowSampleDivisor, 1);
}

// What the export searches: width at a fixed rate, or the rate at the full width in
// "resolution" mode.
struct Knob {
    bool rate = false;
    double lo = kMinWidth, hi = kMaxWidth, step = 2;
    double growth = kWidthGrowth;

    double of(GifSettings s) const { return rate ? s.fps : s.width; }
    // The value at which bytes measured at `from` would become `aim`.
    double toward(double from, double bytes, double aim) const {
        const double v = from * std::pow(aim / bytes, 1 / growth);
        return std::clamp(std::floor(v / step) * step, lo, hi);
    }
    GifSettings at(GifSettings s, double v) const {
        if (rate)
            s.fps = static_cast<std::uint32_t>(v);
        else
            s.width = static_cast<std::uint32_t>(v);
        return s;
    }
};

// The rate and width of the best predicted picture, from `bytes` for the whole clip at `s` and
// bytes growing as rate^`rate_growth`.
GifSettings choose_rate(const EncodeJob& job, GifSettings s, double bytes, double aim, double max_width,
                        double rate_growth, double width_growth = kWidthGrowth) {
    GifSettings best = s;
    double best_score = -1e9;
    const std::uint32_t slowest = std::min(job.fps, kSlowestRate);
    std::uint32_t previous = 0;
    // A rate whose picture would have to be narrower than the narrowest is predicted over target
    // (clamped to the narrowest width, it would score as if it fitted: a busy desktop at 1 MiB
    // chose 120 px at 30 fps and came out at twice the target); where no rate fits, the slowest.
    bool fits_any = false;
    for (int d = 1; d <= 10; ++d) {
        const auto rate = static_cast<std::uint32_t>(std::lround(job.fps / static_cast<double>(d)));
        if (rate < std::max<std::uint32_t>(slowest, 1) || rate == previous) continue;
        previous = rate;
        const double scale = aim / (bytes * std::pow(rate / static_cast<double>(s.fps), rate_growth));
        const double wanted = s.width * std::pow(scale, 1 / width_growth);
        const double width = std::clamp(wanted, kMinWidth, max_width);
        const bool fits = wanted >= kMinWidth;
        const double score =
            kWidthWeight * std::log(width / max_width) + std::log(rate / static_cast<double>(job.fps));
        if ((fits && (!fits_any || score > best_score)) || (!fits && !fits_any)) {
            best_score = score;
            best = {2 * static_cast<std::uint32_t>(width / 2), rate, s.lossy};
        }
        fits_any = fits_any || fits;
    }
    return best;
}

// A GIF held in memory rewritten at a lossy level.
Result<GifRewrite> rewritten_at(std::string_view gif, int lossy, const CancelToken& cancel) {
    GifRewriteOptions options;
    options.lossy = lossy;
    auto rewritten = rewrite_gif(gif, options, cancel);
    if (cancel.cancelled()) return fail("export cancelled");
    if (!rewritten) return fail(rewritten.error().context("gif lossy rewrite"));
    return rewritten;
}

// The export's samples: encodes of the sample windows. The last exact encode stays in the scratch
// folder, so that the same frames at a lossy level cost only the rewrite.
class Samples {
  public:
    Samples(const fs::path& ffmpeg, const EncodeJob& job, ScaleColorOptions color_options)
        : ffmpeg_(ffmpeg), job_(job), color_options_(color_options) {
        sample_ = gif_sample_job(job);
        sample_.output_file = job.scratch_dir / "gif-calib-sample.gif";
        scale_ = job.duration_secs / sample_.duration_secs;
        window_secs_ = gif_sample_window_secs(sample_);
        const double last_end = sample_.trim_end_secs.value_or(0) - job.trim_start_secs.value_or(0);
        // The cut costs about one sample's decoding and saves most of it in every later sample:
        // worth it where several samples each decode a long stretch of a large recording. (In
        // "resolution" mode on a busy 1080p desktop, the cut and two samples from it took 1.6 s
        // where two samples from the recording took 2.5 s.)
        const auto [w, h] = job_picture(job);
        cut_tried_ = static_cast<double>(w) * h * last_end < kCutAbove;
    }
    Samples(const Samples&) = delete;
    Samples& operator=(const Samples&) = delete;
    ~Samples() {
        std::error_code ignored;
        for (auto& a : ahead_) {
            if (a.run.valid()) a.run.wait();
            fs::remove(a.file, ignored);
        }
        fs::remove(sample_.output_file, ignored);
        remove_cut();
    }

    // Starts the exact encode of a sample the plan asks for later, beside the one it asks for now
    // (FFmpeg's palette filters use one core each). Only a cancel is an error.
    Result<> prepare(GifSettings s, int total) {
        const GifSettings exact{s.width, s.fps, 0};
        if ((encoded_ && *encoded_ == exact) || started(exact) != ahead_.end()) return {};
        if (!cut_tried_) MB_TRY_VOID(cut());
        EncodeJob ahead = sample_;
        ahead.output_file = job_.scratch_dir / fmt::format("gif-calib-ahead-{}.gif", ahead_.size());
        ahead_.push_back({exact, ahead.output_file, {}});
        ahead_.back().run = std::async(std::launch::async, [this, ahead = std::move(ahead), exact, total] {
            return run_gif_pass(ffmpeg_, ahead, exact,
                                {1, total, color_options_, std::nullopt, PaletteStage::SameGraph});
        });
        return {};
    }

    // Bytes of the whole clip at `s`; none when the sample could not be encoded. Only a cancel
    // is an error.
    Result<std::optional<double>> bytes(GifSettings s, JobProgress& bar, int total) {
        const GifSettings exact{s.width, s.fps, 0};
        if (const auto a = started(exact); (!encoded_ || *encoded_ != exact) && a != ahead_.end()) {
            const auto made = a->run.get();
            std::error_code ec;
            if (made && size_of(a->file)) fs::rename(a->file, sample_.output_file, ec);
            if (made && !ec) {
                encoded_ = exact;
                encoded_gif_.clear();
            }
            if (job_.cancel.cancelled()) return fail("export cancelled");
        }
        if (!encoded_ || *encoded_ != exact) {
            encoded_.reset();
            encoded_gif_.clear();
            if (!cut_tried_) MB_TRY_VOID(cut());
            auto made =
                run_gif_pass(ffmpeg_, sample_, exact,
                             {1, total, color_options_, bar.take(kSampleShare), PaletteStage::SameGraph});
            if (!made && job_.cancel.cancelled()) return fail("export cancelled");
            if (!made || !size_of(sample_.output_file)) return std::optional<double>{};
            encoded_ = exact;
        }
        // The sample is read once, for its frames and the lossy levels asked of it (rewritten in
        // memory).
        if (encoded_gif_.empty()) {
            auto read = read_regular_file(sample_.output_file);
            if (!read) return std::optional<double>{};
            encoded_gif_ = std::move(*read);
            share_ = gif_sample_share(encoded_gif_, window_secs_, exact.fps, job_.duration_secs);
            if (share_ < 1)
                log::encode()->info("gif calibration: the windows' first frames are {:.0f}% of the sample",
                                    (1 - share_) * 100);
        }
        if (s.lossy == 0) return static_cast<double>(encoded_gif_.size()) * scale_ * share_;
        auto rewritten = rewritten_at(encoded_gif_, s.lossy, job_.cancel);
        if (job_.cancel.cancelled()) return fail("export cancelled");
        if (!rewritten) return std::optional<double>{};
        return static_cast<double>(rewritten->bytes.size()) * scale_ * share_;
    }

    // The recording's key frames, listed once; none where they cannot be.
    const std::vector<double>& key_frames() {
        if (!keys_) {
            auto listed = key_frame_times(ffmpeg_, job_.clip_file);
            if (!listed) log::encode()->warn("gif: {}", listed.error().to_string());
            keys_ = listed ? std::move(*listed) : std::vector<double>{};
        }
        return *keys_;
    }

  private:
    // Cuts the sample windows out of the recording once (cropped, at the export's rate, at most
    // kCutWidest wide) into files in the scratch folder that every sample then reads, as
    // one clip through a concat list: a sample decodes a few seconds of small frames instead of the
    // recording up to its last window. Each window is read from the key frame before it, by a run
    // of its own beside the others' (FFmpeg decodes the inputs of one run in turn: on a 45 s 1080p
    // clip the three windows took 1.04 s in one run, 0.46 s side by side, the same frames). When
    // the cut fails the samples read the recording; only a cancel is an error.
    Result<> cut() {
        cut_tried_ = true;
        const auto [w, h] = job_picture(job_);
        if (w == 0 || h == 0) return {};
        // Windows at key frames: a window 7 s past the key frame before it decodes 7 s of the
        // recording for one. (Listing them reads the packets only, 0.1 s for a 45 s 1080p clip;
        // its three windows then took 0.35 s to cut instead of 0.67 s.)
        const GifSampleCut made_cut = gif_sample_cut(job_, job_.scratch_dir, key_frames());
        cut_files_ = made_cut.files;
        const fs::path list = job_.scratch_dir / "gif-samples.ffconcat";
        cut_files_.push_back(list);
        std::vector<std::future<Result<>>> runs;
        for (const auto& args : made_cut.runs)
            runs.push_back(std::async(std::launch::async, [&] {
                return run_ffmpeg_with_progress({ffmpeg_, args}, "gif sample cut", 1, 1,
                                                {sample_.duration_secs, 0, {}}, std::nullopt, job_.cancel);
            }));
        Result<> made;
        for (auto& run : runs)
            if (auto one = run.get(); !one && made) made = std::move(one);
        if (made) made = context(atomic_replace(list, made_cut.list), "writing the sample list");
        const bool filled = std::all_of(made_cut.files.begin(), made_cut.files.end(),
                                        [](const fs::path& f) { return size_of(f).has_value(); });
        if (!made || !filled) {
            remove_cut();
            if (job_.cancel.cancelled()) return fail("export cancelled");
            log::encode()->warn("gif samples read the recording: {}",
                                made ? std::string("the cut is empty") : made.error().to_string());
            return {};
        }
        sample_.clip_file = list;
        // The cut's pictures are as large as the recording's, and each of the lossless decoder's
        // frame threads holds some: on 15 cores a sample of a 1080p cut took 237 MB with FFmpeg's own
        // count, 144 MB with four threads in the same time (0.6 s), 129 MB with two (0.87 s), and two
        // samples run side by side.
        sample_.decoder_threads = kSampleDecoderThreads;
        sample_.trim_start_secs.reset();
        sample_.trim_end_secs.reset();
        sample_.removed_ranges.clear();
        sample_.crop.reset();
        sample_.video_width = made_cut.width;
        sample_.video_height = made_cut.height;
        return {};
    }

    void remove_cut() {
        std::error_code ignored;
        for (const auto& file : cut_files_) fs::remove(file, ignored);
        cut_files_.clear();
    }

    const fs::path& ffmpeg_;
    const EncodeJob& job_;
    ScaleColorOptions color_options_;
    EncodeJob sample_;
    double scale_ = 1;
    std::optional<GifSettings> encoded_;  // the settings of the exact sample in the scratch folder
    std::string encoded_gif_;             // its bytes, once read
    std::vector<double> window_secs_;     // the lengths of the sample's windows
    double share_ = 1;                    // gif_sample_share of the exact sample
    // The samples started ahead (prepare), each into a file of its own.
    struct Ahead {
        GifSettings settings;
        fs::path file;
        std::future<Result<>> run;
    };
    std::vector<Ahead> ahead_;
    // The sample at `exact` started ahead and not yet taken.
    std::vector<Ahead>::iterator started(const GifSettings& exact) {
        return std::find_if(ahead_.begin(), ahead_.end(),
                            [&](const Ahead& a) { return a.settings == exact && a.run.valid(); });
    }
    bool cut_tried_ = false;
    std::optional<std::vector<double>> keys_;
    std::vector<fs::path> cut_files_;  // the sample windows cut out of the recording and their list
};

Result<> write_gif(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    return context(
        atomic_replace(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())),
        "writing the gif");
}

// Keeps the best fitting encode aside while the search tries others, and puts it back at the
// end; removes it when the export fails.
class KeptFile {
  public:
    explicit KeptFile(fs::path output) : output_(std::move(output)), kept_(output_) { kept_ += ".fit"; }
    KeptFile(const KeptFile&) = delete;
    KeptFile& operator=(const KeptFile&) = delete;
    ~KeptFile() {
        std::error_code ignored;
        fs::remove(kept_, ignored);
    }
    Result<> keep() {
        std::error_code ec;
        fs::rename(output_, kept_, ec);
        if (ec) return fail("keeping the fitting gif: " + ec.message());
        held_ = true;
        return {};
    }
    Result<> restore() {
        if (!held_) return {};
        std::error_code ec;
        fs::rename(kept_, output_, ec);
        if (ec) return fail("restoring the fitting gif: " + ec.message());
        held_ = false;
        return {};
    }

  private:
    fs::path output_, kept_;
    bool held_ = false;
};

// Whether an encode at `s` should keep its frames for later encodes.
bool worth_keeping_frames(const EncodeJob& job, GifSettings s) {
    const auto [w, h] = job_picture(job);
    if (w == 0 || h == 0) return false;
    const double pixels = s.width * std::max(std::round(s.width * static_cast<double>(h) / w), 1.0);
    const double bytes = (job.color_key ? 4.0 : 3.0) * pixels * std::max(job.duration_secs * s.fps, 1.0);
    if (bytes > kKeptFramesLimit) return false;
    std::error_code ec;
    const auto space = fs::space(job.scratch_dir, ec);
    return !ec && static_cast<double>(space.available) > 2 * bytes;
}

// The frames an export keeps between its encodes; removed with it.
class KeptFrames {
  public:
    explicit KeptFrames(const fs::path& file) : file_(file) {}
    KeptFrames(const KeptFrames&) = delete;
    KeptFrames& operator=(const KeptFrames&) = delete;
    ~KeptFrames() { drop(); }

    // The run of an encode at `s`: reading the kept frames where they serve it, or keeping its own.
    GifFramesUse prepare(const EncodeJob& job, GifSettings s) {
        GifFramesUse use;
        if (frames_.serves(s)) {
            use.in = &frames_;
        } else if (worth_keeping_frames(job, s)) {
            drop();
            use.out = file_;
        }
        return use;
    }
    // After an encode at `s` with `use` succeeded.
    void made(GifSettings s, const GifFramesUse& use) {
        if (use.out && size_of(file_)) frames_ = {file_, s.width, s.fps};
    }

  private:
    void drop() {
        frames_ = {};
        remove_gif_kept_frames(file_);
    }
    fs::path file_;
    GifFrames frames_;
};

// How bytes grow with the searched value between the probes: the slope of the two where both are
// known, else `growth`.
double probe_growth(const std::optional<GifProbe>& fits, const std::optional<GifProbe>& over, double growth) {
    double k = growth;
    if (fits && over && over->at > fits->at && over->bytes > fits->bytes)
        k = std::log(over->bytes / fits->bytes) / std::log(over->at / fits->at);
    return std::clamp(k, 0.3, 3.0);
}

// The bytes the probes predict at `v` (at least one of them known), from the nearer one.
double probe_bytes(const std::optional<GifProbe>& fits, const std::optional<GifProbe>& over, double growth,
                   double v) {
    const GifProbe& from = !fits   ? *over
                           : !over ? *fits
                                   : (std::abs(v - fits->at) < std::abs(over->at - v) ? *fits : *over);
    return from.bytes * std::pow(v / from.at, probe_growth(fits, over, growth));
}

}  // namespace

std::optional<double> next_gif_probe(const std::optional<GifProbe>& fits, const std::optional<GifProbe>& over,
                                     double aim, double growth, double lo, double hi, double step) {
    double floor_v = lo, ceil_v = hi;
    if (fits) floor_v = fits->at + step;
    if (over) ceil_v = over->at - step;
    if (floor_v > ceil_v) return std::nullopt;
    const double k = probe_growth(fits, over, growth);
    // From the probe nearer the aim in bytes.
    const GifProbe& from = !fits   ? *over
                           : !over ? *fits
                                   : (aim - fits->bytes < over->bytes - aim ? *fits : *over);
    double v = from.at * std::pow(aim / from.bytes, 1 / k);
    v = std::floor(v / step) * step;
    return std::clamp(v, floor_v, ceil_v);
}

namespace {

// The levels between `lo` and `hi` whose colour threshold differs from the level before and from
// the threshold of `hi`: one of each gives every file a level between them can.
std::vector<int> thresholds_between(int lo, int hi) {
    std::vector<int> levels;
    const int hi_limit = gif_lossy_limit(hi);
    for (int level = lo + 1; level < hi; ++level)
        if (gif_lossy_limit(level) != gif_lossy_limit(level - 1) && gif_lossy_limit(level) != hi_limit)
            levels.push_back(level);
    return levels;
}

}  // namespace

Result<std::optional<GifSqueeze>> squeeze_gif_level(
    int from, double bytes, double target, const std::function<Result<double>(int)>& bytes_at,
    const std::function<void(const std::vector<int>&, const std::vector<int>&)>& ahead) {
    std::optional<GifSqueeze> fits;
    if (bytes <= target || bytes > kGifSqueezeOver * target || from >= kGifSqueezeLevel) return fits;
    const double aim = kSqueezeAim * target;
    // Levels spread evenly up to the highest, which the caller may rewrite side by side: the
    // highest first (nothing fits when it does not), then upwards to the first that fits.
    std::vector<int> grid;
    // An exact encode a little over target needs few colours bent: the first levels save the most
    // for each step (a busy 3 s animation 19 % over took lossy 22), and an even grid left them to
    // two refining rewrites after it.
    const bool fine = from == 0 && bytes <= kFineSqueezeOver * target;
    for (int k = 1; k <= kSqueezeGrid; ++k) {
        const int level = fine ? (k < kSqueezeGrid ? kFineSqueezeStep << (k - 1) : kGifSqueezeLevel)
                               : from + (kGifSqueezeLevel - from) * k / kSqueezeGrid;
        if (level > from && (grid.empty() || level > grid.back())) grid.push_back(level);
    }
    // Levels with the same colour threshold give the same file. Where few thresholds lie between
    // the last level over target and the first that fits, a level of each is rewritten side by
    // side and the lowest that fits is taken: one round instead of refining rewrites in turn. The
    // caller may start those of every step of the grid beside it, from the lowest step up.
    const auto few_between = [](int lo, int hi) {
        auto levels = thresholds_between(lo, hi);
        if (levels.size() > static_cast<std::size_t>(kSqueezeGrid)) levels.clear();
        return levels;
    };
    if (ahead) {
        std::vector<int> then;
        for (std::size_t k = 0; k < grid.size(); ++k) {
            const auto levels = few_between(k == 0 ? from : grid[k - 1], grid[k]);
            then.insert(then.end(), levels.begin(), levels.end());
        }
        ahead(grid, then);
    }
    const double top = MB_TRY(bytes_at(kGifSqueezeLevel));
    if (top > target) return fits;
    int lo = from, hi = kGifSqueezeLevel;
    double lo_bytes = bytes, hi_bytes = top;
    for (const int level : grid) {
        if (level == kGifSqueezeLevel) break;
        const double at = MB_TRY(bytes_at(level));
        if (at <= target) {
            hi = level;
            hi_bytes = at;
            break;
        }
        lo = level;
        lo_bytes = at;
    }
    fits = GifSqueeze{hi, hi_bytes};
    if (fits->bytes >= kSqueezeClose * target) return fits;
    if (const auto between = few_between(lo, hi); !between.empty()) {
        if (ahead) ahead(between, {});
        for (const int level : between) {
            const double at = MB_TRY(bytes_at(level));
            if (at <= target) return GifSqueeze{level, at};
        }
        return fits;
    }
    // Between the last level over target and the first that fits, bytes fall about evenly.
    for (int t = 0; t < kSqueezeRefines && fits->bytes < kSqueezeClose * target && hi - lo > 1; ++t) {
        const double share = (lo_bytes - aim) / std::max(lo_bytes - hi_bytes, 1.0);
        const int level = std::clamp(lo + static_cast<int>(std::ceil(share * (hi - lo))), lo + 1, hi - 1);
        const double at = MB_TRY(bytes_at(level));
        if (at <= target) {
            fits = GifSqueeze{level, at};
            hi = level;
            hi_bytes = at;
        } else {
            lo = level;
            lo_bytes = at;
        }
    }
    return fits;
}

std::uint32_t gif_width_for_aspect(std::uint32_t width, std::uint32_t source_width,
                                   std::uint32_t source_height, std::uint32_t widest) {
    if (source_width == 0 || source_height == 0 || width <= kMinWidth) return width;
    const double ratio = static_cast<double>(source_height) / source_width;
    const auto error = [&](std::uint32_t w) {
        const double h = w * ratio;
        return std::abs(h - std::round(h));
    };
    std::uint32_t best = width;
    const std::uint32_t lowest =
        std::max(width > kAspectWindow ? width - kAspectWindow : 0, static_cast<std::uint32_t>(kMinWidth));
    for (std::uint32_t w = width; w >= lowest && w >= 2; w -= 2) {
        if (error(w) <= kAspectSlack) {
            best = w;
            break;
        }
        if (error(w) < error(best)) best = w;
    }
    if (error(best) > kAspectSlack) return best;
    for (std::uint32_t w = width + 2; w <= widest && w - width < width - best; w += 2)
        if (error(w) <= kAspectSlack) return w;
    return best;
}

GifSampleCut gif_sample_cut(const EncodeJob& job, const fs::path& dir,
                            const std::vector<double>& key_frames) {
    GifSampleCut cut;
    const Size picture = job_picture(job);
    cut.width = picture.width;
    cut.height = picture.height;
    std::string picture_filters;
    if (auto crop = crop_filter(job.crop)) picture_filters += "," + *crop;
    if (cut.width > kCutWidest && cut.height > 0) {
        const double h = cut.height;
        cut.height = 2 * std::max<std::uint32_t>(
                             static_cast<std::uint32_t>(std::lround(kCutWidest * h / (2.0 * cut.width))), 1);
        cut.width = static_cast<std::uint32_t>(kCutWidest);
        picture_filters += fmt::format(",scale={}:{}:flags=lanczos", cut.width, cut.height);
    }
    const std::string rate = number_text(std::max<std::uint32_t>(job.fps, 1));
    const double offset = job.trim_start_secs.value_or(0);
    std::vector<double> keys;  // in the clip's time
    for (const double key : key_frames)
        if (key >= offset) keys.push_back(key - offset);
    const auto windows = gif_sample_windows(job.duration_secs, kSampleWindows, kSampleWindowSecs, keys);
    // Each of FFmpeg's frame threads holds pictures, and each run has a decoder: the three runs of a
    // 1080p cut took 340 MB with four threads a decoder, 243 MB with two, in the same time on 15
    // cores (0.67 s for the 45 s desktop; one thread: 1.1 s, 217 MB).
    const std::string decoder_threads =
        number_text(std::clamp(std::thread::hardware_concurrency() / 6, 1u, kCutDecoderThreads));
    // Raw pictures where the windows' frames, at four bytes a pixel, stay within the limit.
    double frames = 0;
    for (const auto& w : windows) frames += (w.end_secs - w.start_secs) * std::max<std::uint32_t>(job.fps, 1);
    cut.raw = 4.0 * cut.width * cut.height * frames <= kRawCutLimit;
    cut.list = "ffconcat version 1.0\n";
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const std::string name = fmt::format("gif-window-{}.{}", i, cut.raw ? "nut" : "mkv");
        cut.files.push_back(dir / name);
        // The window's length, where the file's own would end at its last frame's start (a raw
        // file's does) and the next file's first frame would take that frame's place.
        cut.list += fmt::format("file '{}'\nduration {}\n", name,
                                number_text(windows[i].end_secs - windows[i].start_secs));
        // Without the exact seek the frames from the key frame on arrive, the one shown at the
        // window's start among them (a recording holds a frame until the screen changes), and the
        // constant rate carries it into the window.
        cut.runs.push_back(
            {"-y",
             "-hide_banner",
             "-threads",
             decoder_threads,
             "-noaccurate_seek",
             "-ss",
             number_text(offset + windows[i].start_secs + kGifKeySeekPast),
             "-i",
             path_text(job.clip_file),
             "-filter_complex",
             fmt::format("fps={},trim=start=0:duration={},setpts=PTS-STARTPTS{}", rate,
                         number_text(windows[i].end_secs - windows[i].start_secs), picture_filters),
             "-an",
             "-sn",
             "-c:v",
             cut.raw ? "rawvideo" : "utvideo",
             "-threads",
             "2",
             "-f",
             cut.raw ? "nut" : "matroska",
             path_text(cut.files.back())});
    }
    return cut;
}

std::vector<double> gif_sample_window_secs(const EncodeJob& sample) {
    std::vector<double> secs;
    double start = sample.trim_start_secs.value_or(0);
    for (const SourceRange& gap : sample.removed_ranges) {
        secs.push_back(gap.start_secs - start);
        start = gap.end_secs;
    }
    secs.push_back(sample.trim_end_secs.value_or(start + sample.duration_secs) - start);
    return secs;
}

double gif_sample_share(std::string_view gif, const std::vector<double>& window_secs, std::uint32_t fps,
                        double clip_secs) {
    if (window_secs.size() < 2 || fps == 0) return 1;
    const auto sizes = gif::frame_sizes(gif::bytes_of(gif));
    if (!sizes || sizes->empty()) return 1;
    // The frames that start each window, and how many there are.
    std::vector<std::size_t> starts;
    double at = 0;
    for (const double secs : window_secs) {
        starts.push_back(static_cast<std::size_t>(std::lround(at * fps)));
        at += secs;
    }
    const auto frames = static_cast<std::size_t>(std::lround(at * fps));
    if (sizes->size() != frames || frames <= starts.size()) return 1;
    double firsts = 0, all = 0;
    for (const std::size_t s : *sizes) all += static_cast<double>(s);
    for (const std::size_t i : starts) firsts += static_cast<double>((*sizes)[i]);
    const double others = (all - firsts) / static_cast<double>(frames - starts.size());
    const double clip_frames = std::max(clip_secs * fps, 1.0);
    const double predicted = static_cast<double>(sizes->front()) + others * (clip_frames - 1);
    const double scaled = static_cast<double>(gif.size()) * clip_secs / at;
    const double share = scaled > 0 ? std::clamp(predicted / scaled, 0.1, 1.0) : 1;
    return share < kShareTaken ? share : 1;
}

EncodeJob gif_sample_job(const EncodeJob& job) {
    const auto windows = gif_sample_windows(job.duration_secs, kSampleWindows, kSampleWindowSecs);
    const double offset = job.trim_start_secs.value_or(0);
    EncodeJob sample = job;
    sample.clicks.clear();
    sample.trim_start_secs = offset + windows.front().start_secs;
    sample.trim_end_secs = offset + windows.back().end_secs;
    sample.removed_ranges.clear();
    double length = 0;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        length += windows[i].end_secs - windows[i].start_secs;
        if (i > 0)
            sample.removed_ranges.push_back(
                {offset + windows[i - 1].end_secs, offset + windows[i].start_secs});
    }
    sample.duration_secs = length;
    return sample;
}

std::vector<SourceRange> gif_sample_windows(double duration, int count, double length,
                                            const std::vector<double>& key_frames) {
    if (count * length >= duration) return {{0, duration}};
    std::vector<SourceRange> windows;
    const double reach = duration / count / 2;
    for (int i = 0; i < count; ++i) {
        const double centre = duration * (i + 0.5) / count;
        double start = std::clamp(centre - length / 2, 0.0, duration - length);
        const double earliest = windows.empty() ? 0.0 : windows.back().end_secs;
        std::optional<double> nearest;
        for (const double key : key_frames)
            if (key >= earliest && key <= duration - length && std::abs(key - start) <= reach &&
                (!nearest || std::abs(key - start) < std::abs(*nearest - start)))
                nearest = key;
        if (nearest) start = *nearest;
        windows.push_back({start, start + length});
    }
    return windows;
}

Result<GifOutcome> plan_gif_fit(const EncodeJob& job, const GifFitSteps& steps) {
    const auto [src_w, src_h] = job_picture(job);
    const double target = static_cast<double>(job.target_bytes);
    const double aim = kAim * target;
    const int attempts = gif_attempt_limit(job.duration_secs);
    const double max_width = std::clamp(std::min<double>(src_w, kMaxWidth), kMinWidth, kMaxWidth);

    Knob knob;
    knob.hi = 2 * std::floor(max_width / 2);
    GifSettings s = estimate_gif_settings(job.target_bytes, job.duration_secs, job.fps, job.colors,
                                          job.budget_mode, src_w, src_h);
    s.width = std::min<std::uint32_t>(s.width, static_cast<std::uint32_t>(knob.hi));
    // Prediction from samples spread over the clip: pick the lossy level, the rate (balanced mode)
    // and the first value of the searched setting.
    const bool sampled = job.duration_secs > kSampleAboveSecs && job.removed_ranges.empty();
    if (job.budget_mode == GifBudgetMode::Resolution) {
        // The samples' first step counts bytes as the frame count, and measures the growth; the
        // search of a clip too short to sample steps from its first encode as the rate usually
        // grows (a 3 s animation from 7 fps: 0.85, so counted as the frame count it stepped to
        // 15 fps at 0.85 of the target, then 17 fps over it).
        knob = {true, 1, static_cast<double>(std::max<std::uint32_t>(job.fps, 1)), 1,
                sampled ? 1.0 : kRateGrowth};
    }
    // How far past the target the encode after a first one aimed past it, over and beyond the
    // squeeze, aims in turn; none where the first did not aim past.
    double retry_reach = 0;
    // The whole picture at the clip's rate, where the source is no wider than a GIF may be: scaled to
    // any other width, text gains the colours of its softened edges and can cost several times the
    // bytes (scrolling text at 1 MiB came out at 930 KB at 1104 px, where the whole picture takes
    // 313 KB), which no growth measured between scaled samples foresees. It is sampled beside the
    // others and taken where it fits.
    const GifSettings whole{static_cast<std::uint32_t>(knob.hi), std::max<std::uint32_t>(job.fps, 1), 0};
    const bool try_whole = sampled && !knob.rate && src_w <= whole.width + 1 && s.width < whole.width;
    if (try_whole && steps.prepare) MB_TRY_VOID(steps.prepare(whole));
    if (sampled) {
        if (job.budget_mode == GifBudgetMode::Balanced) {
            // The two rates show how the bytes grow with the rate, which a picture half as wide
            // shows about as well at a quarter of the cost; the settings then chosen are sampled
            // again, as they are wherever the first sample is far from them.
            s.fps = std::max<std::uint32_t>(job.fps, 1);
            if (s.width >= 2 * kRatePairNarrowest) s.width = 2 * (s.width / 4);
            if (steps.prepare) MB_TRY_VOID(steps.prepare({s.width, slow_rate(s.fps), 0}));
        }
        if (auto bytes = MB_TRY(steps.sample(s))) {
            // The lossy rewrite of the same sample: where it saves enough, every later prediction
            // counts its bytes.
            double saving = 1;
            if (steps.lossy_level > 0) {
                if (auto lossy = MB_TRY(steps.sample({s.width, s.fps, steps.lossy_level}))) {
                    saving = *lossy / *bytes;
                    if (saving <= kLossyWorth) {
                        s.lossy = steps.lossy_level;
                        bytes = lossy;
                    }
                    log::encode()->info("gif calibration: lossy level {} keeps {:.0f}% of the bytes{}",
                                        steps.lossy_level, saving * 100, s.lossy ? "" : ", not used");
                }
            }
            GifSettings next = s;
            double rate_growth = kRateGrowth;
            if (job.budget_mode == GifBudgetMode::Balanced) {
                // How much a lower rate saves depends on how often the picture changes: a terminal
                // that scrolls eight times a second costs the same at 30 fps as at 10.
                const GifSettings slow{s.width, slow_rate(s.fps), s.lossy};
                if (slow.fps < s.fps) {
                    if (auto slow_bytes = MB_TRY(steps.sample(slow)))
                        rate_growth = std::clamp(
                            std::log(*bytes / *slow_bytes) / std::log(s.fps / static_cast<double>(slow.fps)),
                            0.0, 1.2);
                }
                next = choose_rate(job, s, *bytes, aim, knob.hi, rate_growth);
                log::encode()->info("gif calibration: bytes grow as rate^{:.2f}", rate_growth);
            } else {
                next = knob.at(s, knob.toward(knob.of(s), *bytes, aim));
                // In "resolution" mode even the slowest rate is predicted over target: what is
                // left to give up is width, so the search goes on with width at that rate instead
                // of finding it by full encodes shrinking from the widest picture.
                const double at_slowest = *bytes * std::pow(knob.of(next) / knob.of(s), knob.growth);
                if (knob.rate && at_slowest > aim) {
                    knob = Knob{};
                    knob.hi = 2 * std::floor(max_width / 2);
                    next = knob.at(next, knob.toward(knob.of(next), at_slowest, aim));
                }
            }
            // Where the whole picture fits without it, the lossy rewrite would only cost colours.
            if (next.lossy) {
                const double exact = *bytes / saving *
                                     std::pow(next.fps / static_cast<double>(s.fps), rate_growth) *
                                     std::pow(next.width / static_cast<double>(s.width), kWidthGrowth);
                if (exact <= aim) next.lossy = 0;
            }
            const double moved =
                std::max(next.width / static_cast<double>(s.width),
                         static_cast<double>(s.width) / next.width) *
                std::max(next.fps / static_cast<double>(s.fps), s.fps / static_cast<double>(next.fps));
            // A wider picture (or more frames) at a higher lossy level looks better than the same
            // bytes at the sampled level where the rewrite saves much: the first encode aims past
            // the target for the squeeze to bring under it.
            const bool past = next.lossy && steps.squeeze && saving <= kAimPastSaving;
            std::optional<double> again;
            // A rate below the balanced mode's pair is reached by the growth measured above it, and
            // the first sample carried there says little of how the bytes grow with width: a second
            // width at that rate, sampled beside the first, shows it (a busy desktop at 1 MiB and
            // 3 fps: counted from its pair at 30 and 10 fps, as width^1.6, where encodes showed 2.5,
            // and the first encode came out beyond the squeeze's reach).
            std::optional<GifProbe> narrower;
            if (moved > (past ? kResamplePast : kResampleBeyond)) {
                const auto narrow_width =
                    static_cast<std::uint32_t>(2 * std::floor(next.width * kNarrowerSample / 2));
                if (job.budget_mode == GifBudgetMode::Balanced && next.fps < slow_rate(s.fps) &&
                    narrow_width >= kMinWidth) {
                    if (steps.prepare) MB_TRY_VOID(steps.prepare({next.width, next.fps, 0}));
                    if (auto at_narrow = MB_TRY(steps.sample({narrow_width, next.fps, next.lossy})))
                        narrower = GifProbe{static_cast<double>(narrow_width), *at_narrow};
                }
                again = MB_TRY(steps.sample(next));
            }
            // The last sample: the one at the settings chosen where it was taken.
            const GifSettings measured = again ? next : s;
            const double measured_bytes = again ? *again : *bytes;
            // How far past the target the squeeze reaches on this picture, measured on the samples
            // at the highest level it may use (a busy desktop keeps 70 % of its bytes there, a
            // dragged test picture 81 %).
            double reach = kAimSqueezed;
            if (past) {
                if (auto top = MB_TRY(steps.sample({measured.width, measured.fps, kGifSqueezeLevel})))
                    reach = std::clamp(kSqueezeReachShare * measured_bytes / *top, 1.0, kAimSqueezed);
            }
            const double first_aim = past ? reach * target : aim;
            if (past) retry_reach = reach;
            // Two samples at one rate and widths far enough apart show how this picture's bytes
            // grow with width (a busy desktop: about as width^2.3 at lossy 80, where the estimate
            // assumes 1.8).
            // In the balanced mode the first sample is carried to the second's rate by the growth
            // its pair measured.
            double width_growth = kWidthGrowth;
            const bool rate_known = next.fps == s.fps || job.budget_mode == GifBudgetMode::Balanced;
            if (again && next.lossy == s.lossy && rate_known &&
                std::max(next.width, s.width) > kWidthSpread * std::min(next.width, s.width)) {
                const double first = *bytes * std::pow(next.fps / static_cast<double>(s.fps), rate_growth);
                width_growth =
                    std::clamp(std::log(*again / first) / std::log(next.width / static_cast<double>(s.width)),
                               kWidthGrowthLeast, kWidthGrowthMost);
                log::encode()->info("gif calibration: bytes grow as width^{:.2f}", width_growth);
                if (!knob.rate) knob.growth = width_growth;
            }
            if (again && narrower && *again > narrower->bytes) {
                width_growth =
                    std::clamp(std::log(*again / narrower->bytes) / std::log(next.width / narrower->at),
                               kWidthGrowthLeast, kWidthGrowthMost);
                log::encode()->info("gif calibration: bytes grow as width^{:.2f} at {} fps", width_growth,
                                    next.fps);
                if (!knob.rate) knob.growth = width_growth;
            }
            // Two samples at one width and rates far enough apart show how the bytes grow with the
            // rate ("resolution" mode): scrolling text sampled at 1 and 6 fps grows far slower than
            // the frame count, and counted as the frame count it stopped at 27 fps, 0.27 of the
            // target, where 30 fps fits.
            if (again && knob.rate && next.lossy == s.lossy && next.width == s.width &&
                std::max(next.fps, s.fps) > kWidthSpread * std::min(next.fps, s.fps)) {
                knob.growth =
                    std::clamp(std::log(*again / *bytes) / std::log(next.fps / static_cast<double>(s.fps)),
                               kRateGrowthLeast, kRateGrowthMost);
                log::encode()->info("gif calibration: bytes grow as rate^{:.2f}", knob.growth);
            }
            const double rate_exponent = knob.rate ? knob.growth : rate_growth;
            // The bytes the last sample predicts at some settings.
            const auto predicted = [&](GifSettings at) {
                return measured_bytes * std::pow(at.fps / static_cast<double>(measured.fps), rate_exponent) *
                       std::pow(at.width / static_cast<double>(measured.width), width_growth);
            };
            if (again) {
                next = knob.at(next, knob.toward(knob.of(next), *again, first_aim));
                if (width_growth < kWidthGrowth)
                    next.width = std::min(
                        next.width, 2 * static_cast<std::uint32_t>(kFlatGrowthReach *
                                                                   std::max(measured.width, s.width) / 2));
                // Measured at the settings chosen, a picture that reaches its full width leaves
                // the rest of the budget to the rate: the balanced mode chooses the rate again.
                if (job.budget_mode == GifBudgetMode::Balanced && knob.of(next) >= knob.hi &&
                    next.fps < job.fps)
                    next = choose_rate(job, measured, *again, first_aim, knob.hi, rate_growth, width_growth);
            } else if (past) {
                // From what the settings chosen are predicted to give: at the narrowest picture
                // that can be far over the aim.
                next = knob.at(next, knob.toward(knob.of(next), predicted(next), first_aim));
            }
            // Frame-rate mode at its narrowest picture, still predicted over the aim, gives up rate
            // now rather than after an encode (a busy desktop at 1 MiB: 120 px at 30 fps, predicted
            // at 1.7 times the target).
            if (job.budget_mode == GifBudgetMode::Framerate && !knob.rate && next.width <= knob.lo &&
                predicted(next) > first_aim) {
                const double rate = next.fps * std::pow(aim / predicted(next), 1 / rate_exponent);
                next.fps = std::clamp<std::uint32_t>(static_cast<std::uint32_t>(rate), 1, next.fps);
            }
            // At the full width only the rate is left, a whole frame a second at a time (4 fps is a
            // third more bytes than 3). The rate rises while the next one is predicted to fit, and
            // once more where the rate reached would stop far enough under the target for the
            // search to encode the next one anyway, whose overshoot the squeeze brings under: the
            // first encode is then the one the search would end with.
            if (steps.squeeze && (knob.rate || next.width >= knob.hi)) {
                const auto at_rate = [&](std::uint32_t fps) {
                    return predicted({next.width, fps, next.lossy});
                };
                while (next.fps < job.fps && (at_rate(next.fps + 1) <= target ||
                                              (at_rate(next.fps) < kCloseEnough * target &&
                                               at_rate(next.fps + 1) <= kGifSqueezeOver * target)))
                    ++next.fps;
            }
            if (try_whole) {
                if (auto at_whole = MB_TRY(steps.sample(whole)); at_whole && *at_whole <= aim) {
                    log::encode()->info("gif calibration: the whole picture fits ({:.0f} bytes)", *at_whole);
                    next = whole;
                    retry_reach = 0;
                }
            }
            log::encode()->info(
                "gif calibration: samples suggested {}x @ {}fps lossy {} (initial was {}x @ {}fps)",
                next.width, next.fps, next.lossy, s.width, s.fps);
            s = next;
        }
    }

    std::optional<GifProbe> fits, over;
    GifOutcome outcome;
    // An encode gives the same file at the same settings: a search that comes back to settings it
    // has encoded (bytes need not grow with width: unscaled text can come out smaller) has nothing
    // left to learn.
    std::vector<GifSettings> encoded;
    double step_limit = target;  // the most bytes the next encode's step aims at
    for (int k = 1; k <= attempts; ++k) {
        // A later encode's width may round up to its whole rows, below the narrowest over target
        // and where the encodes so far predict it within its step's aim: rounded down by up to
        // 16 px, a step aimed at the target landed too far under it (a busy desktop asked for
        // 282 px, got 272 and came out at 0.74 of the target).
        const std::uint32_t down = gif_width_for_aspect(s.width, src_w, src_h);
        if (k > 1 && !knob.rate && (fits || over)) {
            const auto widest =
                static_cast<std::uint32_t>(over ? std::min(knob.hi, over->at - knob.step) : knob.hi);
            const std::uint32_t up = gif_width_for_aspect(s.width, src_w, src_h, widest);
            s.width = up > s.width && probe_bytes(fits, over, knob.growth, up) <= step_limit ? up : down;
        } else {
            s.width = down;
        }
        if (std::find(encoded.begin(), encoded.end(), s) != encoded.end()) break;
        encoded.push_back(s);
        double size = MB_TRY(steps.encode(s, k, attempts));
        outcome.attempts = k;
        if (size > target && steps.squeeze) {
            // A higher lossy level on the encode just made lands closer under the target than
            // another encode between the probes would, and costs only rewrites.
            if (auto squeezed = MB_TRY(steps.squeeze(s, size))) {
                log::encode()->info("gif squeeze: {} bytes at lossy {} became {} at lossy {}",
                                    static_cast<std::uint64_t>(size), s.lossy,
                                    static_cast<std::uint64_t>(squeezed->bytes), squeezed->lossy);
                if (!fits || squeezed->bytes > fits->bytes) {
                    fits = GifProbe{knob.of(s), squeezed->bytes};
                    outcome.settings = s;
                    outcome.settings.lossy = squeezed->lossy;
                }
                break;
            }
        }
        const GifProbe probe{knob.of(s), size};
        if (size <= target) {
            if (!fits || probe.bytes > fits->bytes) {
                fits = probe;
                outcome.settings = s;
            }
            if (size >= kCloseEnough * target) break;
        } else if (!over || probe.at < over->at) {
            over = probe;
        }
        // Growing from a fitting encode aims at the target itself where an encode a little over
        // it can be squeezed: most searches then end with the next encode, either way.
        double next_aim = fits && !over && steps.squeeze ? kAimPastFit * target : aim;
        // Shrinking from a first encode aimed past the target that the squeeze could not bring
        // under, the next aims past it again, once, for the squeeze to bring close under it. Aimed
        // under it, a busy desktop at 1 MiB came out at 0.74 of the target and took a third encode;
        // aimed past, the second is squeezed to 0.97.
        if (!fits && over && steps.squeeze && retry_reach > 0)
            next_aim = std::exchange(retry_reach, 0) * target;
        step_limit = std::max(next_aim, target);
        auto next = next_gif_probe(fits, over, next_aim, knob.growth, knob.lo, knob.hi, knob.step);
        if (!next && fits && fits->bytes < kCloseEnough * target && !knob.rate && fits->at >= knob.hi &&
            outcome.settings.fps < job.fps) {
            // The widest picture fits far under the target: spend the rest on frame rate.
            s = outcome.settings;
            knob = {true, static_cast<double>(s.fps), static_cast<double>(job.fps), 1, kRateGrowth};
            fits = GifProbe{static_cast<double>(s.fps), fits->bytes};
            next = next_gif_probe(fits, std::nullopt, next_aim, knob.growth, knob.lo, knob.hi, knob.step);
        }
        if (!next) {
            if (fits) break;
            // Nothing fits even at the smallest value: give up frame rate (or width) as the
            // shrink rules say and search again from there.
            const GifBudgetMode fallback = knob.rate ? GifBudgetMode::Framerate : GifBudgetMode::Resolution;
            const GifSettings shrunk = apply_gif_shrink(fallback, std::clamp(target / size, 0.6, 0.9), s);
            if (shrunk == s) break;
            s = shrunk;
            over.reset();
            continue;
        }
        s = knob.at(s, *next);
        log::encode()->info("gif retry {}: was {} bytes (target {}), trying {}x @ {}fps lossy {}", k,
                            static_cast<std::uint64_t>(size), job.target_bytes, s.width, s.fps, s.lossy);
    }
    if (!fits) outcome.settings = encoded.empty() ? s : encoded.back();
    return outcome;
}

Result<GifOutcome> fit_gif(const fs::path& ffmpeg, const EncodeJob& job, ScaleColorOptions color_options,
                           int lossy_level) {
    const double target = static_cast<double>(job.target_bytes);
    const int attempts = gif_attempt_limit(job.duration_secs);
    JobProgress bar(job.progress);
    KeptFile kept(job.output_file);
    std::optional<double> best;  // the largest fitting encode, kept aside
    Samples samples(ffmpeg, job, color_options);
    GifFitSteps steps;
    steps.lossy_level = lossy_level;
    steps.sample = [&](GifSettings s) -> Result<std::optional<double>> {
        if (job.cancel.cancelled()) return fail("export cancelled");
        return samples.bytes(s, bar, attempts);
    };
    steps.prepare = [&](GifSettings s) { return samples.prepare(s, attempts); };
    // Keeps the output aside when it is the largest fitting file so far.
    auto landed = [&](double size) -> Result<> {
        if (size > target || (best && size <= *best)) return {};
        MB_TRY_VOID(kept.keep());
        best = size;
        return {};
    };
    // The last full encode as FFmpeg wrote it, while that encode is over target.
    std::string over_exact;
    KeptFrames frames(job.scratch_dir / "gif-frames.nut");
    // Where an encode that keeps its frames decodes the recording in stretches side by side, found
    // once: about a stretch for every kCoresPerStretch cores.
    std::optional<std::vector<double>> stretch_starts;
    const auto stretches = [&]() -> const std::vector<double>& {
        if (!stretch_starts) {
            const unsigned count = std::thread::hardware_concurrency() / kCoresPerStretch;
            stretch_starts = count > 1 && gif_may_decode_in_stretches(job)
                                 ? gif_stretch_starts(job, samples.key_frames(), count)
                                 : std::vector<double>{};
        }
        return *stretch_starts;
    };
    steps.encode = [&](GifSettings s, int k, int total) -> Result<double> {
        if (job.cancel.cancelled()) return fail("export cancelled");
        over_exact.clear();
        const ProgressSpan span = bar.take(kAttemptShare);
        const GifSettings exact{s.width, s.fps, 0};
        const GifFramesUse use = frames.prepare(job, exact);
        const bool reads_kept = use.in || use.out;
        const unsigned most = job.duration_secs > kUseRunsLongest    ? 1u
                              : job.duration_secs > kUseRunsShortest ? kUseRuns
                                                                     : kUseRunsShort;
        const unsigned runs = std::clamp(std::thread::hardware_concurrency(), 1u, most);
        GifPassRun run{
            k,   total, color_options, span, reads_kept ? PaletteStage::OwnPass : palette_stage_for(job, s),
            runs};
        if (use.out) run.stretch_starts = stretches();
        MB_TRY_VOID(run_gif_pass(ffmpeg, job, exact, run, use));
        frames.made(exact, use);
        auto size = size_of(job.output_file);
        if (!size) return fail("gif output is empty");
        if (s.lossy > 0 || *size > target) {
            std::string encoded = MB_TRY(context(read_regular_file(job.output_file), "reading the gif"));
            if (s.lossy > 0) {
                const auto rewritten = MB_TRY(rewritten_at(encoded, s.lossy, job.cancel));
                MB_TRY_VOID(write_gif(job.output_file, rewritten.bytes));
                size = static_cast<double>(rewritten.bytes.size());
            }
            if (*size > target) over_exact = std::move(encoded);
        }
        log::encode()->info("gif pass finished attempt={} bytes={} width={} fps={} lossy={}", k, *size,
                            s.width, s.fps, s.lossy);
        MB_TRY_VOID(landed(*size));
        bar.end_run(static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(total), span);
        return *size;
    };
    steps.squeeze = [&](GifSettings s, double bytes) -> Result<std::optional<GifSqueeze>> {
        std::optional<GifSqueeze> none;
        if (over_exact.empty()) return none;
        std::vector<std::uint8_t> fitting;  // the rewrite at the level found
        // The levels the search asks for first are rewritten side by side, and those it may ask
        // for next as well while each has a core and their files stay within kSqueezeAheadBytes:
        // on 15 cores, twelve rewrites of a 1 MB GIF side by side took 0.15 s, as one alone, and
        // the search then ends in one round instead of two.
        std::vector<std::pair<int, std::future<Result<GifRewrite>>>> ahead;
        const std::size_t room = std::min<std::size_t>(
            std::thread::hardware_concurrency(),
            static_cast<std::size_t>(kSqueezeAheadBytes / static_cast<double>(over_exact.size())));
        const auto start_ahead = [&](const std::vector<int>& first, const std::vector<int>& then) {
            const auto start = [&](int level) {
                if (std::any_of(ahead.begin(), ahead.end(), [&](auto& a) { return a.first == level; }))
                    return;
                ahead.emplace_back(level, std::async(std::launch::async, [&, level] {
                                       return rewritten_at(over_exact, level, job.cancel);
                                   }));
            };
            for (const int level : first) start(level);
            for (const int level : then)
                if (ahead.size() < room) start(level);
        };
        const auto bytes_at = [&](int level) -> Result<double> {
            const auto started = std::find_if(ahead.begin(), ahead.end(),
                                              [&](auto& a) { return a.first == level && a.second.valid(); });
            auto rewritten = MB_TRY(started != ahead.end() ? started->second.get()
                                                           : rewritten_at(over_exact, level, job.cancel));
            const auto n = static_cast<double>(rewritten.bytes.size());
            // The lowest level that fits so far is the one the search ends with.
            if (n <= target) fitting = std::move(rewritten.bytes);
            return n;
        };
        auto searched = squeeze_gif_level(s.lossy, bytes, target, bytes_at, start_ahead);
        for (auto& [level, rewrite] : ahead)
            if (rewrite.valid()) rewrite.wait();
        const auto found = MB_TRY(std::move(searched));
        over_exact.clear();
        if (!found) return none;
        MB_TRY_VOID(write_gif(job.output_file, fitting));
        MB_TRY_VOID(landed(found->bytes));
        return found;
    };
    const GifOutcome outcome = MB_TRY(plan_gif_fit(job, steps));
    if (best) {
        MB_TRY_VOID(kept.restore());
        log::encode()->info("gif encode done on attempt {}: {} bytes (target {})", outcome.attempts,
                            static_cast<std::uint64_t>(*best), job.target_bytes);
    } else {
        log::encode()->warn(
            "gif encode: could not meet target size after {} attempts. Final: {} bytes (target: {})",
            outcome.attempts, static_cast<std::uint64_t>(size_of(job.output_file).value_or(0)),
            job.target_bytes);
    }
    bar.finish(static_cast<std::uint8_t>(outcome.attempts), static_cast<std::uint8_t>(attempts));
    return outcome;
}

}  // namespace marbloft
