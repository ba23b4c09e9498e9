// Dimensions and frame timing of a rendered file, read from FFmpeg's frame checksum output
// without decoding the video.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "state/output_preview.hpp"

namespace marbloft {

Result<OutputDetails> inspect_output(const std::filesystem::path& ffmpeg, const std::filesystem::path& file);

// Reads the framecrc text of stream 0: its "#dimensions 0: " and "#tb 0: " header lines and
// the presentation time and duration of every frame record.
Result<OutputDetails> parse_framecrc(std::string_view framecrc);

// The presentation times in seconds, ascending, of the first video stream's key frames (read from
// its packets, without decoding).
Result<std::vector<double>> key_frame_times(const std::filesystem::path& ffmpeg,
                                            const std::filesystem::path& file);

// The presentation times in seconds, ascending, of the frame records of stream 0 in framecrc text.
Result<std::vector<double>> parse_framecrc_times(std::string_view framecrc);

}  // namespace marbloft
