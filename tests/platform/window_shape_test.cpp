// A window's shape as the rectangles of its region.
#include "platform/window_shape.hpp"

#include <gtest/gtest.h>

namespace marbloft {
namespace {

TEST(WindowShape, PartsAreClippedToTheWindowAndEmptyOnesLeftOut) {
    using Rects = std::vector<WindowRect>;
    const struct {
        const char* name;
        Rects parts;
        std::optional<Rects> kept;
    } cases[] = {
        {"no parts: the whole window", {}, std::nullopt},
        {"inside", {{10, 10, 50, 40}}, Rects{{10, 10, 50, 40}}},
        {"over the edges",
         {{-5, -5, 20, 20}, {190, 90, 260, 130}},
         Rects{{0, 0, 20, 20}, {190, 90, 200, 100}}},
        // An inverted rectangle would otherwise be read as its mirror image and keep that part.
        {"inverted and empty parts", {{50, 50, 10, 60}, {5, 5, 5, 30}, {1, 1, 3, 3}}, Rects{{1, 1, 3, 3}}},
        {"all outside: nothing stays, not the whole window", {{300, 0, 400, 50}, {0, -30, 50, -1}}, Rects{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shape_rectangles(c.parts, 200, 100), c.kept);
    }
}

}  // namespace
}  // namespace marbloft
