// The X11 services: monitors, pointer and keys, other programs' windows, global shortcuts.
// Each keeps a connection of its own, opened on first use.
#pragma once

#include <memory>

#include "platform/displays.hpp"
#include "platform/hotkeys.hpp"
#include "platform/input.hpp"
#include "platform/top_level_windows.hpp"

namespace marbloft {

std::unique_ptr<Displays> make_x11_displays();
std::unique_ptr<Input> make_x11_input();
std::unique_ptr<TopLevelWindows> make_x11_top_level_windows();
// Fails when no display can be opened.
Result<std::unique_ptr<GlobalHotkeys>> make_x11_hotkeys();

}  // namespace marbloft
