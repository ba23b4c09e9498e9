/*
 * Checks the arithmetic that turns a requested region and the list of monitors into a capture
 * area, an output size and an encoder command. The monitors are made up, so no display is needed.
 * segment_geometry brings the parts together: the region's centre picks a monitor, the region is
 * cut to it, and the quality limits the output size. The last tests cover the frame rate sent to
 * the encoder, its exact arguments and the limit on picture size.
 */
#include "capture/geometry.hpp"

#include <gtest/gtest.h>

#include "capture/capture_encoder.hpp"

namespace marbloft {
namespace {

// The work area is set equal to the bounds, as if no taskbar took up space.
Monitor monitor(std::string name, CaptureRect bounds, bool primary = false) {
    Monitor m;
    m.name = std::move(name);
    m.bounds = bounds;
    m.work_area = bounds;
    m.primary = primary;
    return m;
}

TEST(CaptureGeometry, OutputSizeLimitsWidthAndKeepsSidesEven) {
    // Auto limits the width to 1920 and Full to 3840, and the height keeps the proportion: 2000 x
    // 1000 shrinks by 0.96 to 1920 x 960. A picture within the limit isn't enlarged, but an odd
    // side still becomes even, so 1001 x 601 gives 1000 x 600.
    struct Case {
        Size source;
        CaptureQuality quality;
        Size expected;
    } cases[] = {
        {{2000, 1000}, CaptureQuality::Auto, {1920, 960}},
        {{2000, 1000}, CaptureQuality::Full, {2000, 1000}},
        {{1001, 601}, CaptureQuality::Auto, {1000, 600}},
        {{3840, 2160}, CaptureQuality::Auto, {1920, 1080}},
        {{7680, 4320}, CaptureQuality::Full, {3840, 2160}},
        {{5000, 2}, CaptureQuality::Auto, {1920, 2}},  // height rounds to 0.4 of a pair: at least one pair
        {{1920, 1080}, CaptureQuality::Auto, {1920, 1080}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(output_size(c.source, c.quality), c.expected) << c.source.width << "x" << c.source.height;
}

TEST(CaptureGeometry, RegionStraddlingTwoMonitorsTakesTheOneUnderItsCentre) {
    // The left monitor covers x from 0 to 1919 and the right one from 1920 to 3199.
    std::vector<Monitor> monitors{monitor("LEFT", {0, 0, 1920, 1080}, true), monitor("RIGHT", {1920, 0, 1280, 1024})};
    // Centre (2000, 500) lies on the right monitor; the part on the left monitor is cut off.
    auto g = segment_geometry(monitors, CaptureRect{1800, 100, 400, 800}, CaptureQuality::Auto);
    ASSERT_TRUE(g) << g.error().to_string();
    EXPECT_EQ(g->monitor.name, "RIGHT");
    // The region spans x from 1800 to 2200, of which 1920 to 2200 is on the right monitor, 280
    // wide. This rectangle counts from the monitor's own corner, while effective_region below
    // holds the same area in desktop coordinates.
    EXPECT_EQ(g->region, (CaptureRect{0, 100, 280, 800}));
    EXPECT_EQ(g->effective_region, (CaptureRect{1920, 100, 280, 800}));
    EXPECT_EQ(g->output, (Size{280, 800}));

    // Without a region: the primary monitor, whole.
    auto whole = segment_geometry(monitors, std::nullopt, CaptureQuality::Auto);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->monitor.name, "LEFT");
    // An absent region means the whole monitor, and the filter chain then has no crop step.
    EXPECT_FALSE(whole->region);
    EXPECT_EQ(whole->output, (Size{1920, 1080}));
}

TEST(CaptureGeometry, RegionsThatLeaveTooLittleFail) {
    std::vector<Monitor> monitors{monitor("ONE", {0, 0, 1920, 1080}, true)};
    const std::string outside = "the capture region is outside the selected monitor or too small";
    // The first two are one pixel thin from the start. The third begins at the last column and
    // keeps one pixel of width after the cut. The fourth misses the monitor entirely, and the
    // right edge of the fifth is past the 32-bit range, so the sum must not wrap round to a valid
    // position.
    for (CaptureRect r : {CaptureRect{10, 10, 1, 100}, CaptureRect{10, 10, 100, 1}, CaptureRect{1919, 0, 100, 100},
                          CaptureRect{5000, 5000, 100, 100}, CaptureRect{2147483647, 0, 100, 100}}) {
        auto g = segment_geometry(monitors, r, CaptureQuality::Auto);
        ASSERT_FALSE(g) << r.x;
        EXPECT_EQ(g.error().to_string(), outside) << r.x;
    }
    // A region hanging over the edge is cut to the monitor.
    auto edge = segment_geometry(monitors, CaptureRect{-100, 1000, 300, 300}, CaptureQuality::Auto);
    ASSERT_TRUE(edge);
    EXPECT_EQ(edge->region, (CaptureRect{0, 1000, 200, 80}));
}

TEST(CaptureGeometry, CentreSaturatesAndMonitorErrorsCarryTheirTexts) {
    // Half the width is 2000000000, so the sum exceeds the 32-bit range and stays at its maximum
    // instead of turning negative.
    EXPECT_EQ(region_center({2147483000, 0, 4000000000u, 10}), (std::pair<std::int32_t, std::int32_t>{2147483647, 5}));
    // Half of 5 is taken as 2, so both coordinates become -10 + 2 = -8.
    EXPECT_EQ(region_center({-10, -10, 5, 5}), (std::pair<std::int32_t, std::int32_t>{-8, -8}));

    // An empty list and a failed query are different cases with different texts. With a region the
    // message names its centre, here (5, 5), and without one it speaks of the primary monitor.
    Result<std::vector<Monitor>> none = std::vector<Monitor>{};
    EXPECT_EQ(segment_geometry(none, std::nullopt, CaptureQuality::Auto).error().to_string(),
              "primary monitor: the system reports no monitor");
    EXPECT_EQ(segment_geometry(none, CaptureRect{0, 0, 10, 10}, CaptureQuality::Auto).error().to_string(),
              "MonitorFromPoint returned null for (5, 5)");
    Result<std::vector<Monitor>> broken = tl::unexpected(Error("cannot open the X display :5"));
    EXPECT_EQ(segment_geometry(broken, std::nullopt, CaptureQuality::Auto).error().to_string(),
              "primary monitor: cannot open the X display :5");
    EXPECT_EQ(segment_geometry(broken, CaptureRect{0, 0, 10, 10}, CaptureQuality::Auto).error().to_string(),
              "could not read the monitor bounds for (5, 5)");
}

TEST(CaptureGeometry, MonitorFromPointNearestAndNull) {
    // The monitors leave a gap from x = 100 to 200. A point at 140 is closer to A and one at 160
    // closer to B, while Null refuses any point in the gap.
    std::vector<Monitor> monitors{monitor("A", {0, 0, 100, 100}), monitor("B", {200, 0, 100, 100})};
    EXPECT_EQ(monitor_from_point(monitors, 250, 50, MonitorDefault::Null)->name, "B");
    EXPECT_EQ(monitor_from_point(monitors, 140, 50, MonitorDefault::Nearest)->name, "A");
    EXPECT_EQ(monitor_from_point(monitors, 160, 50, MonitorDefault::Nearest)->name, "B");
    EXPECT_EQ(monitor_from_point(monitors, 150, 50, MonitorDefault::Null), nullptr);
    // No monitor flagged primary: the one holding the origin.
    EXPECT_EQ(primary_monitor(monitors)->name, "A");
}

TEST(CaptureEncoder, PipeRateFollowsRefreshAndCap) {
    // The cap counts only when the flag is set and it is below the refresh rate. Only then is
    // there also a minimum interval between frames, 1/30 s for a cap of 30. A cap of 0 is raised
    // to 1, so the interval never divides by zero.
    EXPECT_EQ(pipe_rate(144, true, 30), (PipeRate{30, 1.0 / 30}));
    EXPECT_EQ(pipe_rate(60, true, 60), (PipeRate{60, std::nullopt}));
    EXPECT_EQ(pipe_rate(144, false, 30), (PipeRate{144, std::nullopt}));
    EXPECT_EQ(pipe_rate(60, true, 0), (PipeRate{1, 1.0}));
    EXPECT_EQ(pipe_rate(30, true, 60), (PipeRate{30, std::nullopt}));
    // A rate of 0 means it is unknown and gives 60. Fractional rates go to the nearest whole
    // number, so 59.95 becomes 60.
    EXPECT_EQ(refresh_or_fallback(0), 60u);
    EXPECT_EQ(refresh_or_fallback(59.95), 60u);
    EXPECT_EQ(refresh_or_fallback(143.9), 144u);
}

TEST(CaptureEncoder, CommandLineAndLimit) {
    // FFmpeg's crop takes width, height, x, y, so the size comes before the position. Cropping
    // precedes scaling because the region is measured in source pixels.
    EXPECT_EQ(capture_filter_chain(CaptureRect{10, 20, 640, 480}, {640, 480}), "crop=640:480:10:20,scale=640:480");
    EXPECT_EQ(capture_filter_chain(std::nullopt, {1920, 1080}), "scale=1920:1080");
    // Compared element by element, so the order counts too: FFmpeg applies the options before "-i"
    // to the input and those after it to the output. The input is Matroska read from standard
    // input, and "+faststart" moves the index to the front of the finished file.
    const std::vector<std::string> expected{
        "-y", "-hide_banner", "-loglevel", "error", "-f", "matroska", "-i", "-", "-fps_mode", "vfr",
        "-enc_time_base", "1/1000", "-vf", "scale=2:2", "-c:v", "libx264", "-preset", "ultrafast", "-tune",
        "zerolatency", "-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709", "-pix_fmt",
        "yuv420p", "-movflags", "+faststart", "/t/segment-001.mp4"};
    EXPECT_EQ(capture_encoder_args("scale=2:2", "/t/segment-001.mp4"), expected);
    EXPECT_TRUE(within_recording_limit(7680, 4320));
    // The limit lies between these two squares: 32767 x 32767 is just under 2^30 pixels and
    // passes, while 32768 x 32768 is exactly 2^30 and is refused.
    EXPECT_TRUE(within_recording_limit(32767, 32767));
    EXPECT_FALSE(within_recording_limit(32768, 32768));
    EXPECT_FALSE(within_recording_limit(100000, 100000));
}

}  // namespace
}  // namespace marbloft
