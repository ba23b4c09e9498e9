/*
 * Chooses the rectangle that stands for a window and tells shell windows by their class name,
 * working from the arguments alone.
 */
#include "platform/window_bounds.hpp"

#include <array>

namespace marbloft {

std::optional<WindowRect> visible_bounds(const std::optional<WindowRect>& frame_bounds,
                                         const std::optional<WindowRect>& window_rect) {
    // Edges are compared, not subtracted, so far-apart ones cannot overflow. A frame of {0, 0, 0,
    // 0} falls through to the window rectangle, which is returned unchecked.
    if (frame_bounds && frame_bounds->left < frame_bounds->right && frame_bounds->top < frame_bounds->bottom)
        return frame_bounds;
    return window_rect;
}

bool is_shell_window_class(std::string_view class_name) {
    static constexpr std::array<std::string_view, 10> kShell{
        "Progman",           "WorkerW",
        "Shell_TrayWnd",     "Shell_SecondaryTrayWnd",
        "TrayNotifyWnd",     "Button",
        "DV2ControlHost",    "MultitaskingViewFrame",
        "ForegroundStaging", "Windows.UI.Core.CoreWindow"};
    for (auto name : kShell)
        if (name == class_name) return true;  // exact, case and all
    return false;
}

}  // namespace marbloft
