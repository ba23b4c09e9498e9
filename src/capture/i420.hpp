// Screen pixels to the planar 4:2:0 picture the capture encoder codes: BT.709 coefficients,
// limited range (Y 16..235, U and V 16..240), as the segment's colour tags declare.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/rect.hpp"

namespace marbloft {

// Bytes of a W x H I420 picture: the Y plane, then U and V of ceil(W/2) x ceil(H/2) each, rows
// without padding.
std::size_t i420_bytes(std::uint32_t width, std::uint32_t height);

// Converts B, G, R, X pixels (`stride` bytes from one row to the next; the fourth byte is
// ignored) into `out`, which holds i420_bytes(width, height). Each chroma sample is the mean of
// its 2 x 2 pixels (fewer on an odd last row or column).
void bgra_to_i420(const std::uint8_t* bgra, std::size_t stride, std::uint32_t width, std::uint32_t height,
                  std::uint8_t* out);

// The same for the part `rect` of the picture (clipped to it), widened to whole 2 x 2 chroma
// blocks: wherever it reaches, `out` then holds what a whole conversion would give; the rest of
// `out` is left as it was.
void bgra_to_i420(const std::uint8_t* bgra, std::size_t stride, std::uint32_t width, std::uint32_t height,
                  CaptureRect rect, std::uint8_t* out);

}  // namespace marbloft
