// Dimensions and frame timing of a rendered file, read from FFmpeg's frame checksum output
// without decoding the video.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/error.hpp"
#include "state/output_preview.hpp"

namespace marbloft {

Result<OutputDetails> inspect_output(const std::filesystem::path& ffmpeg, const std::filesystem::path& file);

// Reads the framecrc text of stream 0: its "#dimensions 0: " and "#tb 0: " header lines and
// the presentation time and duration of every frame record.
Result<OutputDetails> parse_framecrc(std::string_view framecrc);

}  // namespace marbloft
