// The part of a window that a shape keeps, as the rectangles a window region is built from.
#pragma once

#include <optional>
#include <vector>

#include "platform/window_shell.hpp"

namespace marbloft {

// `parts` (relative to the window's top-left corner) clipped to a window of `width` x `height`,
// with empty and inverted rectangles left out. nullopt when no parts are asked for: the whole
// window is given back. An empty list when none of the parts lies in the window: nothing of it
// stays (never the whole window).
std::optional<std::vector<WindowRect>> shape_rectangles(const std::vector<WindowRect>& parts,
                                                        std::int32_t width, std::int32_t height);

}  // namespace marbloft
