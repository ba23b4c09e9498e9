// A screen rectangle in physical pixels of the virtual desktop, or inside a clip in pixels
// of the recorded video.
#pragma once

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

}  // namespace marbloft
