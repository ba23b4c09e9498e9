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

// Extra room asked of a repeated encode, below the share that missed.
constexpr double kRetryMargin = 0.97;
constexpr int kMaxRetries = 3;
// An encode this far over its target was held up by the picture, not by its rate: the encoder's
// smallest output for that picture is over the budget. Two-pass encodes that can reach their rate
// stay within 1.15 times it.
constexpr double kFloorMiss = 1.25;
// A repeated encode whose size followed its rate less than this (the exponent of size over rate)
// had also reached the picture's smallest output.
constexpr double kFollowsRate = 0.3;
// A smaller picture aims at this share of the target. The smallest output grows slower than the
// area (a smaller picture has more detail per pixel): its area is scaled by the wanted share of
// the size to this power.
constexpr double kShrinkGoal = 0.85;
constexpr double kAreaPerSize = 1.25;
// The encode takes this share of the bar the analysis pass leaves; a repeated encode the same
// share of the rest.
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
    // Measured on a 45 s 1080p desktop clip on two cores: VP9's analysis pass takes a third of the
    // job (next to its encode at speed 4), x264's a little under half.
    if (video_encoder == "libvpx-vp9") return 0.33;
    if (video_encoder == "libx264") return 0.45;
    return 0;
}

bool encoder_takes_pass_statistics(std::string_view video_encoder) {
    // FFmpeg passes "-pass" and the statistics file to libx264 and libvpx only; libx265 and
    // libsvtav1 write an empty statistics file and encode the whole clip in pass 1 for nothing.
    return video_encoder == "libx264" || video_encoder == "libvpx-vp9";
}

std::vector<std::string> encoder_speed_args(std::string_view video_encoder) {
    // libvpx's defaults (speed 1, one row of blocks per thread) took 2.8 to 8 times as long as one
    // plain encode of a 1080p screen clip. Speed 4 with row threads keeps SSIM within 0.005 of them
    // where the rate is within reach.
    if (video_encoder == "libvpx-vp9") return {"-deadline", "good", "-cpu-used", "4", "-row-mt", "1"};
    // x265 at its "fast" preset took 0.69 of the time of its default ("medium") on a 1080p desktop
    // clip at 1.7 Mbit/s with SSIM 0.9915 against 0.9907; where the picture has to shrink, the two
    // encodes then cost less than one plain encode at the default.
    if (video_encoder == "libx265") return {"-preset", "fast"};
    return {};
}

Size shrunk_picture(Size picture, double area_share) {
    if (!(area_share < 1) || picture.width == 0 || picture.height == 0) return picture;
    const double scale = std::sqrt(std::max(area_share, 0.0));
    const double half_width = std::max(std::round(picture.width * scale * 0.5), 1.0);
    const std::uint32_t width = 2 * static_cast<std::uint32_t>(half_width);
    const double half_height =
        std::max(std::round(static_cast<double>(picture.height) * width / picture.width * 0.5), 1.0);
    return {width, 2 * static_cast<std::uint32_t>(half_height)};
}

std::vector<std::string> video_pass_args(const EncodeJob& job, int pass, std::uint64_t rate_kbps,
                                         const std::string& video_encoder, const std::string& audio_encoder,
                                         const std::string& container, const std::string& pass_log,
                                         std::optional<Size> scaled) {
    std::vector<std::string> a{"-y", "-hide_banner", "-i", path_text(job.clip_file)};
    if (job.trim_start_secs && *job.trim_start_secs > 0.001)
        a.insert(a.end(), {"-ss", number_text(*job.trim_start_secs)});
    if (job.trim_end_secs) a.insert(a.end(), {"-to", number_text(*job.trim_end_secs)});
    std::string chain = video_filter_chain(job.clicks, job.video_width, job.video_height, job.crop, job.fps);
    if (scaled) chain += fmt::format(",scale={}:{}", scaled->width, scaled->height);
    a.insert(a.end(), {"-vf", std::move(chain)});
    a.insert(a.end(), {"-c:v", video_encoder, "-b:v", fmt::format("{}k", rate_kbps)});
    for (auto& option : encoder_speed_args(video_encoder)) a.push_back(std::move(option));
    if (pass != 0) a.insert(a.end(), {"-pass", std::to_string(pass), "-passlogfile", pass_log});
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

    const bool two_pass = encoder_takes_pass_statistics(video_encoder);
    const std::uint8_t passes = two_pass ? 2 : 1;
    const std::string encode_label = two_pass ? "pass 2" : "encode";
    JobProgress bar(job.progress);
    const double frames = job.duration_secs * job.fps;
    const Size picture = job_picture(job);
    std::optional<Size> scaled;
    auto args = [&](int pass, std::uint64_t kbps) {
        return video_pass_args(job, pass, kbps, video_encoder, audio_encoder, container, pass_log, scaled);
    };
    auto analyse = [&]() -> Result<> {
        if (!two_pass) return {};
        const auto start = std::chrono::steady_clock::now();
        const ProgressSpan span = bar.take(analysis_pass_share(video_encoder));
        MB_TRY_VOID(run_ffmpeg_with_progress({ffmpeg, args(1, rate)}, "pass 1", 1, 2,
                                             {job.duration_secs, frames, span}, bar.sink(), job.cancel));
        log::encode()->info("ffmpeg pass 1 finished elapsed_ms={}", ms_since(start));
        bar.end_run(1, 2, span);
        return {};
    };
    auto encode = [&](std::uint64_t kbps) -> Result<> {
        const auto start = std::chrono::steady_clock::now();
        MB_TRY_VOID(run_ffmpeg_with_progress({ffmpeg, args(two_pass ? 2 : 0, kbps)}, encode_label, passes,
                                             passes, {job.duration_secs, frames, bar.take(kEncodeRunShare)},
                                             bar.sink(), job.cancel));
        log::encode()->info("ffmpeg {} finished elapsed_ms={}", encode_label, ms_since(start));
        return {};
    };
    MB_TRY_VOID(analyse());
    MB_TRY_VOID(encode(rate));

    // Encoders overshoot their rate on dense content (and containers add their own bytes). A file
    // over the user's limit defeats the point of the export, so the encode runs again at a lower
    // rate; the analysis pass's statistics still apply. The first retry scales the rate by the
    // miss, later ones follow the size-to-rate slope the last two encodes measured. Where the
    // encoder could not come down to its rate at all, only a smaller picture fits: both passes run
    // again at the budget's rate on a picture shrunk by the miss.
    std::uint64_t last_rate = rate;
    double area_share = 1;
    std::optional<std::pair<double, double>> earlier;  // (rate, size) of the encode before
    for (int retry = 0; retry < kMaxRetries; ++retry) {
        std::error_code size_ec;
        const auto size = std::filesystem::file_size(job.output_file, size_ec);
        if (size_ec || size <= job.target_bytes) break;
        const double miss = static_cast<double>(size) / static_cast<double>(job.target_bytes);
        std::optional<double> slope;
        if (earlier)
            slope = std::log(earlier->second / static_cast<double>(size)) /
                    std::log(earlier->first / static_cast<double>(last_rate));
        if (miss > kFloorMiss || (slope && !(*slope > kFollowsRate))) {
            area_share *= std::pow(kShrinkGoal / miss, kAreaPerSize);
            const Size smaller = shrunk_picture(picture, area_share);
            if (smaller == scaled.value_or(picture)) break;
            log::encode()->info("ffmpeg {} far over target: {} bytes (target {}), encoding again at {}x{}",
                                encode_label, size, job.target_bytes, smaller.width, smaller.height);
            scaled = smaller;
            earlier.reset();
            last_rate = rate;
            MB_TRY_VOID(analyse());
            MB_TRY_VOID(encode(rate));
            continue;
        }
        const double exponent = slope && std::isfinite(*slope) ? 1.0 / *slope : 1.0;
        const double next = static_cast<double>(last_rate) * std::pow(kRetryMargin / miss, exponent);
        const auto lower = std::max<std::uint64_t>(static_cast<std::uint64_t>(next), kMinVideoKbps);
        if (lower >= last_rate) break;
        log::encode()->info("ffmpeg {} over target: {} bytes (target {}), encoding again at {}k",
                            encode_label, size, job.target_bytes, lower);
        earlier = {static_cast<double>(last_rate), static_cast<double>(size)};
        MB_TRY_VOID(encode(lower));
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
    bar.finish(passes, passes);
    return {};
}

}  // namespace marbloft
