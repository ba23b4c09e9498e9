// The Win32 styles of the program's windows: what a window definition asks for, the switches the
// shell flips later (pointer passthrough, activation), and the frameless chrome of the capture
// frame. Everything here runs on the thread that owns the window.
#pragma once

#include "platform/win32/win32.hpp"
#include "platform/window_shell.hpp"

namespace marbloft {

DWORD window_style(const WindowDefinition& d);
DWORD window_ex_style(const WindowDefinition& d);

// Turns the extended-style `bits` on or off.
void set_ex_style_bits(HWND hwnd, LONG_PTR bits, bool on);
// True: pointer events pass through the window (layered and transparent; it stays fully opaque).
void set_pointer_passthrough(HWND hwnd, bool ignore);

// Takes every system border off the window for the rest of its life: no caption, system menu or
// edges (also when its styles are changed later), no painting of a non-client area, and where
// the desktop compositor allows it no compositor frame, rounded corners or outline. Those last
// overrides are optional (older systems lack them) and only logged when refused; the error is of
// the steps without which the window would keep its frame.
Result<> install_frameless_chrome(HWND hwnd);

}  // namespace marbloft
