// The operating-system services the program uses, chosen once at start-up.
#pragma once

#include <memory>

#include "platform/audio_loopback.hpp"
#include "platform/desktop_shell.hpp"
#include "platform/displays.hpp"
#include "platform/frame_source.hpp"
#include "platform/hotkeys.hpp"
#include "platform/input.hpp"
#include "platform/keyboard.hpp"
#include "platform/top_level_windows.hpp"
#include "platform/window_shell.hpp"

namespace marbloft {

struct Platform {
    std::unique_ptr<DesktopShell> desktop;
    std::unique_ptr<GlobalHotkeys> hotkeys;
    std::unique_ptr<Displays> displays;
    std::unique_ptr<FrameSource> frames;
    std::unique_ptr<AudioLoopback> audio;
    std::unique_ptr<Input> input;
    std::unique_ptr<Keyboard> keyboard;
    std::unique_ptr<TopLevelWindows> top_level;
    std::unique_ptr<WindowShell> windows;
};

// Prepares the window system (GTK on Linux); false when the display cannot be opened.
bool init_window_system();
// The real services of this system. `with_windows` gives the window shell of the desktop
// (after init_window_system); without it windows are records only, as `serve` and the
// command line need.
Platform make_native_platform(bool with_windows = false);
// In-memory services for tests.
Platform make_fake_platform();

}  // namespace marbloft
