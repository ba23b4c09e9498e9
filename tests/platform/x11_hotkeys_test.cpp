/*
 * Synthetic key presses on a real X display travel through the grabbed shortcuts to the app's
 * event subscribers, where each press must arrive as one "hotkey" event. A second hotkey service
 * plays the other program: it is refused a held shortcut and gets it once it is released. Without
 * a display the test is skipped.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/startup.hpp"
#include "platform/linux-x11/x11_services.hpp"
#include "support/test_app.hpp"
#include "support/x11_test_support.hpp"

namespace marbloft {
namespace {

TEST(X11Hotkeys, GrabbedShortcutPressedOnTheKeyboardEmitsOnce) {
    testing::XTestDisplay x;
    if (!x) GTEST_SKIP() << "needs an X display";
    Config config;
    config.hotkeys.start = "Ctrl+Alt+R";
    config.hotkeys.pause = "Shift+F10";
    testing::TestApp t(config);
    // Set before install_hotkeys, which registers the configured shortcuts with whatever service
    // the platform holds.
    t.app->platform.hotkeys = make_x11_hotkeys().value();
    std::mutex mutex;
    std::vector<std::string> seen;
    t.app->events.subscribe([&](const std::string& name, const Json& payload) {
        std::lock_guard lock(mutex);
        seen.push_back(name + " " + payload.dump());
    });
    install_hotkeys(*t.app);
    ASSERT_TRUE(t.app->platform.hotkeys->is_registered(*parse_shortcut("Ctrl+Alt+R")));

    // Another program cannot take a shortcut we hold.
    auto other = make_x11_hotkeys().value();
    auto refused = other->register_shortcut(*parse_shortcut("Ctrl+Alt+R"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "Ctrl+Alt+R is already taken by another program");

    for (const char* k : {"Control_L", "Alt_L", "r"}) x.key(k, true);
    for (const char* k : {"r", "Alt_L", "Control_L"}) x.key(k, false);
    // With CapsLock on, the same keys still count.
    x.key("Caps_Lock", true);
    // Press and release leave CapsLock on for Shift+F10; the second pair turns it off again.
    x.key("Caps_Lock", false);
    x.key("Shift_L", true);
    x.key("F10", true);
    x.key("F10", false);
    x.key("Shift_L", false);
    x.key("Caps_Lock", true);
    x.key("Caps_Lock", false);
    auto count = [&](const std::string& line) {
        std::lock_guard lock(mutex);
        return std::count(seen.begin(), seen.end(), line);
    };
    // Pause is pressed last, so start is then checked without waiting.
    ASSERT_TRUE(testing::eventually([&] { return count("hotkey \"pause\"") == 1; }));
    EXPECT_EQ(count("hotkey \"start\""), 1);
    // Taken only after the last count(), which locks the same non-recursive mutex.
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen.size(), 2u);

    ASSERT_TRUE(t.app->platform.hotkeys->unregister_shortcut(*parse_shortcut("Ctrl+Alt+R")));
    EXPECT_TRUE(other->register_shortcut(*parse_shortcut("Ctrl+Alt+R")));
}

}  // namespace
}  // namespace marbloft
