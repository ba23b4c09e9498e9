// The operating-system services the program uses, chosen once at start-up.
#pragma once

#include <memory>

#include "platform/desktop_shell.hpp"
#include "platform/displays.hpp"
#include "platform/hotkeys.hpp"

namespace marbloft {

struct Platform {
    std::unique_ptr<DesktopShell> desktop;
    std::unique_ptr<GlobalHotkeys> hotkeys;
    std::unique_ptr<Displays> displays;  // null when this build cannot list monitors
};

// The real services of this system.
Platform make_native_platform();
// In-memory services for tests.
Platform make_fake_platform();

}  // namespace marbloft
