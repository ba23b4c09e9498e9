// The services of the Windows desktop backend, each made by its own file.
#pragma once

#include <memory>

#include "platform/audio_loopback.hpp"
#include "platform/desktop_shell.hpp"
#include "platform/displays.hpp"
#include "platform/frame_source.hpp"
#include "platform/hotkeys.hpp"
#include "platform/top_level_windows.hpp"
#include "platform/window_shell.hpp"

namespace marbloft {

std::unique_ptr<DesktopShell> make_windows_desktop_shell();
// The monitors, and stills of the screen through GDI.
std::unique_ptr<Displays> make_windows_displays();
// Screen frames through GDI: the reader of every Windows, and of Wine.
std::unique_ptr<FrameSource> make_gdi_frame_source();
// Screen frames through Graphics Capture where the system offers it, else through GDI.
std::unique_ptr<FrameSource> make_windows_frame_source();
// Which device a WASAPI stream reads: what the default output device plays (loopback), or the
// default recording device (a test choice: under Wine loopback streams cannot be read, and the
// sound server's monitor of the output is a recording device).
enum class WasapiEndpoint { DefaultOutput, DefaultRecording };
std::unique_ptr<AudioLoopback> make_wasapi_loopback(WasapiEndpoint endpoint = WasapiEndpoint::DefaultOutput);
// Global shortcuts through RegisterHotKey.
std::unique_ptr<GlobalHotkeys> make_windows_hotkeys();
// Other programs' windows, for the window picker.
std::unique_ptr<TopLevelWindows> make_windows_top_level_windows();
// The program's windows: Win32 windows hosting WebView2 views, driven from the thread that
// made the shell (it runs the message loop).
std::unique_ptr<WindowShell> make_webview2_window_shell(Displays& displays);

}  // namespace marbloft
