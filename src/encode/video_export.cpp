#include "encode/video_export.hpp"

#include <chrono>
#include <cmath>
#include <limits>

#include "core/files.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/text.hpp"
#include "encode/filter_graph.hpp"
#include "ffmpeg/ffmpeg_runner.hpp"
#include "platform/files.hpp"

namespace marbloft {

namespace {

// Extra room asked of the repeated pass 2, below the share that missed.
constexpr double kRetryMargin = 0.97;
constexpr int kMaxRetries = 2;
// A fast encode this far over the target was held up by its effort, not by its rate.
constexpr double kFarMiss = 1.1;
// Pass 2 takes this share of the bar pass 1 leaves; a repeated pass 2 the same share of the rest.
constexpr double kEncodeRunShare = 0.92;

std::int64_t ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
        .count();
}

}  // namespace

Result<std::uint64_t> video_rate_kbps(std::uint64_t target_bytes, double duration_secs, bool keep_audio) {
    double bits = static_cast<double>(target_bytes) * 8.0 * kSizeMargin;
    if (keep_audio) bits -= static_cast<double>(kAudioBitsPerSec) * duration_secs;
    if (bits <= 0)
        return fail("target size too small to fit audio at {}k - increase target or strip audio",
                    kAudioBitsPerSec / 1000);
    double rate = std::round(bits / 1000.0 / duration_secs);
    std::uint64_t kbps = rate >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                                        : static_cast<std::uint64_t>(std::max(rate, 0.0));
    return std::max(kbps, kMinVideoKbps);
}

Result<std::uint64_t> aimed_rate_kbps(std::uint64_t target_bytes, double duration_secs, bool keep_audio,
                                      std::string_view video_encoder) {
    const std::uint64_t budget = MB_TRY(video_rate_kbps(target_bytes, duration_secs, keep_audio));
    // x264's two-pass encodes of screen clips came out at 0.92 to 1.15 times the asked rate
    // (median 1.02; 16 encodes of four clips at 100 to 3000 kbit/s), and every one over the budget
    // cost a whole encode more. Aimed 5 % lower, 13 of the 16 fit at once instead of 11.
    const double aim = video_encoder == "libx264" ? 1 / 1.05 : 1;
    return std::max(static_cast<std::uint64_t>(std::round(static_cast<double>(budget) * aim)), kMinVideoKbps);
}

double analysis_pass_share(std::string_view video_encoder) {
    // Measured on a 640x360 test clip at 500 kbit/s: VP9's analysis pass costs about a tenth of its
    // encode, x264's about two thirds; x265 and SVT-AV1 spend about as long on each pass.
    if (video_encoder == "libvpx-vp9") return 0.1;
    if (video_encoder == "libx264") return 0.4;
    return 0.5;
}

std::vector<std::string> encoder_effort_args(std::string_view video_encoder, EncoderEffort effort) {
    // libvpx's defaults (speed 1, one row of blocks per thread) took 2.8 to 8 times as long as one
    // plain encode of a 1080p screen clip. Speed 4 with row threads keeps SSIM within 0.005 of them
    // where the rate is within reach; it skips the re-encoding of frames that lets the defaults get
    // down to very low rates, so a fast encode that misses far is followed by a careful one.
    if (video_encoder == "libvpx-vp9")
        return effort == EncoderEffort::Fast
                   ? std::vector<std::string>{"-deadline", "good", "-cpu-used", "4", "-row-mt", "1"}
                   : std::vector<std::string>{"-row-mt", "1"};
    return {};
}

std::vector<std::string> video_pass_args(const EncodeJob& job, int pass, std::uint64_t rate_kbps,
                                         const std::string& video_encoder, const std::string& audio_encoder,
                                         const std::string& container, const std::string& pass_log,
                                         EncoderEffort effort) {
    std::vector<std::string> a{"-y", "-hide_banner", "-i", path_text(job.clip_file)};
    if (job.trim_start_secs && *job.trim_start_secs > 0.001)
        a.insert(a.end(), {"-ss", number_text(*job.trim_start_secs)});
    if (job.trim_end_secs) a.insert(a.end(), {"-to", number_text(*job.trim_end_secs)});
    a.insert(a.end(),
             {"-vf", video_filter_chain(job.clicks, job.video_width, job.video_height, job.crop, job.fps)});
    a.insert(a.end(), {"-c:v", video_encoder, "-b:v", fmt::format("{}k", rate_kbps)});
    for (auto& option : encoder_effort_args(video_encoder, effort)) a.push_back(std::move(option));
    a.insert(a.end(), {"-pass", std::to_string(pass), "-passlogfile", pass_log});
    if (pass == 1) {
        a.insert(a.end(), {"-an", "-f", "null", null_device_path()});
        return a;
    }
    if (job.keep_audio)
        a.insert(a.end(), {"-c:a", audio_encoder, "-b:a", fmt::format("{}k", kAudioBitsPerSec / 1000)});
    else
        a.push_back("-an");
    a.insert(a.end(), {"-abort_on", "empty_output_stream", "-f", container, path_text(job.output_file)});
    return a;
}

Result<> encode_video(const std::filesystem::path& ffmpeg, const EncodeJob& job,
                      const std::string& video_encoder, const std::string& audio_encoder,
                      const std::string& container) {
    const std::uint64_t rate =
        MB_TRY(aimed_rate_kbps(job.target_bytes, job.duration_secs, job.keep_audio, video_encoder));
    const std::string pass_log = (job.scratch_dir / "ffmpeg2pass").string();
    if (!is_valid_utf8(pass_log)) return fail("scratch dir contains non-UTF8");

    JobProgress bar(job.progress);
    const double frames = job.duration_secs * job.fps;
    auto start = std::chrono::steady_clock::now();
    const ProgressSpan first = bar.take(analysis_pass_share(video_encoder));
    MB_TRY_VOID(run_ffmpeg_with_progress(
        {ffmpeg, video_pass_args(job, 1, rate, video_encoder, audio_encoder, container, pass_log)}, "pass 1",
        1, 2, {job.duration_secs, frames, first}, bar.sink(), job.cancel));
    log::encode()->info("ffmpeg pass 1 finished elapsed_ms={}", ms_since(start));
    bar.end_run(1, 2, first);

    EncoderEffort effort = EncoderEffort::Fast;
    const bool has_careful_effort = encoder_effort_args(video_encoder, EncoderEffort::Careful) !=
                                    encoder_effort_args(video_encoder, EncoderEffort::Fast);
    auto pass2 = [&](std::uint64_t kbps) -> Result<> {
        auto t = std::chrono::steady_clock::now();
        MB_TRY_VOID(run_ffmpeg_with_progress(
            {ffmpeg,
             video_pass_args(job, 2, kbps, video_encoder, audio_encoder, container, pass_log, effort)},
            "pass 2", 2, 2, {job.duration_secs, frames, bar.take(kEncodeRunShare)}, bar.sink(), job.cancel));
        log::encode()->info("ffmpeg pass 2 finished elapsed_ms={}", ms_since(t));
        return {};
    };
    MB_TRY_VOID(pass2(rate));

    // Encoders overshoot their rate on dense content (and containers add their own bytes). A file
    // over the user's limit defeats the point of the export, so pass 2 runs again (at most twice)
    // at a lower rate; the first pass's statistics still apply. The first retry scales the rate by
    // the miss, the second follows the size-to-rate slope the two encodes measured. A fast encode
    // far over its target is first repeated at the same rate with care.
    std::uint64_t last_rate = rate;
    std::optional<std::pair<double, double>> earlier;  // (rate, size) of the encode before
    for (int retry = 0; retry < kMaxRetries; ++retry) {
        std::error_code size_ec;
        const auto size = std::filesystem::file_size(job.output_file, size_ec);
        if (size_ec || size <= job.target_bytes) break;
        if (effort == EncoderEffort::Fast &&
            static_cast<double>(size) > kFarMiss * static_cast<double>(job.target_bytes) &&
            has_careful_effort) {
            log::encode()->info(
                "ffmpeg pass 2 far over target: {} bytes (target {}), encoding again with care", size,
                job.target_bytes);
            effort = EncoderEffort::Careful;
            earlier.reset();
            MB_TRY_VOID(pass2(last_rate));
            continue;
        }
        const double goal = static_cast<double>(job.target_bytes) * kRetryMargin;
        double exponent = 1.0;
        if (earlier) {
            double slope = std::log(earlier->second / static_cast<double>(size)) /
                           std::log(earlier->first / static_cast<double>(last_rate));
            if (std::isfinite(slope) && slope > 0.05) exponent = 1.0 / slope;
        }
        const double next =
            static_cast<double>(last_rate) * std::pow(goal / static_cast<double>(size), exponent);
        const auto lower = std::max<std::uint64_t>(static_cast<std::uint64_t>(next), kMinVideoKbps);
        if (lower >= last_rate) break;
        log::encode()->info("ffmpeg pass 2 over target: {} bytes (target {}), encoding again at {}k", size,
                            job.target_bytes, lower);
        earlier = {static_cast<double>(last_rate), static_cast<double>(size)};
        MB_TRY_VOID(pass2(lower));
        last_rate = lower;
    }

    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(job.scratch_dir, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (it->path().filename().string().starts_with("ffmpeg2pass")) {
            std::error_code ignored;
            std::filesystem::remove(it->path(), ignored);
        }
    }
    bar.finish(2, 2);
    return {};
}

}  // namespace marbloft
