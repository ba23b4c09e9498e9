// The operating-system services the program uses, chosen once at start-up.
#pragma once

#include <memory>

#include "platform/desktop_shell.hpp"
#include "platform/displays.hpp"
#include "platform/hotkeys.hpp"
#include "platform/input.hpp"
#include "platform/top_level_windows.hpp"
#include "platform/window_shell.hpp"

namespace marbloft {

struct Platform {
    std::unique_ptr<DesktopShell> desktop;
    std::unique_ptr<GlobalHotkeys> hotkeys;
    std::unique_ptr<Displays> displays;
    std::unique_ptr<WindowShell> windows;
    std::unique_ptr<TopLevelWindows> top_level;
    std::unique_ptr<Input> input;
};

// The real services of this system. `with_windows` false gives the headless window shell
// (no display needed) for `serve` and the command line.
Platform make_native_platform(bool with_windows = false);
// Prepares the window system (GTK on Linux); false when the display cannot be opened.
bool init_window_system();
// In-memory services for tests.
Platform make_fake_platform();

}  // namespace marbloft
