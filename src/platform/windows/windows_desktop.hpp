// The services of the Windows desktop backend, each made by its own file.
#pragma once

#include <memory>

#include "platform/desktop_shell.hpp"

namespace marbloft {

std::unique_ptr<DesktopShell> make_windows_desktop_shell();

}  // namespace marbloft
