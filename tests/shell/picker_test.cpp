#include "shell/picker.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "app/commands.hpp"
#include "app/desktop.hpp"
#include "platform/fake/capture_devices.hpp"
#include "platform/fake/desktop_state.hpp"
#include "support/test_app.hpp"

namespace marbloft {
namespace {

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
    std::vector<TopLevel> stack{own, tiny, helper, minimised, big};
    std::vector<std::uint64_t> excluded{1};

    EXPECT_EQ(window_under(stack, excluded, 110, 110),
              (PickedRect{-50, 80, 750, 420}));                      // under the 30x30 one
    EXPECT_EQ(window_under(stack, excluded, 10, 10), std::nullopt);  // only the panel
    EXPECT_EQ(window_under(stack, excluded, 699, 499), (PickedRect{-50, 80, 750, 420}));
    EXPECT_EQ(window_under(stack, excluded, 700, 300), std::nullopt);  // right edge is outside
    EXPECT_EQ(window_under(stack, {}, 110, 110), (PickedRect{0, 0, 1920, 1080}));
}

TEST(Picker, ListsTitledWindowsOfAUsefulSize) {
    auto small = window(1, {0, 0, 79, 500}, "narrow");
    auto blank = window(2, {0, 0, 500, 500}, " \t\xE2\x80\x83\xC2\xA0");
    auto hidden = window(3, {0, 0, 500, 500}, "hidden");
    hidden.visible = false;
    auto editor = window(4, {10, 20, 810, 620}, "  notes.txt ");
    auto list = listable_windows({small, blank, hidden, editor});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].title, "  notes.txt ");
    EXPECT_EQ(list[0].width, 800);
}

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
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(t.count("picker-pick"), 0);  // held since before the picker opened
    t.input.push({200, 200, false});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    t.input.push({200, 200, true});
    ASSERT_TRUE(t.saw("picker-pick"));
    EXPECT_EQ(t.last(), R"(picker-pick {"x":100,"y":100,"width":800,"height":600})");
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

TEST(Picker, OpeningNeedsThePickerWindowAndADesktop) {
    testing::TestApp t;
    EXPECT_EQ(invoke_command(*t.app, "open_window_picker", nullptr).error().to_string(),
              "picker window not found");
    static_cast<FakeDisplays&>(*t.app->platform.displays).set_monitors({});
    EXPECT_EQ(invoke_command(*t.app, "open_window_picker", nullptr).error().to_string(),
              "could not get virtual desktop bounds");
}

}  // namespace
}  // namespace marbloft
