// The desktop program: the three windows from their definitions, the bridge to their pages, the
// capture frame's chrome and passthrough thread, the hotkeys, and the event loop.
#pragma once

#include <string_view>
#include <vector>

#include "app/startup.hpp"
#include "platform/window_shell.hpp"
#include "state/app_state.hpp"

namespace marbloft {

// Compiled in from resources/.
std::string_view window_definitions_json();
std::string_view program_icon_png();

// The window definitions in creation order.
Result<std::vector<WindowDefinition>> window_definitions();

// Creates every window (the main one with the program icon); the first failure ends it.
Result<> create_windows(App& app);

// Runs the desktop program in a started application until the main window closes; returns the
// exit code. Its channel answers the command line once the windows are there.
int run_desktop_program(Running& running);

}  // namespace marbloft
