// The Windows desktop. Written so far: the windows (WebView2), other programs' windows, the
// desktop shell (open, show in Explorer, message boxes), the monitors, screen frames through
// Graphics Capture (GDI where the system lacks it), global shortcuts, sound through WASAPI
// loopback. The other services are left empty, as
// optional capabilities are, so that a command needing one reports that this system lacks it;
// the front doors without windows (`invoke`, `serve`, `export`) fill the window shell with a
// records-only one.
//   not written: pointer and keys, clipboard.
#include "platform/platform.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <string_view>

#include "platform/win32/win32.hpp"
// after windows.h
#include <objbase.h>

#include "platform/windows/windows_desktop.hpp"

namespace marbloft {

Result<DesktopSession> desktop_session() {
    // Every interactive Windows session has its desktop; the window system says whether this
    // one can be drawn on (init_window_system).
    return DesktopSession{DesktopKind::X11, "Default"};
}

std::string describe(const DesktopSession& session) {
    return fmt::format("Windows desktop {}", session.display);
}

namespace {

// Geometry in physical pixels on every monitor, each window told when its monitor's scale
// changes (Windows 10 1703 and later; older systems keep their own awareness). Set once, before
// the first window and the first reading of the monitors: a recording from the terminal needs it
// as much as the windows do, since Graphics Capture delivers physical pixels.
void use_physical_pixels() {
    static const bool done = [] {
        using SetAwareness = BOOL(WINAPI*)(HANDLE);
        const auto set_awareness = reinterpret_cast<SetAwareness>(reinterpret_cast<void*>(
            ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")));
        const HANDLE per_monitor_v2 = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4));
        if (!set_awareness || !set_awareness(per_monitor_v2)) ::SetProcessDPIAware();
        return true;
    }();
    (void)done;
}

}  // namespace

bool init_window_system() {
    use_physical_pixels();
    // The web views are single-threaded COM objects of the thread that runs the loop.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    return SUCCEEDED(com);
}

Platform make_native_platform(bool with_windows) {
    use_physical_pixels();
    Platform p;
    p.desktop = make_windows_desktop_shell();
    p.hotkeys = make_windows_hotkeys();
    p.displays = make_windows_displays();
    p.frames = make_windows_frame_source();
    // Under Wine a loopback stream cannot be read; its tests record the sound server's monitor of
    // the output, a recording device, through the same capture loop.
    const char* sound = std::getenv("MARBLOFT_TEST_SOUND_SOURCE");
    p.audio = make_wasapi_loopback(sound && std::string_view(sound) == "recording"
                                       ? WasapiEndpoint::DefaultRecording
                                       : WasapiEndpoint::DefaultOutput);
    p.top_level = make_windows_top_level_windows();
    if (with_windows) p.windows = make_webview2_window_shell(*p.displays);
    return p;
}

}  // namespace marbloft
