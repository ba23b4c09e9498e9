/*
 * Computes a dragged window's rectangle by plain arithmetic. Each result starts from the rectangle
 * at the press, not from the previous result, so clamping does not build up over a drag.
 */
#include "platform/pointer_drag.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace marbloft {

std::optional<DragEdges> resize_edges(std::string_view direction) {
    // The flags are in the order left, top, right, bottom. Names must match exactly, including
    // case.
    static constexpr std::array<std::pair<std::string_view, DragEdges>, 8> kDirections{{
        {"North", {false, true, false, false}},
        {"South", {false, false, false, true}},
        {"East", {false, false, true, false}},
        {"West", {true, false, false, false}},
        {"NorthEast", {false, true, true, false}},
        {"NorthWest", {true, true, false, false}},
        {"SouthEast", {false, false, true, true}},
        {"SouthWest", {true, false, false, true}},
    }};
    for (const auto& [name, edges] : kDirections)
        if (name == direction) return edges;
    return std::nullopt;
}

WindowRect dragged_rect(const PointerDrag& drag, std::int32_t x, std::int32_t y) {
    // The difference of two 32-bit positions may not fit in 32 bits.
    const std::int64_t dx = std::int64_t{x} - drag.press_x;
    const std::int64_t dy = std::int64_t{y} - drag.press_y;
    const WindowRect& s = drag.start;
    const auto clamp32 = [](std::int64_t v) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
    };
    if (drag.edges.moves())
        return {clamp32(s.left + dx), clamp32(s.top + dy), clamp32(s.right + dx), clamp32(s.bottom + dy)};
    // At least 1, so a zero or negative minimum cannot let the edges meet or cross.
    const std::int64_t min_w = std::max(1, drag.min_width), min_h = std::max(1, drag.min_height);
    WindowRect r = s;
    // With left 100, right 500, a minimum of 200 and dx 350, min(450, 300) puts left at 300, and
    // the width stays 200.
    if (drag.edges.left) r.left = clamp32(std::min<std::int64_t>(s.left + dx, std::int64_t{s.right} - min_w));
    if (drag.edges.right)
        r.right = clamp32(std::max<std::int64_t>(s.right + dx, std::int64_t{s.left} + min_w));
    if (drag.edges.top) r.top = clamp32(std::min<std::int64_t>(s.top + dy, std::int64_t{s.bottom} - min_h));
    if (drag.edges.bottom)
        r.bottom = clamp32(std::max<std::int64_t>(s.bottom + dy, std::int64_t{s.top} + min_h));
    return r;
}

}  // namespace marbloft
