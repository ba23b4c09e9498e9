// Small helpers over Xlib: error trapping and window properties.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "platform/linux-x11/x11_connection.hpp"

namespace marbloft::x11 {

// Runs `fn`, waits for the server to answer, and returns the first X error code it caused
// (0 for none). Errors of other connections go on to the handler that was installed before.
int trap_errors(Display* d, const std::function<void()>& fn);

Atom atom(Display* d, const char* name);
// A property of 32-bit items (CARDINAL, WINDOW, ATOM); none when absent.
std::optional<std::vector<unsigned long>> long_property(Display* d, ::Window w, Atom property, Atom type);
std::optional<std::string> text_property(Display* d, ::Window w, Atom property, Atom type);

}  // namespace marbloft::x11
