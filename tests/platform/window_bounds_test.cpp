// How the picker measures another program's window on Windows.
#include "platform/window_bounds.hpp"

#include <gtest/gtest.h>

namespace marbloft {
namespace {

TEST(WindowBounds, FrameBoundsWinUnlessEmptyOrMissing) {
    // Left, right and bottom differ by 7 (107 - 100, 914 - 907, 707 - 700) and the tops agree, so
    // an answer taken from the wrong rectangle cannot compare equal.
    const WindowRect frame{107, 100, 907, 700}, window{100, 100, 914, 707};  // 7-pixel resize borders
    const struct {
        const char* name;
        // The first two are inputs, nullopt being one that could not be read; the last is the
        // expected answer.
        std::optional<WindowRect> frame, window, bounds;
    } cases[] = {
        {"both read: the frame, without the invisible borders", frame, window, frame},
        {"no compositor answer", std::nullopt, window, window},
        {"an empty frame", WindowRect{0, 0, 0, 0}, window, window},
        {"an inverted frame", WindowRect{907, 100, 107, 700}, window, window},
        {"nothing readable", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(visible_bounds(c.frame, c.window), c.bounds);
    }
}

TEST(WindowBounds, ShellWindowsAreKnownByTheirExactClass) {
    for (const char* shell : {"Progman", "WorkerW", "Shell_TrayWnd", "Windows.UI.Core.CoreWindow"})
        EXPECT_TRUE(is_shell_window_class(shell)) << shell;
    // Near misses: a different case, a trailing space and an empty name must all fail, so the
    // whole string has to match.
    for (const char* other : {"progman", "Notepad", "Chrome_WidgetWin_1", "Shell_TrayWnd ", ""})
        EXPECT_FALSE(is_shell_window_class(other)) << other;
}

}  // namespace
}  // namespace marbloft
