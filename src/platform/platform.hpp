// The operating-system services the program uses, chosen once at start-up.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "platform/audio_loopback.hpp"
#include "platform/capture_source.hpp"
#include "platform/clipboard.hpp"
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
    // Where the desktop chooses what is recorded (a portal); empty where the program chooses
    // from `displays` and `frames`.
    std::unique_ptr<CaptureSource> desktop_capture;
    std::unique_ptr<AudioLoopback> audio;
    // Optional capabilities: empty where the desktop does not offer them (no global pointer, no
    // list of other programs' windows on Wayland).
    std::unique_ptr<Input> input;
    std::unique_ptr<Keyboard> keyboard;
    std::unique_ptr<TopLevelWindows> top_level;
    // Only where the program has windows: the desktop program owns what it copies.
    std::unique_ptr<Clipboard> clipboard;
    std::unique_ptr<WindowShell> windows;
};

// The monitors, where this system's backend has them; the error says it has none.
inline Result<Displays*> displays_of(const Platform& platform) {
    if (!platform.displays) return fail("this system's monitors are not available to Marbloft yet");
    return platform.displays.get();
}

enum class DesktopKind { X11, Wayland };

struct DesktopSession {
    DesktopKind kind = DesktopKind::X11;
    std::string display;  // the display's name, as the environment gives it
};

// The desktop session this program runs in, from the environment: Wayland where WAYLAND_DISPLAY
// is set and DISPLAY is not (or the session says it is Wayland), X11 where DISPLAY is set. The
// error says why there is none it can use.
Result<DesktopSession> desktop_session();
// "Wayland display wayland-0", "X display :0".
std::string describe(const DesktopSession& session);
// Prepares the window system (GTK on Linux); false when the display cannot be opened. The
// desktop program's services then follow the display the window system opened.
bool init_window_system();
// The real services of this system. `with_windows` gives the window shell of the desktop
// (after init_window_system); without it, and where the system has no global shortcuts, those
// services are left empty for the front door to fill (see platform/fake/platform.hpp).
Platform make_native_platform(bool with_windows = false);

}  // namespace marbloft
