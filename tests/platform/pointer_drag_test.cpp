#include "platform/pointer_drag.hpp"

#include <gtest/gtest.h>

namespace marbloft {
namespace {

TEST(PointerDrag, EdgesFollowThePointerAndStopAtTheMinimumSize) {
    const WindowRect start{100, 50, 500, 350};
    struct Case {
        const char* direction;  // nullptr: the whole window
        std::int32_t x, y;
        WindowRect want;
    };
    const Case cases[] = {
        {nullptr, 130, 70, {130, 70, 530, 370}},    // pressed at (100, 50): moved by (30, 20)
        {nullptr, -400, -300, {-400, -300, 0, 0}},  // onto another monitor to the left
        {"East", 160, 999, {100, 50, 560, 350}},    // only the right edge, only horizontally
        {"South", 999, 10, {100, 50, 500, 310}},    // up by 40
        {"NorthWest", 60, 80, {60, 80, 500, 350}},  // left edge out, top edge in
        {"SouthEast", 130, 70, {100, 50, 530, 370}},
        {"West", 900, 0, {400, 50, 500, 350}},    // the minimum width holds the right edge
        {"North", 0, 900, {100, 270, 500, 350}},  // the minimum height holds the bottom edge
        {"NorthEast", -900, -900, {100, -900, 200, 350}},
    };
    for (const auto& c : cases) {
        PointerDrag d{start, 100, 50, kMoveDrag, 100, 80};
        if (c.direction) d.edges = resize_edges(c.direction).value();
        EXPECT_EQ(dragged_rect(d, c.x, c.y), c.want) << (c.direction ? c.direction : "move");
    }
    EXPECT_FALSE(resize_edges("Up"));
    EXPECT_FALSE(resize_edges(""));
}

}  // namespace
}  // namespace marbloft
