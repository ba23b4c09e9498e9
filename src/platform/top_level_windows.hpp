// Other programs' top-level windows, as the window picker and `list_windows` see them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "platform/window_shell.hpp"

namespace marbloft {

struct TopLevel {
    std::uint64_t handle = 0;
    std::string title;  // UTF-8, invalid sequences replaced
    bool visible = false;
    bool minimized = false;
    // Docks, desktops, toolbars, menus, utility and other helper windows that are never picked.
    bool helper_kind = false;
    // The window's visible bounds: without invisible client-side shadows, with the window
    // manager's frame. None when the window cannot be measured.
    std::optional<WindowRect> bounds;
};

class TopLevelWindows {
  public:
    virtual ~TopLevelWindows() = default;
    // Every top-level window in stacking order, topmost first.
    virtual Result<std::vector<TopLevel>> top_first() = 0;
};

}  // namespace marbloft
