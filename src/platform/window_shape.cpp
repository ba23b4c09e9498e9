/*
 * Intersects each part with the window's own rectangle and keeps what is left, in the order given
 * and without merging overlaps.
 */
#include "platform/window_shape.hpp"

#include <algorithm>

namespace marbloft {

std::optional<std::vector<WindowRect>> shape_rectangles(const std::vector<WindowRect>& parts,
                                                        std::int32_t width, std::int32_t height) {
    if (parts.empty()) return std::nullopt;
    std::vector<WindowRect> kept;
    for (const WindowRect& p : parts) {
        // In a 100 x 80 window {-10, 20, 50, 200} becomes {0, 20, 50, 80}, while {120, 0, 150, 10}
        // becomes {120, 0, 100, 10}, which is inverted and dropped.
        const WindowRect clipped{std::max(p.left, 0), std::max(p.top, 0), std::min(p.right, width),
                                 std::min(p.bottom, height)};
        if (clipped.left < clipped.right && clipped.top < clipped.bottom) kept.push_back(clipped);
    }
    return kept;
}

}  // namespace marbloft
