#include "shell/frame_geometry.hpp"

#include <gtest/gtest.h>

namespace marbloft {
namespace {

TEST(FrameGeometry, MeasuresTheRegionInsideTheFrame) {
    struct Case {
        WindowRect window;
        double scale;
        CaptureRect region;
    };
    const Case cases[] = {
        {{10, 20, 10 + 648, 20 + 412}, 1.0, {14, 68, 640, 360}},  // 100 %: border 4, band 44
        {{0, 0, 9, 54}, 1.0, {4, 48, 2, 2}},                      // squeezed to 1 x 2 px -> 2 x 2
        {{0, 0, 649, 412}, 1.0, {4, 48, 640, 360}},               // 641 wide -> 640
        {{94, 128, 94 + 812, 128 + 678}, 1.5, {100, 200, 800, 600}},
        {{0, 0, 648, 412}, 0.0, {4, 48, 640, 360}},  // unknown scale counts as 1
    };
    for (const auto& c : cases) EXPECT_EQ(frame::region_of(c.window, c.scale), c.region) << c.window.right;
}

TEST(FrameGeometry, PlacesTheFrameAroundARegion) {
    EXPECT_EQ(frame::frame_around(100, 200, 800, 600, 1.5), (WindowRect{94, 128, 94 + 812, 128 + 678}));
    EXPECT_EQ(frame::frame_around(0, 0, 640, 360, 1.0), (WindowRect{-4, -48, 644, 364}));
    // Measuring what was placed gives the region back (up to the even rounding).
    for (double scale : {1.0, 1.25, 1.5, 2.0}) {
        auto r = frame::region_of(frame::frame_around(-300, 50, 1280, 720, scale), scale);
        EXPECT_EQ(r, (CaptureRect{-300, 50, 1280, 720})) << scale;
    }
}

TEST(FrameGeometry, TakesTheScaleOfTheMonitorUnderTheRegion) {
    Monitor left, right;
    left.bounds = {0, 0, 1920, 1080};
    right.bounds = {1920, 0, 2560, 1440};
    right.scale = 1.5;
    std::vector<Monitor> monitors{left, right};
    EXPECT_EQ(frame::scale_for_region(monitors, 1800, 100, 800, 600), 1.5);  // centre at x 2200
    EXPECT_EQ(frame::scale_for_region(monitors, 100, 100, 800, 600), 1.0);
    EXPECT_EQ(frame::scale_for_region({}, 100, 100, 800, 600), 1.0);
}

TEST(FrameGeometry, RoundsMeasuresHalfAwayFromZero) {
    EXPECT_EQ(frame::scaled(4, 1.125), 5);  // 4.5
    EXPECT_EQ(frame::scaled(-4, 1.125), -5);
    EXPECT_EQ(frame::scaled(44, 1.5), 66);
    EXPECT_EQ(frame::scaled(1e12, 1.0), INT32_MAX);
    EXPECT_EQ(frame::scale_from_dpi(0), 1.0);
    EXPECT_EQ(frame::scale_from_dpi(144), 1.5);
}

TEST(FrameGeometry, ClassifiesWhereThePointerIsTaken) {
    const WindowRect w{100, 100, 100 + 648, 100 + 412};  // region from (104,148) to (744,508)
    struct Case {
        int x, y;
        bool idle, recording;
    };
    const Case cases[] = {
        {110, 110, true, true},    // toolbar
        {540, 110, true, true},    // toolbar right edge (104 + 440 = 544 exclusive)
        {550, 110, false, false},  // band beyond the toolbar
        {400, 300, false, false},  // middle of the region
        {102, 300, true, false},   // left outline
        {745, 300, true, false},   // right outline
        {400, 146, true, false},   // top outline
        {110, 155, true, false},   // corner handle inside the region
        {400, 509, true, false},   // bottom outline
        {50, 50, false, false},    // outside the window
        {748, 300, false, false},  // right edge is exclusive
    };
    for (const auto& c : cases) {
        EXPECT_EQ(frame::is_interactive(w, 1.0, c.x, c.y, false), c.idle) << c.x << "," << c.y;
        EXPECT_EQ(frame::is_interactive(w, 1.0, c.x, c.y, true), c.recording) << c.x << "," << c.y;
    }
}

TEST(FrameGeometry, VisiblePartsLeaveTheRegionUncovered) {
    for (bool handles : {false, true}) {
        auto parts = frame::visible_parts(648, 412, 1.0, handles);
        auto covers = [&](int x, int y) {
            for (const auto& p : parts)
                if (p.left <= x && x < p.right && p.top <= y && y < p.bottom) return true;
            return false;
        };
        EXPECT_TRUE(covers(300, 10));        // toolbar
        EXPECT_FALSE(covers(500, 10));       // the band beyond the toolbar (4 + 440 px) is not drawn
        EXPECT_FALSE(covers(300, 1));        // nor above it
        EXPECT_TRUE(covers(1, 200));         // left outline
        EXPECT_TRUE(covers(646, 200));       // right outline
        EXPECT_TRUE(covers(300, 410));       // bottom outline
        EXPECT_EQ(covers(10, 55), handles);  // handle corner inside the region
        for (int x = 17; x < 631; x += 7)
            for (int y = 48 + 13; y < 408 - 13; y += 7) ASSERT_FALSE(covers(x, y)) << x << "," << y;
    }
    // What the handles hide of the region: each square inside the region and a handle, so it is
    // exactly what leaves the screen when the handles go.
    const auto region = frame::region_of({0, 0, 648, 412}, 1.0);
    const auto with = frame::visible_parts(648, 412, 1.0, true),
               without = frame::visible_parts(648, 412, 1.0, false);
    const auto squares = frame::handles_over_region(648, 412, 1.0);
    ASSERT_EQ(squares.size(), 4u);
    auto in = [](const std::vector<WindowRect>& parts, int x, int y) {
        for (const auto& p : parts)
            if (p.left <= x && x < p.right && p.top <= y && y < p.bottom) return true;
        return false;
    };
    for (const auto& sq : squares)
        for (int x = sq.left; x < sq.right; ++x)
            for (int y = sq.top; y < sq.bottom; ++y) {
                ASSERT_TRUE(in(with, x, y) && !in(without, x, y)) << x << "," << y;
                ASSERT_TRUE(x >= region.x && x < region.x + int(region.width) && y >= region.y &&
                            y < region.y + int(region.height));
            }
}

TEST(FrameGeometry, RescuesAFrameWhoseCentreIsOnNoMonitor) {
    Monitor primary;
    primary.bounds = {0, 0, 1920, 1080};
    primary.work_area = {0, 0, 1920, 1040};
    primary.primary = true;
    EXPECT_EQ(frame::rescue_position({3000, 100, 3648, 512}, {primary}), (std::pair{636, 314}));
    EXPECT_EQ(frame::rescue_position({100, 100, 748, 512}, {primary}), std::nullopt);
    // Partly off-screen but centred on the monitor: left alone.
    EXPECT_EQ(frame::rescue_position({-200, 100, 448, 512}, {primary}), std::nullopt);
}

}  // namespace
}  // namespace marbloft
