// Other programs' top-level windows on Windows, topmost first: EnumWindows gives them in
// z-order; each is measured by DWM's extended frame bounds where it has them.
#include "platform/win32/win32.hpp"
// after windows.h
#include <dwmapi.h>

#include "platform/window_bounds.hpp"
#include "platform/windows/windows_desktop.hpp"

namespace marbloft {

namespace {

std::optional<WindowRect> rect_of(const RECT& r) {
    return WindowRect{r.left, r.top, r.right, r.bottom};
}

TopLevel describe_window(HWND hwnd) {
    TopLevel t;
    t.handle = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(hwnd));
    const int length = ::GetWindowTextLengthW(hwnd);
    if (length > 0) {
        std::wstring title(static_cast<std::size_t>(length) + 1, L'\0');
        const int got = ::GetWindowTextW(hwnd, title.data(), length + 1);
        title.resize(static_cast<std::size_t>(std::max(got, 0)));
        t.title = win32::utf8(title);  // unpaired surrogates become U+FFFD
    }
    t.visible = ::IsWindowVisible(hwnd) != FALSE;
    t.minimized = ::IsIconic(hwnd) != FALSE;
    wchar_t cls[129] = {};
    ::GetClassNameW(hwnd, cls, 129);
    t.helper_kind = (::GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) != 0 ||
                    is_shell_window_class(win32::utf8(cls));
    std::optional<WindowRect> frame, window;
    RECT r{};
    if (SUCCEEDED(::DwmGetWindowAttribute(hwnd, DWMWA_EXTENDED_FRAME_BOUNDS, &r, sizeof(r))))
        frame = rect_of(r);
    if (::GetWindowRect(hwnd, &r)) window = rect_of(r);
    t.bounds = visible_bounds(frame, window);
    return t;
}

class WindowsTopLevel final : public TopLevelWindows {
  public:
    Result<std::vector<TopLevel>> top_first() override {
        std::vector<TopLevel> found;
        // A failing enumeration still yields what it collected.
        ::EnumWindows(
            [](HWND hwnd, LPARAM p) -> BOOL {
                reinterpret_cast<std::vector<TopLevel>*>(p)->push_back(describe_window(hwnd));
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&found));
        return found;
    }
};

}  // namespace

std::unique_ptr<TopLevelWindows> make_windows_top_level_windows() {
    return std::make_unique<WindowsTopLevel>();
}

}  // namespace marbloft
