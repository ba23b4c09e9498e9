// The Windows desktop. Written so far: the desktop shell (open, show in Explorer, message
// boxes), the monitors and screen frames through GDI, global shortcuts, sound through WASAPI
// loopback. The other services are left empty, as optional capabilities are, so that a command
// needing one reports that this system lacks it; the front doors without windows (`invoke`,
// `serve`, `export`) fill the window shell with a records-only one.
//   not written: window shell (WebView2), frames through Graphics Capture, pointer and keys,
//   other programs' windows, clipboard.
#include "platform/platform.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <string_view>

#include "platform/windows/windows_desktop.hpp"

namespace marbloft {

Result<DesktopSession> desktop_session() {
    // No window shell yet: nothing to show windows with.
    return fail("the Windows desktop program is not written yet");
}

std::string describe(const DesktopSession& session) {
    return fmt::format("Windows desktop {}", session.display);
}

bool init_window_system() {
    return false;
}

Platform make_native_platform(bool) {
    Platform p;
    p.desktop = make_windows_desktop_shell();
    p.hotkeys = make_windows_hotkeys();
    p.displays = make_windows_displays();
    p.frames = make_gdi_frame_source();
    // Under Wine a loopback stream cannot be read; its tests record the sound server's monitor of
    // the output, a recording device, through the same capture loop.
    const char* sound = std::getenv("MARBLOFT_TEST_SOUND_SOURCE");
    p.audio = make_wasapi_loopback(sound && std::string_view(sound) == "recording"
                                       ? WasapiEndpoint::DefaultRecording
                                       : WasapiEndpoint::DefaultOutput);
    return p;
}

}  // namespace marbloft
