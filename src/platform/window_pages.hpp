// What every window shell answers its pages the same way: window events as script, and the
// monitor queries of the page bridge.
#pragma once

#include <string>

#include "core/events.hpp"
#include "platform/displays.hpp"
#include "platform/window_shell.hpp"

namespace marbloft {

// Script that hands a window event ("moved", "resized", "scale-changed", "focus-changed") to
// the page.
std::string window_event_script(const char* kind, const Json& payload);

// "current_monitor": the monitor under the centre of `window` (the nearest one when it is off
// every monitor); "monitor_from_point": the one holding the point {x, y} of the virtual desktop,
// null when none does. Null too when the monitors cannot be read.
Result<Json> monitor_answer(Displays& displays, const WindowRect& window, const std::string& op,
                            const Json& args);

}  // namespace marbloft
