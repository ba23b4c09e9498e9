// The GTK + WebKitGTK window shell; needs gtk_init to have succeeded.
#pragma once

#include <memory>

#include "platform/clipboard.hpp"
#include "platform/desktop_shell.hpp"
#include "platform/displays.hpp"
#include "platform/window_shell.hpp"

namespace marbloft {

std::unique_ptr<WindowShell> make_gtk_window_shell(Displays& displays);
// The CLIPBOARD selection, served by the GTK loop of the window shell.
std::unique_ptr<Clipboard> make_gtk_clipboard();
// Addresses, files and folders through the freedesktop services; GTK dialogs where windows are.
std::unique_ptr<DesktopShell> make_linux_desktop_shell();

}  // namespace marbloft
