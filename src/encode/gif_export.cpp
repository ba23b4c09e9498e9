#include "encode/gif_export.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "core/files.hpp"
#include "core/log.hpp"
#include "ffmpeg/ffmpeg_runner.hpp"

namespace marbloft {

// The estimate for a given cost in bytes per pixel per frame.
GifSettings estimate_for_cost(double cf, std::uint64_t target, double duration, std::uint32_t fps,
                              GifBudgetMode mode, std::uint32_t source_width, std::uint32_t source_height);

namespace {

constexpr double kMinWidth = 120, kMaxWidth = 1280;
constexpr double kSampleSecs = 2;
constexpr double kCalibrateAboveSecs = 4;
constexpr double kCalibrationAccept = 0.85;
constexpr double kMinShrink = 0.6, kMaxShrink = 0.9;
constexpr double kBalancedFloor = 0.1;
// A measured encode far under its target (below this share) is worth growing; growth aims at
// this share of the target so that one more encode rarely overshoots.
constexpr double kGrowBelow = 0.7;
constexpr double kGrowAim = 0.85;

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

double budget_width(std::uint64_t target, double duration, std::uint32_t fps, double cf, double a) {
    double frames = std::max(duration * fps, 1.0);
    return std::clamp(std::sqrt(a * static_cast<double>(target) / (frames * cf)), kMinWidth, kMaxWidth);
}

Result<> gif_pass(const std::filesystem::path& ffmpeg, const EncodeJob& job, GifSettings s, int attempt,
                  int total, ScaleColorOptions color_options, bool with_progress);

// One more encode at settings grown from the measured cost of the first. The first file is kept
// aside and comes back when the larger one does not fit.
Result<> try_growing(const std::filesystem::path& ffmpeg, const EncodeJob& job, GifOutcome& outcome,
                     double cost, std::uint32_t src_w, std::uint32_t src_h, int attempts,
                     ScaleColorOptions color_options) {
    GifSettings next = grown(job, outcome.settings, cost, src_w, src_h);
    if (next == outcome.settings) return {};
    std::filesystem::path kept = job.output_file;
    kept += ".fit";
    std::error_code ec;
    std::filesystem::rename(job.output_file, kept, ec);
    if (ec) return {};
    log::encode()->info("gif grow: first attempt used under {}% of the target, trying {}x @ {}fps",
                        static_cast<int>(kGrowBelow * 100), next.width, next.fps);
    auto pass = gif_pass(ffmpeg, job, next, outcome.attempts + 1, attempts, color_options, true);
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

Result<> gif_pass(const std::filesystem::path& ffmpeg, const EncodeJob& job, GifSettings s, int attempt,
                  int total, ScaleColorOptions color_options, bool with_progress) {
    std::string graph = gif_filter_graph(job, s.width, s.fps, color_options);
    log::encode()->info("gif encode: fps={} scale={} colors={} filter={}", s.fps, s.width, job.colors, graph);
    return run_ffmpeg_with_progress({ffmpeg, gif_pass_args(job, graph)}, "gif encode",
                                    static_cast<std::uint8_t>(attempt), static_cast<std::uint8_t>(total),
                                    job.duration_secs, with_progress ? job.progress : std::nullopt,
                                    job.cancel);
}

// Encodes the middle seconds of the clip at the estimate and shrinks the estimate when the
// sample comes out denser than the model assumed, or grows it from the measured cost when the
// sample is far cheaper (screen content often is), so the file uses the size it is given.
GifSettings calibrate(const std::filesystem::path& ffmpeg, const EncodeJob& job, GifSettings initial,
                      double a, double cf, ScaleColorOptions color_options, std::uint32_t src_w,
                      std::uint32_t src_h) {
    const double length = std::min(job.duration_secs, kSampleSecs);
    double start = std::max((job.duration_secs - length) * 0.5, 0.0);
    if (job.trim_start_secs && *job.trim_start_secs > 0.001) start += *job.trim_start_secs;

    EncodeJob sample = job;
    sample.trim_start_secs = start;
    sample.trim_end_secs = start + length;
    sample.clicks.clear();
    sample.progress.reset();
    sample.duration_secs = length;
    sample.output_file = job.scratch_dir / "gif-calib-sample.gif";

    GifSettings result = initial;
    if (gif_pass(ffmpeg, sample, initial, 1, 1, color_options, false)) {
        auto bytes = size_of(sample.output_file);
        if (bytes && *bytes > 0) {
            double h = std::round(initial.width / a);
            double b =
                static_cast<double>(*bytes) / (h * initial.width * std::max(length * initial.fps, 1.0));
            double q = cf / (0.7 * b + 0.06);
            if (q < kCalibrationAccept)
                result = apply_gif_shrink(job.budget_mode, gif_mode_factor(job.budget_mode, std::min(q, 1.0)),
                                          initial);
            else if (b < cf * kGrowBelow)
                result = grown(job, initial, b, src_w, src_h);
            if (result != initial) {
                log::encode()->info("gif calibration: sample suggested {}x @ {}fps (initial was {}x @ {}fps)",
                                    result.width, result.fps, initial.width, initial.fps);
            }
        }
    }
    std::error_code ignored;
    std::filesystem::remove(sample.output_file, ignored);
    return result;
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

std::vector<std::string> gif_pass_args(const EncodeJob& job, const std::string& graph) {
    return {"-y",
            "-hide_banner",
            "-i",
            path_text(job.clip_file),
            "-filter_complex",
            graph,
            "-loop",
            "0",
            "-abort_on",
            "empty_output",
            "-f",
            "gif",
            path_text(job.output_file)};
}

Result<GifOutcome> encode_gif(const std::filesystem::path& ffmpeg, const EncodeJob& job,
                              ScaleColorOptions color_options) {
    const std::uint32_t src_w = job.crop ? job.crop->width : job.video_width;
    const std::uint32_t src_h = job.crop ? job.crop->height : job.video_height;
    const double a = aspect(src_w, src_h);
    const double cf = gif_color_factor(job.colors);
    const double target = static_cast<double>(job.target_bytes);

    GifSettings s = estimate_gif_settings(job.target_bytes, job.duration_secs, job.fps, job.colors,
                                          job.budget_mode, src_w, src_h);
    if (job.duration_secs > kCalibrateAboveSecs && job.removed_ranges.empty())
        s = calibrate(ffmpeg, job, s, a, cf, color_options, src_w, src_h);

    const int attempts = gif_attempt_limit(job.duration_secs);
    const GifBudgetMode fallback =
        job.budget_mode == GifBudgetMode::Resolution ? GifBudgetMode::Framerate : GifBudgetMode::Resolution;
    std::optional<double> previous;
    GifOutcome outcome;
    for (int k = 1; k <= attempts; ++k) {
        if (job.cancel.cancelled()) return fail("export cancelled");
        auto start = std::chrono::steady_clock::now();
        MB_TRY_VOID(gif_pass(ffmpeg, job, s, k, attempts, color_options, true));
        outcome = {s, k};
        log::encode()->info("gif pass finished attempt={} elapsed_ms={}", k, ms_since(start));

        auto measured = size_of(job.output_file);
        if (!measured || *measured == 0) return fail("gif output is empty");
        const double size = static_cast<double>(*measured);
        const double r = target / size;
        if (r >= 1) {
            log::encode()->info("gif encode done on attempt {}: {} bytes (target {})", k, *measured,
                                job.target_bytes);
            if (k == 1 && k < attempts && size < target * kGrowBelow)
                MB_TRY_VOID(try_growing(ffmpeg, job, outcome, measured_cost(size, s, a, job.duration_secs),
                                        src_w, src_h, attempts, color_options));
            return outcome;
        }
        double f = std::clamp(gif_mode_factor(job.budget_mode, r), kMinShrink, kMaxShrink);
        if (previous && (size >= *previous || std::abs(target - size) > std::abs(target - *previous))) {
            log::encode()->info("gif encode: retry trend worsened. prev={}B, now={}B. using stronger shrink.",
                                static_cast<std::uint64_t>(*previous), *measured);
            f = kMinShrink;
        }
        previous = size;

        GifSettings next = apply_gif_shrink(job.budget_mode, f, s);
        if (next == s) {
            double r2 = job.budget_mode == GifBudgetMode::Resolution ? std::sqrt(r) : r;
            next = apply_gif_shrink(fallback, std::clamp(r2, kMinShrink, kMaxShrink), s);
            if (next == s) break;
        }
        s = next;
        log::encode()->info(
            "gif retry {}: was {} bytes (target {}), adjusting to {}x @ {}fps (factor={:.2f})", k, *measured,
            job.target_bytes, s.width, s.fps, f);
    }
    if (auto final_size = size_of(job.output_file); final_size && *final_size > job.target_bytes)
        log::encode()->warn(
            "gif encode: could not meet target size after {} attempts. Final: {} bytes (target: {})",
            attempts, *final_size, job.target_bytes);
    return outcome;
}

}  // namespace marbloft
