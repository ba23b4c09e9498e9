/*
 * Checks which window the picker finds under a point, and which events its open and close commands
 * cause. The window searches are called directly on hand-made lists. The command tests run a whole
 * app, where a picker thread reads scripted input and is observed through the events it emits.
 * Those events arrive on another thread, so their list is guarded by a mutex and the tests wait
 * with a time limit. The bitmap test checks the encoding of a desktop still byte by byte.
 */
#include "shell/picker.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "app/commands.hpp"
#include "app/desktop.hpp"
#include "platform/fake/capture_devices.hpp"
#include "platform/fake/desktop_state.hpp"
#include "platform/fake/window_shell.hpp"
#include "shell/desktop_still.hpp"
#include "support/test_app.hpp"

namespace marbloft {
namespace {

// The defaults make a visible window with a title, so a test that changes one property knows what
// caused a rejection.
TopLevel window(std::uint64_t handle, WindowRect bounds, std::string title = "w") {
    TopLevel t;
    t.handle = handle;
    t.title = std::move(title);
    t.visible = true;
    t.bounds = bounds;
    return t;
}

TEST(Picker, FindsTheTopmostPickableWindowUnderThePoint) {
    auto own = window(1, {0, 0, 1920, 1080});
    auto tiny = window(2, {100, 100, 130, 130});
    auto helper = window(3, {0, 0, 1920, 40});
    helper.helper_kind = true;
    auto minimised = window(4, {0, 0, 800, 600});
    minimised.minimized = true;
    auto big = window(5, {-50, 80, 700, 500});
    // Topmost first, with a different reason to skip each window above the big one: 1 is excluded
    // by handle, 2 is too small, 3 is a helper and 4 is minimised. PickedRect holds x, y, width
    // and height, so the edges -50 to 700 become a width of 750.
    std::vector<TopLevel> stack{own, tiny, helper, minimised, big};
    std::vector<std::uint64_t> excluded{1};

    EXPECT_EQ(window_under(stack, excluded, 110, 110),
              (PickedRect{-50, 80, 750, 420}));                      // under the 30x30 one
    EXPECT_EQ(window_under(stack, excluded, 10, 10), std::nullopt);  // only the panel
    EXPECT_EQ(window_under(stack, excluded, 699, 499), (PickedRect{-50, 80, 750, 420}));
    EXPECT_EQ(window_under(stack, excluded, 700, 300), std::nullopt);  // right edge is outside
    EXPECT_EQ(window_under(stack, {}, 110, 110), (PickedRect{0, 0, 1920, 1080}));
    // What the area selection snaps to: the same windows, topmost first.
    EXPECT_EQ(pickable_windows(stack, excluded), (std::vector<PickedRect>{{-50, 80, 750, 420}}));
}

TEST(Picker, ListsTitledWindowsOfAUsefulSize) {
    auto small = window(1, {0, 0, 79, 500}, "narrow");
    // Besides ASCII blanks the title holds multi-byte UTF-8 spaces, so a test for blanks that
    // looks at single bytes would take it for a real title.
    auto blank = window(2, {0, 0, 500, 500}, " \t\xE2\x80\x83\xC2\xA0");
    auto hidden = window(3, {0, 0, 500, 500}, "hidden");
    hidden.visible = false;
    auto editor = window(4, {10, 20, 810, 620}, "  notes.txt ");
    auto list = listable_windows({small, blank, hidden, editor});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].title, "  notes.txt ");
    EXPECT_EQ(list[0].width, 800);
}

// The subscriber captures this and writes to members that are destroyed before the base's app.
// Tests that open the picker therefore close it before they end.
struct PickerApp : testing::TestApp {
    ScriptedInput& input = static_cast<ScriptedInput&>(*app->platform.input);
    FakeKeyboard& keyboard = static_cast<FakeKeyboard&>(*app->platform.keyboard);
    FakeTopLevelWindows& top = static_cast<FakeTopLevelWindows&>(*app->platform.top_level);
    std::mutex mutex;
    std::string last() {
        std::lock_guard lock(mutex);
        return seen.empty() ? "" : seen.back();
    }
    std::vector<std::string> seen;  // events as "name payload", filled from the picker thread
    PickerApp() {
        app->events.subscribe([this](const std::string& name, const Json& payload) {
            std::lock_guard lock(mutex);
            seen.push_back(name + " " + payload.dump());
        });
        EXPECT_TRUE(create_windows(*app));
        top.set({window(77, {100, 100, 900, 700}, "editor")});
    }
    // Waits (bounded) until an event line starting with `prefix` has been emitted.
    bool saw(const std::string& prefix) {
        // Up to 200 rounds of 10 ms, about two seconds. The lock is released before each sleep,
        // because the picker thread needs it to add the event being waited for.
        for (int i = 0; i < 200; ++i) {
            {
                std::lock_guard lock(mutex);
                for (const auto& e : seen)
                    if (e.starts_with(prefix)) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    int count(const std::string& prefix) {
        std::lock_guard lock(mutex);
        int n = 0;
        for (const auto& e : seen) n += e.starts_with(prefix);
        return n;
    }
};

TEST(Picker, HoversThenPicksOnAFreshPress) {
    PickerApp t;
    t.input.push({50, 50, true});  // the button is already held when the picker opens
    ASSERT_TRUE(invoke_command(*t.app, "open_window_picker", nullptr));
    t.input.push({200, 200, true});
    ASSERT_TRUE(t.saw(R"(picker-hover {"x":100)"));
    // Gives a wrong pick time to appear, since the absence of an event cannot be waited for.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(t.count("picker-pick"), 0);  // held since before the picker opened
    t.input.push({200, 200, false});
    // The picker thread must see the button up before the next press, or that press would look
    // like the old one still held.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    t.input.push({200, 200, true});
    ASSERT_TRUE(t.saw("picker-pick"));
    EXPECT_EQ(t.last(), R"(picker-pick {"x":100,"y":100,"width":800,"height":600})");
    // The brace in the prefix leaves out "picker-hover null", which reports that no window is
    // under the pointer.
    EXPECT_EQ(t.count(R"(picker-hover {)"), 1);  // a still pointer sends nothing more
    ASSERT_TRUE(invoke_command(*t.app, "close_window_picker", nullptr));
    ASSERT_TRUE(invoke_command(*t.app, "close_window_picker", nullptr));
    EXPECT_EQ(t.last(), "picker-hover null");
}

TEST(Picker, EscapeCancels) {
    PickerApp t;
    ASSERT_TRUE(invoke_command(*t.app, "open_window_picker", nullptr));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    t.keyboard.set_escape(true);
    ASSERT_TRUE(t.saw("picker-cancel"));
    EXPECT_EQ(t.count("picker-pick"), 0);
    ASSERT_TRUE(invoke_command(*t.app, "close_window_picker", nullptr));
}

TEST(Picker, AreaSelectionCoversTheDesktopWithWindowsToSnapTo) {
    PickerApp t;
    ASSERT_TRUE(invoke_command(*t.app, "open_area_selection", nullptr));
    // No still on a desktop the program cannot read: the page dims what is underneath instead.
    ASSERT_TRUE(t.saw(R"(picker-open {"mode":"area","still":null,"x":0,"y":0,"width":1920,"height":1080,)"
                      R"("windows":[{"x":100,"y":100,"width":800,"height":600}]})"));
    auto& windows = static_cast<HeadlessWindowShell&>(*t.app->platform.windows);
    EXPECT_TRUE(windows.window("picker")->visible);
    EXPECT_EQ(windows.window("picker")->rect, (WindowRect{0, 0, 1920, 1080}));
    EXPECT_EQ(t.count("picker-pick"), 0) << "the page chooses; no picker thread runs";
    ASSERT_TRUE(invoke_command(*t.app, "close_window_picker", nullptr));
    EXPECT_FALSE(windows.window("picker")->visible);
    EXPECT_TRUE(t.saw("picker-closed"));
}

TEST(Picker, DesktopStillIsAPlainBitmap) {
    // 3 x 2 pixels, rows top first: blue, green, red / white, black, grey.
    DesktopStill still{3, 2,
                       std::string("\xff\0\0\xff\0\xff\0\xff\0\0\xff\xff"
                                   "\xff\xff\xff\xff\0\0\0\xff\x80\x80\x80\xff",
                                   24)};
    const std::string bmp = bmp_from_still(still);
    // Reads a little-endian number. Each char goes through uint8_t first, because a signed char
    // such as 0xff would otherwise spread its sign into the upper bytes.
    auto u32 = [&](std::size_t at) {
        return std::uint32_t(std::uint8_t(bmp[at])) | std::uint32_t(std::uint8_t(bmp[at + 1])) << 8 |
               std::uint32_t(std::uint8_t(bmp[at + 2])) << 16 |
               std::uint32_t(std::uint8_t(bmp[at + 3])) << 24;
    };
    // 54 is the 14-byte file header plus the 40-byte info header. The fourth byte of each source
    // pixel is dropped, so a row is 3 x 3 = 9 bytes, and BMP rows are padded to a multiple of 4.
    ASSERT_EQ(bmp.size(), 54u + 2 * 12);  // two rows of 9 bytes padded to 12
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(u32(2), bmp.size());
    EXPECT_EQ(u32(10), 54u);
    EXPECT_EQ(u32(18), 3u);
    EXPECT_EQ(u32(22), 2u);
    // The bottom row comes first, in B, G, R order.
    EXPECT_EQ(bmp.substr(54, 12), std::string("\xff\xff\xff\0\0\0\x80\x80\x80\0\0\0", 12));
    EXPECT_EQ(bmp.substr(66, 12), std::string("\xff\0\0\0\xff\0\0\0\xff\0\0\0", 12));
    // A still whose pixels fall short of its size is padded with black, never read past its end.
    DesktopStill torn{2, 2, std::string(4, '\x7f')};
    // Four bytes are one pixel where 2 x 2 needs 16, yet the size follows the stated dimensions:
    // rows of 6 bytes padded to 8.
    EXPECT_EQ(bmp_from_still(torn).size(), 54u + 2 * 8);
}

TEST(Picker, OpeningNeedsThePickerWindowAndADesktop) {
    testing::TestApp t;
    EXPECT_EQ(invoke_command(*t.app, "open_window_picker", nullptr).error().to_string(),
              "picker window not found");
    static_cast<FakeDisplays&>(*t.app->platform.displays).set_monitors({});
    // The picker window is still absent here, so getting this error shows that the desktop bounds
    // are checked before the window.
    EXPECT_EQ(invoke_command(*t.app, "open_window_picker", nullptr).error().to_string(),
              "could not get virtual desktop bounds");
}

}  // namespace
}  // namespace marbloft
