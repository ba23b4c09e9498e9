#include "encode/gif_export.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>

#include "core/files.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "encode/gif_fit.hpp"
#include "encode/gif_rewrite.hpp"
#include "encode/gif_write.hpp"
#include "ffmpeg/ffmpeg_runner.hpp"
#include "platform/files.hpp"

namespace marbloft {

// The estimate for a given cost in bytes per pixel per frame.
GifSettings estimate_for_cost(double cf, std::uint64_t target, double duration, std::uint32_t fps,
                              GifBudgetMode mode, std::uint32_t source_width, std::uint32_t source_height);

namespace {

constexpr double kMinWidth = 120, kMaxWidth = 1280;
constexpr double kSampleSecs = 2;
constexpr double kCalibrateAboveSecs = 4;
// Clips up to this long are encoded whole for an estimate (about as long as a sample of a longer
// clip takes at export sizes).
constexpr double kWholeClipEstimateSecs = 10;
constexpr double kCalibrationAccept = 0.85;
constexpr double kMinShrink = 0.6, kMaxShrink = 0.9;
constexpr double kBalancedFloor = 0.1;
// A measured encode far under its target (below this share) is worth growing; growth aims at
// this share of the target so that one more encode rarely overshoots.
constexpr double kGrowBelow = 0.7;
constexpr double kGrowAim = 0.85;
// Each full encode fills this share of what is left of the progress bar: most exports end after
// the first or second, and the bar fills when the job ends.
constexpr double kAttemptShare = 0.8;
// Above this many bytes of frames waiting for their palette, the palette gets a pass of its own.
constexpr double kHeldFramesLimit = 160.0 * 1024 * 1024;
// The palette pass's share of a two-pass encode's progress.
constexpr double kPalettePassShare = 0.4;
// A use pass runs in parts only where each gets at least this many frames: a run of its own costs
// FFmpeg's start, about 0.05 s (45 frames of 1080p scaled to 592 px took 0.42 s in one run, 0.20 s
// in four).
constexpr std::size_t kUseRunFrames = 8;
// A palette pass that keeps its frames decodes the recording in up to kMostStretches stretches side
// by side, each at least kStretchLeastSecs long, for clips up to kStretchLongestSecs: FFmpeg
// decodes and scales on one core (beyond the decoder's own threads), and the palette is built from
// the frames kept. On a 45 s 1080p desktop, three stretches with four decoder threads each made
// the frames at 3 fps and 352 px in 0.69 s where one run took 1.19 s with the palette, and at
// 30 fps and 208 px in 1.09 s where one run took 2.4 s; they held 342 MB resident where one run
// held 221 MB (253 MB counting shared pages once), and with as many threads as cores, 578 MB.
constexpr std::size_t kMostStretches = 3;
constexpr double kStretchLeastSecs = 4;
constexpr double kStretchLongestSecs = 300;
constexpr unsigned kStretchDecoderThreads = 4;

// Bytes per pixel per frame of a GIF of `bytes` at `s` over `secs`.
double measured_cost(double bytes, GifSettings s, double a, double secs) {
    double h = std::max(std::round(s.width / a), 1.0);
    return bytes / (h * s.width * std::max(secs * s.fps, 1.0));
}

// Settings predicted from a measured cost, never smaller than `current`.
GifSettings grown(const EncodeJob& job, GifSettings current, double cost, std::uint32_t src_w,
                  std::uint32_t src_h) {
    GifSettings next = estimate_for_cost(cost / kGrowAim, job.target_bytes, job.duration_secs, job.fps,
                                         job.budget_mode, src_w, src_h);
    next.width = std::max(next.width, current.width);
    next.fps = std::max(next.fps, current.fps);
    return next;
}

// Round half away from zero, then clamp into an unsigned 32-bit value.
std::uint32_t to_u32(double v) {
    v = std::round(v);
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

double aspect(std::uint32_t w, std::uint32_t h) {
    return h == 0 ? 16.0 / 9.0 : static_cast<double>(w) / static_cast<double>(h);
}

GifSettings model_estimate(const EncodeJob& job) {
    const auto [w, h] = job_picture(job);
    return estimate_gif_settings(job.target_bytes, job.duration_secs, job.fps, job.colors, job.budget_mode, w,
                                 h);
}

double budget_width(std::uint64_t target, double duration, std::uint32_t fps, double cf, double a) {
    double frames = std::max(duration * fps, 1.0);
    return std::clamp(std::sqrt(a * static_cast<double>(target) / (frames * cf)), kMinWidth, kMaxWidth);
}

Result<> gif_pass(const std::filesystem::path& ffmpeg, const EncodeJob& job, GifSettings s, int attempt,
                  int total, ScaleColorOptions color_options, std::optional<ProgressSpan> span) {
    return run_gif_pass(ffmpeg, job, s, {attempt, total, color_options, span, PaletteStage::SameGraph});
}

// One more encode at settings grown from the measured cost of the first. The first file is kept
// aside and comes back when the larger one does not fit.
Result<> try_growing(const std::filesystem::path& ffmpeg, const EncodeJob& job, GifOutcome& outcome,
                     double cost, std::uint32_t src_w, std::uint32_t src_h, int attempts,
                     ScaleColorOptions color_options, JobProgress& bar) {
    GifSettings next = grown(job, outcome.settings, cost, src_w, src_h);
    if (next == outcome.settings) return {};
    std::filesystem::path kept = job.output_file;
    kept += ".fit";
    std::error_code ec;
    std::filesystem::rename(job.output_file, kept, ec);
    if (ec) return {};
    log::encode()->info("gif grow: first attempt used under {}% of the target, trying {}x @ {}fps",
                        static_cast<int>(kGrowBelow * 100), next.width, next.fps);
    auto pass =
        gif_pass(ffmpeg, job, next, outcome.attempts + 1, attempts, color_options, bar.take(kAttemptShare));
    std::error_code size_ec;
    auto size = std::filesystem::file_size(job.output_file, size_ec);
    if (pass && !size_ec && size > 0 && size <= job.target_bytes) {
        outcome = {next, outcome.attempts + 1};
        std::filesystem::remove(kept, ec);
        log::encode()->info("gif encode done on attempt {}: {} bytes (target {})", outcome.attempts, size,
                            job.target_bytes);
        return {};
    }
    std::filesystem::rename(kept, job.output_file, ec);
    if (!pass && job.cancel.cancelled()) return fail(pass.error());
    ++outcome.attempts;
    return {};
}

std::int64_t ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
        .count();
}

std::optional<std::uint64_t> size_of(const std::filesystem::path& p) {
    std::error_code ec;
    auto size = std::filesystem::file_size(p, ec);
    if (ec) return std::nullopt;
    return size;
}

// Rewrites the job's output file in place at a lossy level; the file stays as encoded on an error.
Result<> lossy_rewrite(const EncodeJob& job, int lossy) {
    if (lossy <= 0) return {};
    GifRewriteOptions options;
    options.lossy = lossy;
    auto rewritten = rewrite_gif(job.output_file, job.output_file, options, job.cancel);
    if (job.cancel.cancelled()) return fail("export cancelled");
    if (!rewritten) return fail(rewritten.error().context("gif lossy rewrite"));
    return {};
}

// The middle `seconds` of the job, without click highlights and removed ranges.
EncodeJob middle_sample(const EncodeJob& job, double seconds) {
    const double length = std::min(job.duration_secs, seconds);
    double start = std::max((job.duration_secs - length) * 0.5, 0.0);
    if (job.trim_start_secs && *job.trim_start_secs > 0.001) start += *job.trim_start_secs;
    EncodeJob sample = job;
    sample.trim_start_secs = start;
    sample.trim_end_secs = start + length;
    sample.clicks.clear();
    sample.removed_ranges.clear();
    sample.duration_secs = length;
    return sample;
}

// Encodes `sample` (a part of a job `clip_secs` long, see middle_sample and gif_sample_job) at `s`
// into `file` and returns what the encode cost in bytes per pixel per frame, and what its rewrite
// at each of `lossy_levels` cost; none when no sample came out.
std::optional<GifCost> sample_cost(const std::filesystem::path& ffmpeg, EncodeJob sample, double clip_secs,
                                   GifSettings s, double a, const std::filesystem::path& file,
                                   ScaleColorOptions color_options, int total,
                                   std::optional<ProgressSpan> span,
                                   const std::vector<int>& lossy_levels = {}) {
    sample.output_file = file;
    const double length = sample.duration_secs;
    std::optional<GifCost> cost;
    if (gif_pass(ffmpeg, sample, s, 1, total, color_options, span)) {
        // Read once, for its frames, and rewritten in memory at each level.
        if (auto encoded = read_regular_file(file); encoded && !encoded->empty()) {
            // As the export counts its samples: a frame in full once, where the clip starts.
            const double share = gif_sample_share(*encoded, gif_sample_window_secs(sample), s.fps, clip_secs);
            const auto cost_of = [&](std::size_t bytes) {
                return measured_cost(static_cast<double>(bytes), s, a, length) * share;
            };
            cost = GifCost{cost_of(encoded->size()), {}};
            for (const int level : lossy_levels) {
                GifRewriteOptions options;
                options.lossy = level;
                const auto made = rewrite_gif(std::string_view(*encoded), options, sample.cancel);
                cost->lossy.push_back(made && !made->bytes.empty() ? cost_of(made->bytes.size()) : 0);
            }
        }
    }
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return cost;
}

// The settings a measured cost suggests in place of `initial`: smaller when the content is denser
// than the model assumed, larger when it is far cheaper (screen content often is), so the file
// uses the size it is given.
GifSettings corrected(const EncodeJob& job, GifSettings initial, double cost, double cf, std::uint32_t src_w,
                      std::uint32_t src_h) {
    const double q = cf / (0.7 * cost + 0.06);
    if (q < kCalibrationAccept)
        return apply_gif_shrink(job.budget_mode, gif_mode_factor(job.budget_mode, std::min(q, 1.0)), initial);
    if (cost < cf * kGrowBelow) return grown(job, initial, cost, src_w, src_h);
    return initial;
}

bool calibrated(const EncodeJob& job) {
    return job.duration_secs > kCalibrateAboveSecs && job.removed_ranges.empty();
}

// Corrects the estimate by a sample of the clip (see sample_cost and corrected).
GifSettings calibrate(const std::filesystem::path& ffmpeg, const EncodeJob& job, GifSettings initial,
                      double a, double cf, ScaleColorOptions color_options, std::uint32_t src_w,
                      std::uint32_t src_h, int total, ProgressSpan span) {
    auto cost = sample_cost(ffmpeg, middle_sample(job, kSampleSecs), job.duration_secs, initial, a,
                            job.scratch_dir / "gif-calib-sample.gif", color_options, total, span);
    if (!cost) return initial;
    GifSettings result = corrected(job, initial, cost->exact, cf, src_w, src_h);
    if (result != initial)
        log::encode()->info("gif calibration: sample suggested {}x @ {}fps (initial was {}x @ {}fps)",
                            result.width, result.fps, initial.width, initial.fps);
    return result;
}

// What to try after an encode of `size` bytes at `s` missed the target: `next` equals `s` when
// nothing is left to give up; `factor` is the shrink used.
struct Retry {
    GifSettings next;
    double factor = 0;
    bool worsened = false;  // no closer to the target than the encode before
};

Retry after_miss(const EncodeJob& job, GifSettings s, double size, std::optional<double> previous) {
    const double target = static_cast<double>(job.target_bytes);
    const double r = target / size;
    Retry retry;
    retry.factor = std::clamp(gif_mode_factor(job.budget_mode, r), kMinShrink, kMaxShrink);
    if (previous && (size >= *previous || std::abs(target - size) > std::abs(target - *previous))) {
        retry.worsened = true;
        retry.factor = kMinShrink;
    }
    retry.next = apply_gif_shrink(job.budget_mode, retry.factor, s);
    if (retry.next == s) {
        const GifBudgetMode fallback = job.budget_mode == GifBudgetMode::Resolution
                                           ? GifBudgetMode::Framerate
                                           : GifBudgetMode::Resolution;
        const double r2 = job.budget_mode == GifBudgetMode::Resolution ? std::sqrt(r) : r;
        retry.next = apply_gif_shrink(fallback, std::clamp(r2, kMinShrink, kMaxShrink), s);
    }
    return retry;
}

}  // namespace

double gif_color_factor(std::uint16_t colors) {
    return 0.2 * std::clamp(std::sqrt(colors / 256.0), 0.15, 1.0);
}

GifSettings estimate_gif_settings(std::uint64_t target, double duration, std::uint32_t fps,
                                  std::uint16_t colors, GifBudgetMode mode, std::uint32_t source_width,
                                  std::uint32_t source_height) {
    return estimate_for_cost(gif_color_factor(colors), target, duration, fps, mode, source_width,
                             source_height);
}

GifSettings estimate_for_cost(double cf, std::uint64_t target, double duration, std::uint32_t fps,
                              GifBudgetMode mode, std::uint32_t source_width, std::uint32_t source_height) {
    const double a = aspect(source_width, source_height);
    const double w = source_width;
    switch (mode) {
        case GifBudgetMode::Balanced: {
            double wt = budget_width(target, duration, fps, cf, a);
            double s = wt < w ? std::max(std::sqrt(wt / w), kBalancedFloor) : 1.0;
            std::uint32_t half = std::max<std::uint32_t>(to_u32(w * s) / 2, 60);
            std::uint32_t rate = std::min(std::max<std::uint32_t>(to_u32(fps * s), 1), fps);
            return {2 * half, rate};
        }
        case GifBudgetMode::Resolution: {
            std::uint32_t width = 2 * to_u32(std::clamp(std::min(w, kMaxWidth), kMinWidth, kMaxWidth) / 2);
            double h = std::round(width / a);
            double frames = std::floor(static_cast<double>(target) / (h * width * cf));
            double per_sec = std::max(std::max(frames, 1.0) / duration, 1.0);
            std::uint32_t rate = std::max<std::uint32_t>(std::min(to_u32(per_sec), fps), 1);
            return {width, rate};
        }
        case GifBudgetMode::Framerate: {
            std::uint32_t width = to_u32(budget_width(target, duration, fps, cf, a)) & ~1u;
            return {width, fps};
        }
    }
    return {};
}

GifSettings apply_gif_shrink(GifBudgetMode mode, double factor, GifSettings s) {
    auto shrink_width = [&] {
        s.width = 2 * std::clamp<std::uint32_t>(to_u32(s.width * factor) / 2, 60, 640);
    };
    auto shrink_fps = [&] {
        std::uint32_t n = to_u32(s.fps * factor);
        s.fps = n == 0 ? 1 : std::min(n, std::max<std::uint32_t>(s.fps - 1, 1));
    };
    if (mode != GifBudgetMode::Resolution) shrink_width();
    if (mode != GifBudgetMode::Framerate) shrink_fps();
    return s;
}

double gif_mode_factor(GifBudgetMode mode, double r) {
    switch (mode) {
        case GifBudgetMode::Framerate:
            return std::sqrt(r);
        case GifBudgetMode::Resolution:
            return r;
        case GifBudgetMode::Balanced:
            break;
    }
    return std::clamp(0.5 * r + 0.5 * std::sqrt(r), 0.1, 1.0);
}

int gif_attempt_limit(double duration) {
    return static_cast<int>(std::clamp(std::ceil(duration / 5.0) + 4.0, 5.0, 12.0));
}

namespace {

// The start of a GIF pass's arguments: its clip as the first input.
std::vector<std::string> clip_input_args(const EncodeJob& job) {
    std::vector<std::string> args{"-y", "-hide_banner"};
    if (job.decoder_threads) args.insert(args.end(), {"-threads", number_text(*job.decoder_threads)});
    args.insert(args.end(), {"-i", path_text(job.clip_file)});
    return args;
}

std::vector<std::string> joined(std::vector<std::string> head, std::initializer_list<std::string> tail) {
    head.insert(head.end(), tail);
    return head;
}

}  // namespace

std::vector<std::string> gif_pass_args(const EncodeJob& job, const std::string& graph) {
    return joined(clip_input_args(job), {"-filter_complex", graph, "-loop", "0", "-abort_on", "empty_output",
                                         "-f", "gif", path_text(job.output_file)});
}

std::vector<std::string> gif_palette_pass_args(const EncodeJob& job, const std::string& frames,
                                               const std::filesystem::path& palette) {
    return joined(clip_input_args(job),
                  {"-filter_complex", frames + "," + gif_palettegen_filter(job), "-frames:v", "1",
                   "-abort_on", "empty_output", "-f", "image2", path_text(palette)});
}

std::vector<std::string> gif_use_pass_args(const EncodeJob& job, const std::string& frames,
                                           const std::filesystem::path& palette) {
    return joined(clip_input_args(job),
                  {"-threads", "1", "-i", path_text(palette), "-filter_complex",
                   "[0:v]" + frames + "[f];[f][1:v]" + gif_paletteuse_filter(job), "-loop", "0", "-abort_on",
                   "empty_output", "-f", "gif", path_text(job.output_file)});
}

PaletteStage palette_stage_for(const EncodeJob& job, GifSettings s) {
    const auto [w, h] = job_picture(job);
    const double height = std::round(s.width / aspect(w, h));
    // The one-graph encode holds every frame, as 24-bit pixels at GIF size, until the palette is
    // ready.
    const double held = 3.0 * s.width * height * std::max(job.duration_secs * s.fps, 1.0);
    return held > kHeldFramesLimit ? PaletteStage::OwnPass : PaletteStage::SameGraph;
}

namespace {

// The GIF files of the parts of a use pass, joined into `out`.
Result<> join_gif_parts(const std::vector<std::filesystem::path>& files, const std::filesystem::path& out) {
    gif::RunJoin join;
    for (const auto& file : files) {
        const std::string part = MB_TRY(context(read_regular_file(file), "reading a part of the gif"));
        MB_TRY_VOID(context(join.add(gif::bytes_of(part)), "joining the parts of the gif"));
    }
    const auto joined = MB_TRY(join.finish());
    return context(
        atomic_replace(out, std::string_view(reinterpret_cast<const char*>(joined.data()), joined.size())),
        "writing the gif");
}

// Arguments that also write the frames labelled [k] of a graph to `file`, as raw pictures in
// NUT (which keeps their size, format and times).
std::vector<std::string> frames_output_args(const std::filesystem::path& file) {
    return {"-map", "[k]", "-c:v", "rawvideo", "-f", "nut", path_text(file)};
}

// The pass that uses `palette` on the kept `frames`, in run.use_runs parts side by side where
// there are frames enough: FFmpeg dithers and codes a GIF on one core, which at 30 fps took 1.5 s
// of a 4 s encode of 45 s of 1080p at 208 px, and 0.8 s in two parts. A part after the first
// starts a frame early, so that its first frame is coded against the one before it as in a single
// run; the parts join into the same file byte for byte. Where they cannot be made or joined, one
// run makes the file.
Result<> run_use_pass(const std::filesystem::path& ffmpeg, const EncodeJob& job, const GifFrames& frames,
                      GifSettings s, const std::filesystem::path& palette, const GifPassRun& run,
                      RunMeasure measure) {
    const auto attempt = static_cast<std::uint8_t>(run.attempt);
    const auto total = static_cast<std::uint8_t>(run.total);
    const auto sink = run.span ? job.progress : std::nullopt;
    EncodeJob input = job;
    input.clip_file = frames.file;
    const auto count = static_cast<std::size_t>(std::max(std::round(job.duration_secs * s.fps), 0.0));
    const auto parts = std::min<std::size_t>(run.use_runs, count / kUseRunFrames);
    if (parts > 1) {
        std::vector<std::filesystem::path> files;
        std::vector<std::future<Result<>>> runs;
        for (std::size_t i = 0; i < parts; ++i) {
            const std::size_t from = count * i / parts, to = count * (i + 1) / parts;
            std::string stretch = fmt::format("trim=start_frame={}", i > 0 ? from - 1 : 0);
            // The last part runs to the end, however many frames the rate filter gives.
            if (i + 1 < parts) stretch += fmt::format(":end_frame={}", to);
            EncodeJob part = input;
            part.output_file = job.scratch_dir / fmt::format("gif-part-{}.gif", i);
            part.decoder_threads = 1;
            files.push_back(part.output_file);
            RunMeasure part_measure = measure;
            part_measure.duration_secs = job.duration_secs / static_cast<double>(parts);
            part_measure.frames = static_cast<double>(to - from);
            runs.push_back(std::async(
                std::launch::async,
                [&, i, part_measure,
                 args = gif_use_pass_args(part, gif_reread_chain(job, frames, s, stretch), palette)] {
                    return run_ffmpeg_with_progress({ffmpeg, args}, "gif encode", attempt, total,
                                                    part_measure, i == 0 ? sink : std::nullopt, job.cancel);
                }));
        }
        Result<> made;
        for (auto& r : runs)
            if (auto one = r.get(); !one && made) made = std::move(one);
        if (made) made = join_gif_parts(files, job.output_file);
        std::error_code ignored;
        for (const auto& f : files) std::filesystem::remove(f, ignored);
        if (made || job.cancel.cancelled()) return made;
        log::encode()->warn("gif encode in parts: {}; encoding in one run", made.error().to_string());
    }
    return run_ffmpeg_with_progress(
        {ffmpeg, gif_use_pass_args(input, gif_reread_chain(job, frames, s), palette)}, "gif encode", attempt,
        total, measure, sink, job.cancel);
}

// The palette pass that keeps its frames, with the recording decoded in stretches side by side
// (run.stretch_starts), each into a file of its own, and the palette then built from their frames
// read in turn through a list at `keep`. The frames are those of one run: each stretch keeps the
// recording's times (the rate's grid is the same) and ends at the key frame that starts the next,
// the frame rate filter rounding that time alike in both; read through the list they are numbered
// again (gif_reread_chain), as one run numbers them.
Result<> run_palette_pass_in_stretches(const std::filesystem::path& ffmpeg, const EncodeJob& job,
                                       const std::string& frames, const std::filesystem::path& palette,
                                       const std::filesystem::path& keep, GifSettings s,
                                       const GifPassRun& run, const RunMeasure& measure) {
    const auto attempt = static_cast<std::uint8_t>(run.attempt);
    const auto total = static_cast<std::uint8_t>(run.total);
    const auto& starts = run.stretch_starts;
    const auto files = gif_stretch_files(keep);
    if (starts.size() < 2 || starts.size() > files.size()) return fail("no stretches to decode");
    std::string list = "ffconcat version 1.0\n";
    std::vector<std::future<Result<>>> runs;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const bool last = k + 1 == starts.size();
        std::vector<std::string> args{"-y",       "-hide_banner",
                                      "-threads", number_text(kStretchDecoderThreads),
                                      "-copyts",  "-start_at_zero"};
        if (k > 0)
            args.insert(args.end(), {"-noaccurate_seek", "-ss", number_text(starts[k] + kGifKeySeekPast)});
        const std::string end = last ? "" : fmt::format("trim=end={},", number_text(starts[k + 1]));
        args.insert(args.end(), {"-i", path_text(job.clip_file), "-filter_complex", end + frames + "[k]",
                                 "-abort_on", "empty_output"});
        const auto out = frames_output_args(files[k]);
        args.insert(args.end(), out.begin(), out.end());
        list += fmt::format("file '{}'\n", path_text(files[k].filename()));
        // The first stretch's times run from the clip's start: it shows the progress.
        RunMeasure part = measure;
        part.duration_secs = (last ? job.duration_secs : starts[k + 1]) - starts[k];
        part.frames = 0;
        const auto sink = k == 0 && run.span ? job.progress : std::nullopt;
        runs.push_back(std::async(std::launch::async, [&, part, sink, args = std::move(args)] {
            return run_ffmpeg_with_progress({ffmpeg, args}, "gif encode", attempt, total, part, sink,
                                            job.cancel);
        }));
    }
    Result<> made;
    for (auto& r : runs)
        if (auto one = r.get(); !one && made) made = std::move(one);
    if (made) made = context(atomic_replace(keep, list), "writing the frames list");
    // The palette from the kept frames, as a later encode reading them makes its own.
    const GifFrames kept{keep, s.width, s.fps};
    EncodeJob from_kept = job;
    from_kept.clip_file = keep;
    from_kept.decoder_threads.reset();
    if (made)
        made = run_ffmpeg_with_progress(
            {ffmpeg, gif_palette_pass_args(from_kept, gif_reread_chain(job, kept, s), palette)},
            "gif palette", attempt, total, {}, std::nullopt, job.cancel);
    if (!made) remove_gif_kept_frames(keep);
    return made;
}

// The FFmpeg part of a GIF pass: one graph, or a palette pass and a pass that uses it.
Result<> run_gif_encoder(const std::filesystem::path& ffmpeg, const EncodeJob& job, GifSettings s,
                         const GifPassRun& run, const GifFramesUse& kept) {
    const auto attempt = static_cast<std::uint8_t>(run.attempt);
    const auto total = static_cast<std::uint8_t>(run.total);
    const ProgressSpan whole = run.span.value_or(ProgressSpan{});
    const RunMeasure measure{job.duration_secs, job.duration_secs * s.fps, whole};
    const auto sink = run.span ? job.progress : std::nullopt;
    EncodeJob input = job;
    std::string frames;
    if (kept.in) {
        input.clip_file = kept.in->file;
        frames = gif_reread_chain(job, *kept.in, s);
    } else {
        frames = gif_frames_chain(job, s.width, s.fps, run.color_options);
    }
    const auto* keep = kept.in ? nullptr : (kept.out ? &*kept.out : nullptr);
    const std::string palettegen = gif_palettegen_filter(job);
    const std::string paletteuse = gif_paletteuse_filter(job);
    if (run.palette == PaletteStage::SameGraph) {
        log::encode()->info("gif encode: fps={} scale={} colors={} lossy={} filter={}{}", s.fps, s.width,
                            job.colors, s.lossy, frames, kept.in ? " (kept frames)" : "");
        if (!keep) {
            const std::string graph =
                fmt::format("{},split[s0][s1];[s0]{}[p];[s1][p]{}", frames, palettegen, paletteuse);
            return run_ffmpeg_with_progress({ffmpeg, gif_pass_args(input, graph)}, "gif encode", attempt,
                                            total, measure, sink, job.cancel);
        }
        const std::string graph =
            fmt::format("{},split=3[s0][s1][k];[s0]{}[p];[s1][p]{}[g]", frames, palettegen, paletteuse);
        std::vector<std::string> args =
            joined(clip_input_args(input), {"-filter_complex", graph, "-abort_on", "empty_output", "-map",
                                            "[g]", "-loop", "0", "-f", "gif", path_text(job.output_file)});
        const auto out = frames_output_args(*keep);
        args.insert(args.end(), out.begin(), out.end());
        auto made =
            run_ffmpeg_with_progress({ffmpeg, args}, "gif encode", attempt, total, measure, sink, job.cancel);
        if (!made) {
            std::error_code ignored;
            std::filesystem::remove(*keep, ignored);
        }
        return made;
    }
    log::encode()->info("gif encode: fps={} scale={} colors={} lossy={} filter={} palette={}{}", s.fps,
                        s.width, job.colors, s.lossy, frames, palettegen, kept.in ? " (kept frames)" : "");
    const std::filesystem::path palette = job.scratch_dir / "gif-palette.png";
    // Reading and scaling the frames costs about the same in both passes; the palette pass skips
    // the dithering and the GIF writer.
    const double split = whole.at(kPalettePassShare);
    RunMeasure first = measure;
    first.span = {whole.from, split};
    RunMeasure second = measure;
    second.span = {split, whole.to};
    Result<> made;
    if (keep) {
        // The palette pass keeps the frames it makes; the second pass reads them as they are.
        bool palette_made = false;
        if (run.stretch_starts.size() > 1) {
            made = run_palette_pass_in_stretches(ffmpeg, input, frames, palette, *keep, s, run, first);
            if (!made && job.cancel.cancelled()) return made;
            if (!made)
                log::encode()->warn("gif palette pass in stretches: {}; decoding in one run",
                                    made.error().to_string());
            palette_made = static_cast<bool>(made);
        }
        if (!palette_made) {
            std::vector<std::string> args = joined(
                clip_input_args(input),
                {"-filter_complex", fmt::format("{},split[s0][k];[s0]{}[p]", frames, palettegen), "-abort_on",
                 "empty_output", "-map", "[p]", "-frames:v", "1", "-f", "image2", path_text(palette)});
            const auto out = frames_output_args(*keep);
            args.insert(args.end(), out.begin(), out.end());
            made = run_ffmpeg_with_progress({ffmpeg, args}, "gif encode", attempt, total, first, sink,
                                            job.cancel);
        }
        if (made) made = run_use_pass(ffmpeg, job, {*keep, s.width, s.fps}, s, palette, run, second);
        if (!made) remove_gif_kept_frames(*keep);
    } else {
        // Both passes read the kept frames (the use pass in parts) or the recording.
        made = run_ffmpeg_with_progress({ffmpeg, gif_palette_pass_args(input, frames, palette)}, "gif encode",
                                        attempt, total, first, sink, job.cancel);
        if (made && kept.in) {
            made = run_use_pass(ffmpeg, job, *kept.in, s, palette, run, second);
        } else if (made) {
            made = run_ffmpeg_with_progress({ffmpeg, gif_use_pass_args(input, frames, palette)}, "gif encode",
                                            attempt, total, second, sink, job.cancel);
        }
    }
    std::error_code ignored;
    std::filesystem::remove(palette, ignored);
    return made;
}

}  // namespace

std::string gif_reread_chain(const EncodeJob& job, const GifFrames& frames, GifSettings s,
                             std::string_view stretch) {
    // Numbered at their rate as the pass that made them numbered them: frames joined from stretches
    // come through their list with times of their own.
    std::string chain = fmt::format("settb=expr=1/{0},setpts=N,", number_text(frames.fps));
    if (s.fps < frames.fps) chain += "fps=" + number_text(s.fps) + ",";
    if (!stretch.empty()) chain += std::string(stretch) + ",";
    // The kept frames are already converted: a narrower picture only needs scaling.
    if (s.width < frames.width) chain += fmt::format("scale={}:-1:flags=lanczos,", number_text(s.width));
    return chain + (job.color_key ? "format=rgba" : "format=rgb24");
}

bool gif_may_decode_in_stretches(const EncodeJob& job) {
    return !job.trim_start_secs && !job.trim_end_secs && job.removed_ranges.empty() &&
           job.duration_secs >= 2 * kStretchLeastSecs && job.duration_secs <= kStretchLongestSecs;
}

std::vector<double> gif_stretch_starts(const EncodeJob& job, const std::vector<double>& key_frames,
                                       unsigned count) {
    std::vector<double> starts;
    const double secs = job.duration_secs;
    if (!gif_may_decode_in_stretches(job) || key_frames.empty() || std::abs(key_frames.front()) > 1e-6)
        return starts;
    count = std::min<unsigned>(count, kMostStretches);
    starts.push_back(0);
    for (unsigned i = 1; i < count; ++i) {
        const double wanted = secs * i / count;
        std::optional<double> nearest;
        for (const double key : key_frames)
            if (key >= starts.back() + kStretchLeastSecs && key <= secs - kStretchLeastSecs &&
                (!nearest || std::abs(key - wanted) < std::abs(*nearest - wanted)))
                nearest = key;
        if (nearest) starts.push_back(*nearest);
    }
    if (starts.size() < 2) starts.clear();
    return starts;
}

void remove_gif_kept_frames(const std::filesystem::path& kept) {
    std::error_code ignored;
    std::filesystem::remove(kept, ignored);
    for (const auto& f : gif_stretch_files(kept)) std::filesystem::remove(f, ignored);
}

std::vector<std::filesystem::path> gif_stretch_files(const std::filesystem::path& kept) {
    std::vector<std::filesystem::path> files;
    for (std::size_t k = 0; k < kMostStretches; ++k)
        files.push_back(kept.parent_path() / fmt::format("{}-{}.nut", path_text(kept.stem()), k));
    return files;
}

Result<> run_gif_pass(const std::filesystem::path& ffmpeg, const EncodeJob& job, GifSettings s,
                      const GifPassRun& run, const GifFramesUse& frames) {
    MB_TRY_VOID(run_gif_encoder(ffmpeg, job, s, run, frames));
    return lossy_rewrite(job, s.lossy);
}

Result<GifOutcome> encode_gif(const std::filesystem::path& ffmpeg, const EncodeJob& job,
                              ScaleColorOptions color_options, GifPath path) {
    if (path == GifPath::Default) return fit_gif(ffmpeg, job, color_options);
    const auto [src_w, src_h] = job_picture(job);
    const double a = aspect(src_w, src_h);
    const double cf = gif_color_factor(job.colors);
    const double target = static_cast<double>(job.target_bytes);
    const int attempts = gif_attempt_limit(job.duration_secs);
    const auto total = static_cast<std::uint8_t>(attempts);
    JobProgress bar(job.progress);

    GifSettings s = model_estimate(job);
    if (calibrated(job)) {
        // The sample costs its share of the first full encode at the same settings.
        const double sample = std::min(job.duration_secs, kSampleSecs);
        s = calibrate(ffmpeg, job, s, a, cf, color_options, src_w, src_h, attempts,
                      bar.take(sample / (sample + job.duration_secs)));
    }

    std::optional<double> previous;
    GifOutcome outcome;
    for (int k = 1; k <= attempts; ++k) {
        if (job.cancel.cancelled()) return fail("export cancelled");
        auto start = std::chrono::steady_clock::now();
        const ProgressSpan span = bar.take(kAttemptShare);
        MB_TRY_VOID(gif_pass(ffmpeg, job, s, k, attempts, color_options, span));
        outcome = {s, k};
        log::encode()->info("gif pass finished attempt={} elapsed_ms={}", k, ms_since(start));

        auto measured = size_of(job.output_file);
        if (!measured || *measured == 0) return fail("gif output is empty");
        const double size = static_cast<double>(*measured);
        if (size <= target) {
            log::encode()->info("gif encode done on attempt {}: {} bytes (target {})", k, *measured,
                                job.target_bytes);
            if (k == 1 && k < attempts && size < target * kGrowBelow) {
                bar.end_run(1, total, span);
                MB_TRY_VOID(try_growing(ffmpeg, job, outcome, measured_cost(size, s, a, job.duration_secs),
                                        src_w, src_h, attempts, color_options, bar));
            }
            bar.finish(static_cast<std::uint8_t>(outcome.attempts), total);
            return outcome;
        }
        const Retry retry = after_miss(job, s, size, previous);
        if (retry.worsened)
            log::encode()->info("gif encode: retry trend worsened. prev={}B, now={}B. using stronger shrink.",
                                static_cast<std::uint64_t>(*previous), *measured);
        previous = size;
        if (retry.next == s) break;
        bar.end_run(static_cast<std::uint8_t>(k), total, span);
        s = retry.next;
        log::encode()->info(
            "gif retry {}: was {} bytes (target {}), adjusting to {}x @ {}fps (factor={:.2f})", k, *measured,
            job.target_bytes, s.width, s.fps, retry.factor);
    }
    if (auto final_size = size_of(job.output_file); final_size && *final_size > job.target_bytes)
        log::encode()->warn(
            "gif encode: could not meet target size after {} attempts. Final: {} bytes (target: {})",
            attempts, *final_size, job.target_bytes);
    bar.finish(static_cast<std::uint8_t>(outcome.attempts), total);
    return outcome;
}

Result<GifCost> measure_gif_cost(const std::filesystem::path& ffmpeg, const EncodeJob& job,
                                 GifSettings settings, const std::vector<int>& lossy_levels, GifCostOf of,
                                 ScaleColorOptions color_options, const std::filesystem::path& sample_file) {
    const auto [src_w, src_h] = job_picture(job);
    // Whether the export grows or shrinks after an encode turns on that encode's size, and the
    // middle seconds can be ten percent off the whole clip.
    // The export's samples are the windows of gif_sample_job.
    const bool whole = of == GifCostOf::FullEncode && job.duration_secs <= kWholeClipEstimateSecs;
    const EncodeJob sample = of == GifCostOf::CalibrationSample
                                 ? gif_sample_job(job)
                                 : middle_sample(job, whole ? job.duration_secs : kSampleSecs);
    settings.lossy = 0;
    auto cost = sample_cost(ffmpeg, sample, job.duration_secs, settings, aspect(src_w, src_h), sample_file,
                            color_options, 1, std::nullopt, lossy_levels);
    if (!cost) return fail("could not encode a sample of the clip");
    for (const double lossy : cost->lossy)
        if (lossy <= 0) return fail("could not rewrite a sample of the clip");
    return *cost;
}

Result<GifSettings> predicted_outcome(const EncodeJob& job, const GifCostAt& cost_at) {
    const auto [src_w, src_h] = job_picture(job);
    const double a = aspect(src_w, src_h);
    auto bytes_at = [&](GifSettings at, double cost) {
        return cost * std::max(std::round(at.width / a), 1.0) * at.width *
               std::max(job.duration_secs * at.fps, 1.0);
    };
    GifFitSteps steps;
    steps.sample = [&](GifSettings at) -> Result<std::optional<double>> {
        return bytes_at(at, MB_TRY(cost_at(at, GifCostOf::CalibrationSample)));
    };
    steps.encode = [&](GifSettings at, int, int) -> Result<double> {
        return bytes_at(at, MB_TRY(cost_at(at, GifCostOf::FullEncode)));
    };
    // The export rewrites an encode over target at higher lossy levels instead of encoding again
    // (squeeze_gif_level): expected to land where the highest of them fits, measured.
    steps.squeeze = [&](GifSettings at, double bytes) -> Result<std::optional<GifSqueeze>> {
        const double target = static_cast<double>(job.target_bytes);
        if (bytes > kGifSqueezeOver * target || at.lossy >= kGifSqueezeLevel)
            return std::optional<GifSqueeze>{};
        GifSettings top = at;
        top.lossy = kGifSqueezeLevel;
        if (bytes_at(top, MB_TRY(cost_at(top, GifCostOf::FullEncode))) > target)
            return std::optional<GifSqueeze>{};
        return GifSqueeze{kGifSqueezeLevel, target};
    };
    return MB_TRY(plan_gif_fit(job, steps)).settings;
}

}  // namespace marbloft
