/*
 * Drives the capture frame and the main window mostly through named commands with JSON arguments,
 * then reads rectangles, visibility, shape or error text back from an in-memory window shell. The
 * app keeps state between commands, so order within a test matters: a ratio set first changes what
 * a later size or enforce command does. At scale 1 the outer window is the region plus 4 px left,
 * right and bottom and 48 px on top, so 640 x 360 becomes 648 x 412.
 */
#include "shell/overlay.hpp"

#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "app/desktop.hpp"
#include "platform/fake/capture_devices.hpp"
#include "platform/fake/window_shell.hpp"
#include "support/test_app.hpp"

namespace marbloft {
namespace {

// The base is built first, so app exists when these references bind to its platform. The static
// casts are unchecked and hold only while the test platform supplies exactly these fakes.
struct OverlayApp : testing::TestApp {
    HeadlessWindowShell& windows = static_cast<HeadlessWindowShell&>(*app->platform.windows);
    FakeDisplays& displays = static_cast<FakeDisplays&>(*app->platform.displays);
    OverlayApp() { EXPECT_TRUE(create_windows(*app)); }
    Result<Json> run(const std::string& cmd, const std::string& args = "{}") {
        return invoke_command(*app, cmd, nlohmann::json::parse(args));
    }
    // Turns success into text too, so a command that should have failed shows as a string mismatch
    // instead of reading an error that is not there.
    std::string error(const std::string& cmd, const std::string& args = "{}") {
        auto r = run(cmd, args);
        return r ? "succeeded" : r.error().to_string();
    }
};

TEST(Overlay, WindowsStartAsTheirDefinitionsSay) {
    OverlayApp t;
    EXPECT_TRUE(t.windows.window("main")->visible);
    EXPECT_FALSE(t.windows.window("overlay")->visible);
    EXPECT_FALSE(t.windows.window("picker")->visible);
    EXPECT_EQ(t.windows.window("overlay")->definition.title, "Marbloft capture frame");
    EXPECT_EQ(t.windows.window("picker")->definition.page, "picker.html");
}

TEST(Overlay, MeasuresAndPlacesTheFrame) {
    OverlayApp t;
    ASSERT_TRUE(t.windows.set_outer_rect("overlay", {10, 20, 10 + 648, 20 + 412}));
    EXPECT_EQ(t.run("get_overlay_rect")->dump(), R"({"x":14,"y":68,"width":640,"height":360})");

    Monitor hidpi;
    hidpi.bounds = {0, 0, 3840, 2160};
    hidpi.work_area = hidpi.bounds;
    hidpi.scale = 1.5;
    hidpi.primary = true;
    t.displays.set_monitors({hidpi});
    // At scale 1.5 the border is 6 px and the band 66 px: left is 100 - 6 = 94, top 200 - 72 =
    // 128, width 800 + 12 = 812 and height 600 + 72 + 6 = 678.
    ASSERT_TRUE(t.run("set_overlay_to_window", R"({"x":100,"y":200,"width":800,"height":600})"));
    EXPECT_EQ(t.windows.window("overlay")->rect, (WindowRect{94, 128, 94 + 812, 128 + 678}));

    EXPECT_EQ(t.error("set_overlay_to_window", R"({"x":1,"y":2,"width":-5,"height":3})"),
              "invalid value for `width`: -5 is negative, expected unsigned integer");
}

TEST(Overlay, ArmingTakesTheHandlesOffBeforeItReturns) {
    OverlayApp t;
    install_overlay_chrome(*t.app);
    ASSERT_TRUE(t.windows.set_outer_rect("overlay", {0, 0, 648, 412}));
    ASSERT_TRUE(t.run("show_overlay"));
    const auto idle = t.windows.window("overlay")->shape;
    arm_overlay_for_recording(*t.app, true);
    // Read straight after the call with no wait, so a shape change that was merely queued would
    // fail here.
    const auto armed = t.windows.window("overlay")->shape;
    EXPECT_EQ(idle.size(), armed.size() + 4) << "the four corner handles go";
    // The handles reach into the region: armed, nothing at all is drawn inside it.
    for (const auto& p : armed) EXPECT_FALSE(p.left < 640 && p.right > 17 && p.top < 395 && p.bottom > 61);
    arm_overlay_for_recording(*t.app, false);
}

TEST(Overlay, MainWindowHiddenForARecordingComesBack) {
    OverlayApp t;
    ASSERT_TRUE(t.run("conceal_main_window"));
    EXPECT_FALSE(t.windows.window("main")->visible);
    // A recording that cannot start, or one that ends (here: none to stop), brings it back.
    EXPECT_FALSE(t.run("stop_capture"));
    EXPECT_TRUE(t.windows.window("main")->visible);
    ASSERT_TRUE(t.run("conceal_main_window"));
    EXPECT_FALSE(t.run("start_capture", R"({"request":{"crop":{"x":0,"y":0,"width":0,"height":0}}})"));
    EXPECT_TRUE(t.windows.window("main")->visible);
    // Only a window hidden for a recording is shown again.
    ASSERT_TRUE(t.windows.hide("main"));
    // The window was hidden through the shell and not by conceal_main_window, so the command
    // succeeds but has nothing to undo.
    ASSERT_TRUE(t.run("restore_main_window"));
    EXPECT_FALSE(t.windows.window("main")->visible);
}

TEST(Overlay, AspectLockAcceptsOnlySensibleRatios) {
    OverlayApp t;
    for (const char* ok : {R"({"ratio":0.1})", R"({"ratio":10})", R"({"ratio":1.7777777777777777})"}) {
        ASSERT_TRUE(t.run("set_overlay_aspect", ok)) << ok;
        // Compared as parsed numbers, since 10 and 10.0 are equal as JSON values but differ as
        // text.
        EXPECT_EQ(nlohmann::json::parse(t.run("get_overlay_aspect")->dump()),
                  nlohmann::json::parse(ok)["ratio"]);
    }
    for (const char* bad : {R"({"ratio":0.09})", R"({"ratio":10.5})"}) {
        EXPECT_EQ(t.error("set_overlay_aspect", bad), "invalid capture aspect ratio") << bad;
        EXPECT_EQ(t.run("get_overlay_aspect")->dump(), "1.7777777777777777");  // unchanged
    }
    EXPECT_EQ(t.error("set_overlay_aspect", R"({"ratio":"wide"})"),
              "invalid type for `ratio`: expected number");
    ASSERT_TRUE(t.run("set_overlay_aspect", R"({"ratio":null})"));
    EXPECT_EQ(t.run("get_overlay_aspect")->dump(), "null");
}

TEST(Overlay, EnforcingTheAspectFollowsOnlyWithTheHeight) {
    OverlayApp t;
    ASSERT_TRUE(t.run("set_overlay_aspect", R"({"ratio":1.7777777777777777})"));
    ASSERT_TRUE(t.windows.set_outer_rect("overlay", {0, 0, 648, 300 + 52}));  // region 640 x 300
    // The width stays and the height follows: 640 / 1.777... = 360, so a region of 640 x 300 grows
    // by 60 px.
    ASSERT_TRUE(t.run("enforce_overlay_aspect"));
    EXPECT_EQ(t.run("get_overlay_rect")->dump(), R"({"x":4,"y":48,"width":640,"height":360})");

    ASSERT_TRUE(t.windows.set_outer_rect("overlay", {0, 0, 648, 359 + 52}));  // within 3 px: left alone
    ASSERT_TRUE(t.run("enforce_overlay_aspect"));
    EXPECT_EQ(t.windows.window("overlay")->rect.bottom, 411);
}

TEST(Overlay, SizeIsTheRegionPlusBordersAndBand) {
    OverlayApp t;
    ASSERT_TRUE(t.run("set_overlay_size", R"({"width":640,"height":480})"));
    EXPECT_EQ(t.windows.window("overlay")->rect.width(), 648);
    EXPECT_EQ(t.windows.window("overlay")->rect.height(), 532);
    ASSERT_TRUE(t.run("set_overlay_aspect", R"({"ratio":2})"));
    // With the ratio locked at 2 the requested height of 480 gives way to 640 / 2 = 320.
    ASSERT_TRUE(t.run("set_overlay_size", R"({"width":640,"height":480})"));
    EXPECT_EQ(t.windows.window("overlay")->rect.height(), 320 + 52);
}

TEST(Overlay, ShowRescuesAFrameLeftOnADisconnectedMonitor) {
    OverlayApp t;
    ASSERT_TRUE(t.windows.set_outer_rect("overlay", {3000, 100, 3648, 512}));
    // The frame's centre, x = 3324, lies on no monitor, so showing it moves it to the middle of
    // the work area: (1920 - 648) / 2 = 636 and (1040 - 412) / 2 = 314. Using the full height of
    // 1080 would give 334.
    ASSERT_TRUE(t.run("show_overlay"));
    auto w = *t.windows.window("overlay");
    EXPECT_TRUE(w.visible);
    EXPECT_TRUE(w.focused);
    EXPECT_EQ(w.rect, (WindowRect{636, 314, 636 + 648, 314 + 412}));
    EXPECT_TRUE(t.app->state.overlay_visible.visible);
    ASSERT_TRUE(t.run("hide_overlay"));
    EXPECT_FALSE(t.windows.window("overlay")->visible);
    EXPECT_FALSE(t.app->state.overlay_visible.visible);
}

TEST(Overlay, MissingWindowIsReported) {
    testing::TestApp t;  // no windows created
    for (const char* cmd : {"show_overlay", "hide_overlay", "get_overlay_rect", "enforce_overlay_aspect"}) {
        if (std::string(cmd) == "enforce_overlay_aspect") {
            // Enforcing needs a ratio to work with, so one is set first. Setting it succeeds even
            // though there is no window.
            ASSERT_TRUE(invoke_command(*t.app, "set_overlay_aspect", {{"ratio", 1}}));
        }
        auto r = invoke_command(*t.app, cmd, nullptr);
        ASSERT_FALSE(r) << cmd;
        EXPECT_EQ(r.error().to_string(), "overlay window not found");
    }
}

}  // namespace
}  // namespace marbloft
