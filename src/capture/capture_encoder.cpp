/*
 * Turns capture settings into a frame rate and an FFmpeg command line, keeping no state between
 * calls. The rate from refresh_or_fallback is what pipe_rate expects, and the text from
 * capture_filter_chain goes into capture_encoder_args, which appends the codec and colour options
 * after it.
 */
#include "capture/capture_encoder.hpp"

#include <cmath>

#include "core/files.hpp"
#include "core/log.hpp"

namespace marbloft {

// A cap only lowers the rate: at 60 Hz a cap of 30 gives 30 fps and a 1/30 s interval, while 144
// gives 60 and no interval. A cap of 0 counts as 1, which keeps the division defined.
PipeRate pipe_rate(std::uint32_t refresh_hz, bool fps_limited, std::uint32_t fps_cap) {
    if (!fps_limited) return {refresh_hz, std::nullopt};
    const std::uint32_t fps = std::min(fps_cap == 0 ? 1 : fps_cap, refresh_hz);
    if (fps < refresh_hz) return {fps, 1.0 / fps};
    return {fps, std::nullopt};
}

std::uint32_t refresh_or_fallback(double reported_hz) {
    // The negated test also catches NaN. From 0.5 up, lround gives at least 1, so the result is
    // never 0.
    if (!(reported_hz >= 0.5) || reported_hz > 10000) {
        log::capture()->info("monitor reported 0 Hz refresh, using fallback");
        return 60;
    }
    return static_cast<std::uint32_t>(std::lround(reported_hz));
}

std::string capture_filter_chain(const std::optional<CaptureRect>& region, Size output) {
    std::string chain;
    // The crop comes first because the region is in source pixels, before scaling.
    if (region) chain = fmt::format("crop={}:{}:{}:{},", region->width, region->height, region->x, region->y);
    return chain + fmt::format("scale={}:{}", output.width, output.height);
}

std::vector<std::string> capture_codec_args() {
    return {"-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency"};
}

std::vector<std::string> capture_color_args() {
    return {"-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709"};
}

std::vector<std::string> capture_encoder_args(const std::string& filter_chain,
                                              const std::filesystem::path& segment) {
    std::vector<std::string> args = {
        "-y", "-hide_banner", "-loglevel", "error",          "-f",     "matroska", "-i",
        "-",  "-fps_mode",    "vfr",       "-enc_time_base", "1/1000", "-vf",      filter_chain};
    for (auto& a : capture_codec_args()) args.push_back(std::move(a));
    for (auto& a : capture_color_args()) args.push_back(std::move(a));
    for (const char* a : {"-pix_fmt", "yuv420p", "-movflags", "+faststart"}) args.emplace_back(a);
    args.push_back(path_text(segment));
    return args;
}

bool within_recording_limit(std::uint32_t width, std::uint32_t height) {
    // Widened before multiplying, as 65536 x 65536 would wrap to 0 in 32 bits.
    const std::uint64_t pixels = std::uint64_t{width} * height;
    return pixels <= 0xFFFFFFFFull && pixels < (std::uint64_t{1} << 30);
}

}  // namespace marbloft
