// The capture encoder: the FFmpeg child that turns the frame stream into a segment's MP4 file,
// and the frame rate the stream declares.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "capture/geometry.hpp"
#include "core/rect.hpp"

namespace marbloft {

struct PipeRate {
    std::uint32_t fps = 60;
    // The shortest time between two frames when the rate is capped below the refresh rate.
    std::optional<double> min_interval_secs;
    friend bool operator==(const PipeRate&, const PipeRate&) = default;
};

// `refresh_hz` is the monitor's rate (already 60 when unknown).
PipeRate pipe_rate(std::uint32_t refresh_hz, bool fps_limited, std::uint32_t fps_cap);

// The monitor's refresh rate in whole Hz, 60 when it is unknown (logged).
std::uint32_t refresh_or_fallback(double reported_hz);

// "crop=W:H:X:Y," (only with a region) followed by "scale=W:H".
std::string capture_filter_chain(const std::optional<CaptureRect>& region, Size output);

// The encoder's arguments: the stream on standard input, libx264 ultrafast into `segment`.
// The codec part of the capture encoder's command line (libx264, fast enough for raw frames).
std::vector<std::string> capture_codec_args();

// The colour tags a recording carries: BT.709 primaries, transfer and matrix.
std::vector<std::string> capture_color_args();

std::vector<std::string> capture_encoder_args(const std::string& filter_chain,
                                              const std::filesystem::path& segment);

// Frames of width x height pixels of 4 bytes are within the recording limit (under 2^30 pixels).
bool within_recording_limit(std::uint32_t width, std::uint32_t height);

}  // namespace marbloft
