// The GTK + WebKitGTK window shell; needs gtk_init to have succeeded.
#pragma once

#include <memory>

#include "platform/displays.hpp"
#include "platform/window_shell.hpp"

namespace marbloft {

std::unique_ptr<WindowShell> make_gtk_window_shell(Displays& displays);

}  // namespace marbloft
