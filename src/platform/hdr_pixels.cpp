/*
 * Turns linear half-float pixels into opaque 8-bit BGRA rows. Decoding, tone mapping, BT.709
 * encoding and rounding run once for each possible half, when the first row is converted; from
 * then on a row costs only table lookups. A separate check reads a monitor's colour space to tell
 * whether it shows HDR.
 */
#include "platform/hdr_pixels.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace marbloft::hdr {

namespace {

double filmic(double x) {
    constexpr double a = 0.15, b = 0.50, c = 0.10, d = 0.20, e = 0.02, f = 0.30;
    return (x * (a * x + c * b) + d * e) / (x * (a * x + b) + d * f) - e / f;
}

// Every half's byte: a frame is converted by looking its channels up, 65536 entries computed
// once instead of a curve and a power per channel of every pixel.
const std::array<std::uint8_t, 65536>& byte_of_half() {
    // The first caller fills the table; threads arriving meanwhile wait for it, as the language
    // guarantees for a local static.
    static const auto table = [] {
        auto t = std::make_unique<std::array<std::uint8_t, 65536>>();
        for (std::uint32_t h = 0; h < 65536; ++h)
            (*t)[h] = hdr_channel_to_byte(half_to_float(static_cast<std::uint16_t>(h)));
        return t;
    }();
    return *table;
}

}  // namespace

// A normal value is (1024 + fraction) * 2^(exponent - 25), the 25 being the bias of 15 plus 10
// fraction bits: 0x3C00 has exponent 15 and fraction 0, so 1024 * 2^-10 = 1.0.
float half_to_float(std::uint16_t half) {
    const bool negative = (half & 0x8000) != 0;
    const int exponent = (half >> 10) & 0x1F;
    const int fraction = half & 0x3FF;
    float value;
    if (exponent == 0)
        value = std::ldexp(static_cast<float>(fraction), -24);  // zero and subnormals
    else if (exponent == 31)
        value = fraction ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
    else
        value = std::ldexp(static_cast<float>(fraction | 0x400), exponent - 25);
    return negative ? -value : value;
}

double bt709_encode(double linear) {
    const double c = std::clamp(linear, 0.0, 1.0);
    return c < 0.018 ? 4.5 * c : 1.099 * std::pow(c, 0.45) - 0.099;
}

double tone_map(double linear) {
    static const double white_scale = 1.0 / filmic(4.0);
    // Written as a negated comparison so that NaN gives 0 too.
    if (!(linear > 0)) return 0;
    // The formula would compute infinity over infinity, which is NaN; the limit is about 1.8 after
    // scaling and encodes to 255.
    if (std::isinf(linear)) return (1.0 - 0.02 / 0.30) * white_scale;  // the curve's limit
    return filmic(linear) * white_scale;
}

// SDR white, 1.0, tone-maps to about 0.427, encodes to about 0.650 and becomes 166, leaving the
// steps above it for highlights.
std::uint8_t hdr_channel_to_byte(double linear) {
    if (std::isnan(linear)) return 0;
    return static_cast<std::uint8_t>(std::lround(bt709_encode(tone_map(linear)) * 255.0));
}

// Reads 4 * width halves and writes 4 * width bytes; the source alpha is ignored.
void hdr_row_to_bgra(const std::uint16_t* rgba_halves, std::size_t width, std::uint8_t* bgra) {
    const auto& table = byte_of_half();
    for (std::size_t x = 0; x < width; ++x, rgba_halves += 4, bgra += 4) {
        bgra[0] = table[rgba_halves[2]];
        bgra[1] = table[rgba_halves[1]];
        bgra[2] = table[rgba_halves[0]];
        bgra[3] = 255;
    }
}

bool output_is_hdr(std::string_view device, std::span<const OutputColour> outputs) {
    constexpr int full_pq_bt2020 = 12;    // DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020
    constexpr int studio_pq_bt2020 = 14;  // DXGI_COLOR_SPACE_RGB_STUDIO_G2084_NONE_P2020
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (const auto& output : outputs) {
        // The sizes must be compared first, because std::equal reads device.size() characters from
        // the output's name without checking its end.
        if (output.device.size() != device.size() ||
            !std::equal(device.begin(), device.end(), output.device.begin(),
                        [&](char a, char b) { return lower(a) == lower(b); }))
            continue;
        return output.colour_space == full_pq_bt2020 || output.colour_space == studio_pq_bt2020;
    }
    return true;
}

}  // namespace marbloft::hdr
