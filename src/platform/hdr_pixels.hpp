// Pictures of an HDR desktop made fit for an 8-bit video: linear scRGB values (1.0 is SDR white,
// brighter parts above it) in 16-bit floats, brought down to 8-bit B, G, R, A with a filmic curve
// and the BT.709 transfer function. Also which outputs of the system show HDR.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace marbloft::hdr {

// The value of an IEEE 754 half-precision float (16 bits: sign, 5 exponent bits, 10 of fraction).
float half_to_float(std::uint16_t half);

// The BT.709 transfer function of a linear value, clamped to 0..1 first.
double bt709_encode(double linear);

// The filmic curve (A 0.15, B 0.50, C 0.10, D 0.20, E 0.02, F 0.30) scaled so that 4.0 (four
// times SDR white) becomes 1.0; negative values count as 0.
double tone_map(double linear);

// The 8-bit value of one HDR channel: tone-mapped, BT.709-encoded, rounded to the nearest step;
// values above the white point saturate, negative ones and NaN give 0.
std::uint8_t hdr_channel_to_byte(double linear);

// One row of `width` pixels of R, G, B, A halves (as the GPU stores a 16-bit float texture) as
// B, G, R, A bytes, every pixel opaque.
void hdr_row_to_bgra(const std::uint16_t* rgba_halves, std::size_t width, std::uint8_t* bgra);

// A monitor output as the graphics system describes it.
struct OutputColour {
    // The output's device name ("\\.\DISPLAY1").
    std::string device;
    // Its colour space, as the DXGI_COLOR_SPACE_TYPE number.
    int colour_space = 0;
};

// Whether the monitor with `device` shows HDR (its output uses the BT.2020 primaries with the
// PQ curve, full or studio range). The first output of the same name counts (ASCII letters of
// either case, same length). When none matches it is taken as HDR: tone-mapping an SDR picture
// only darkens it, while an HDR picture read as SDR loses everything brighter than SDR white.
bool output_is_hdr(std::string_view device, std::span<const OutputColour> outputs);

}  // namespace marbloft::hdr
