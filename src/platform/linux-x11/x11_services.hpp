// The X11 services of the window shell: key state, other programs' windows, global shortcuts.
// Each keeps a connection of its own, opened on first use.
#pragma once

#include <memory>

#include "platform/hotkeys.hpp"
#include "platform/keyboard.hpp"
#include "platform/top_level_windows.hpp"

namespace marbloft {

std::unique_ptr<Keyboard> make_x11_keyboard();
std::unique_ptr<TopLevelWindows> make_x11_top_level_windows();
// Fails when no display can be opened.
Result<std::unique_ptr<GlobalHotkeys>> make_x11_hotkeys();

}  // namespace marbloft
