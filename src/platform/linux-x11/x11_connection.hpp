// A connection to the X server for one user of it, with X protocol errors turned into values
// instead of the library's default of ending the program.
#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace marbloft::x11 {

struct DisplayCloser {
    void operator()(Display* d) const;
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Opens $DISPLAY; fails with "cannot open the X display <name>".
Result<DisplayPtr> open_display();

// The last protocol error seen on this connection since the previous call, as text.
std::optional<std::string> take_error(Display* display);

}  // namespace marbloft::x11
