// A screen rectangle in physical pixels of the virtual desktop, or inside a clip in pixels
// of the recorded video.
#pragma once

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>

namespace marbloft {

struct CaptureRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const CaptureRect&, const CaptureRect&) = default;
};

// The size of a picture in pixels.
struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// The part of `r` inside a picture of `size` (whose top-left corner is 0, 0); width and height 0
// when none.
inline CaptureRect clipped_to(const CaptureRect& r, Size size) {
    const std::int64_t left = std::max<std::int64_t>(r.x, 0), top = std::max<std::int64_t>(r.y, 0);
    const std::int64_t right = std::min<std::int64_t>(std::int64_t{r.x} + r.width, size.width);
    const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{r.y} + r.height, size.height);
    if (left >= right || top >= bottom) return {};
    return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
            static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)};
}

}  // namespace marbloft
