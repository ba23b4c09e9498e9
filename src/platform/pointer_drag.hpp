// A window moved or resized by the program itself while a button is held, where the desktop
// does not do it (a Wayland layer surface): the rectangle for each pointer position.
#pragma once

#include <optional>
#include <string_view>

#include "platform/window_shell.hpp"

namespace marbloft {

// The edges a drag moves; all four when the whole window moves.
struct DragEdges {
    bool left = false;
    bool top = false;
    bool right = false;
    bool bottom = false;
    bool moves() const { return left && top && right && bottom; }
    friend bool operator==(const DragEdges&, const DragEdges&) = default;
};

// The whole window.
inline constexpr DragEdges kMoveDrag{true, true, true, true};

// The edges of a resize direction as the pages name it ("North", "SouthEast", ...).
std::optional<DragEdges> resize_edges(std::string_view direction);

struct PointerDrag {
    WindowRect start;
    // Where the button went down, in the same coordinates as `start`.
    std::int32_t press_x = 0;
    std::int32_t press_y = 0;
    DragEdges edges = kMoveDrag;
    std::int32_t min_width = 1;
    std::int32_t min_height = 1;
};

// The window's rectangle with the pointer at (x, y): the dragged edges follow the pointer by
// its distance from the press; a resize stops at the minimum size, holding the opposite edge.
WindowRect dragged_rect(const PointerDrag& drag, std::int32_t x, std::int32_t y);

}  // namespace marbloft
