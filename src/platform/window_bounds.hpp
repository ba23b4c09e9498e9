// What the window picker measures of another program's window on Windows, as plain data.
#pragma once

#include <optional>
#include <string_view>

#include "platform/window_shell.hpp"

namespace marbloft {

// The rectangle a window shows: the compositor's extended frame bounds when it reports a
// non-empty one (without the invisible resize borders around the window), else the window
// rectangle; none when neither could be read.
std::optional<WindowRect> visible_bounds(const std::optional<WindowRect>& frame_bounds,
                                         const std::optional<WindowRect>& window_rect);

// Window classes of the Windows shell itself (desktop, taskbar, task view and the like), which
// are never picked.
bool is_shell_window_class(std::string_view class_name);

}  // namespace marbloft
