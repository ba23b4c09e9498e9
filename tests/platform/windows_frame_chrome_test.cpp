// The capture frame's chrome on a real window with a title bar, a system menu and edges: after it
// is installed none of them comes back, whatever styles are set later, the window draws no frame
// of its own, and it is destroyed as any other window.
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/windows/window_styles.hpp"

namespace marbloft {
namespace {

// What reached the window's own procedure (behind the chrome).
struct Seen {
    int nc_paints = 0;
    int nc_destroys = 0;
    LPARAM nc_activate = 0;
    // WM_NCPAINT sent while the window was being destroyed, after the chrome had gone.
    int nc_paints_at_destroy = 0;
};
Seen g_seen;

LRESULT CALLBACK recording_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_NCPAINT:
            ++g_seen.nc_paints;
            return 0;
        case WM_NCACTIVATE:
            g_seen.nc_activate = lp;
            break;
        case WM_NCDESTROY: {
            ++g_seen.nc_destroys;
            const int before = g_seen.nc_paints;
            ::SendMessageW(hwnd, WM_NCPAINT, 1, 0);
            g_seen.nc_paints_at_destroy = g_seen.nc_paints - before;
            break;
        }
        default:
            break;
    }
    return ::DefWindowProcW(hwnd, msg, wp, lp);
}

constexpr DWORD kCaptioned = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr DWORD kEdges = WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE;

HWND captioned_window() {
    WNDCLASSW cls{};
    cls.lpfnWndProc = recording_proc;
    cls.hInstance = ::GetModuleHandleW(nullptr);
    cls.lpszClassName = L"MarbloftTestCaptioned";
    ::RegisterClassW(&cls);
    return ::CreateWindowExW(kEdges | WS_EX_APPWINDOW, cls.lpszClassName, L"captioned", kCaptioned, 100, 100,
                             400, 300, nullptr, nullptr, cls.hInstance, nullptr);
}

DWORD style(HWND hwnd) {
    return static_cast<DWORD>(::GetWindowLongW(hwnd, GWL_STYLE));
}
DWORD ex_style(HWND hwnd) {
    return static_cast<DWORD>(::GetWindowLongW(hwnd, GWL_EXSTYLE));
}

// Frameless: a popup without caption (neither of its two bits), system menu or edges.
void expect_frameless(HWND hwnd, const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(style(hwnd) & (WS_POPUP | WS_BORDER | WS_DLGFRAME | WS_SYSMENU), DWORD{WS_POPUP});
    EXPECT_EQ(ex_style(hwnd) & kEdges, 0u);
}

TEST(WindowsFrameChrome, NoFrameComesBackAndTheWindowPaintsNone) {
    g_seen = {};
    HWND hwnd = captioned_window();
    ASSERT_TRUE(hwnd);
    RECT client{};
    ::GetClientRect(hwnd, &client);
    ASSERT_LT(client.bottom, 300) << "the test window must start with a title bar";

    auto installed = install_frameless_chrome(hwnd);
    ASSERT_TRUE(installed) << installed.error().to_string();
    expect_frameless(hwnd, "installed");
    // What else the window was keeps.
    EXPECT_TRUE(style(hwnd) & WS_MINIMIZEBOX);
    EXPECT_TRUE(style(hwnd) & WS_CLIPCHILDREN);
    EXPECT_TRUE(ex_style(hwnd) & WS_EX_APPWINDOW);
    // The frame was measured again: all of the window is its client area.
    RECT outer{};
    ::GetWindowRect(hwnd, &outer);
    ::GetClientRect(hwnd, &client);
    EXPECT_EQ(client.right, outer.right - outer.left);
    EXPECT_EQ(client.bottom, outer.bottom - outer.top);

    // Styles set later lose the frame on the way in.
    ::SetWindowLongW(hwnd, GWL_STYLE, static_cast<LONG>(style(hwnd) | WS_CAPTION | WS_SYSMENU));
    ::SetWindowLongW(hwnd, GWL_EXSTYLE, static_cast<LONG>(ex_style(hwnd) | kEdges));
    expect_frameless(hwnd, "after styles with a frame were set");
    EXPECT_TRUE(style(hwnd) & WS_MINIMIZEBOX);

    // The shell's own switches of the window still take.
    set_pointer_passthrough(hwnd, true);
    EXPECT_EQ(ex_style(hwnd) & (WS_EX_TRANSPARENT | WS_EX_LAYERED), DWORD{WS_EX_TRANSPARENT | WS_EX_LAYERED});
    set_pointer_passthrough(hwnd, false);
    EXPECT_EQ(ex_style(hwnd) & WS_EX_TRANSPARENT, 0u);
    set_ex_style_bits(hwnd, WS_EX_NOACTIVATE, true);
    EXPECT_TRUE(ex_style(hwnd) & WS_EX_NOACTIVATE);
    set_ex_style_bits(hwnd, WS_EX_NOACTIVATE, false);
    EXPECT_FALSE(ex_style(hwnd) & WS_EX_NOACTIVATE);
    expect_frameless(hwnd, "after the shell's switches");

    // No frame is painted, and activation repaints none.
    const int painted = g_seen.nc_paints;
    ::SendMessageW(hwnd, WM_NCPAINT, 1, 0);
    EXPECT_EQ(g_seen.nc_paints, painted);
    ::SendMessageW(hwnd, WM_NCACTIVATE, TRUE, 0x1234);
    EXPECT_EQ(g_seen.nc_activate, -1);

    // Destroyed, the window takes its messages again without the chrome in front, then is gone.
    EXPECT_TRUE(::DestroyWindow(hwnd));
    EXPECT_EQ(g_seen.nc_destroys, 1);
    EXPECT_EQ(g_seen.nc_paints_at_destroy, 1);
    EXPECT_FALSE(::IsWindow(hwnd));
}

TEST(WindowsFrameChrome, AWindowThatIsGoneIsAnError) {
    HWND hwnd = captioned_window();
    ASSERT_TRUE(hwnd);
    ::DestroyWindow(hwnd);
    // Windows refuses the window procedure; Wine's takes any handle, and measuring the frame
    // again fails instead.
    auto installed = install_frameless_chrome(hwnd);
    ASSERT_FALSE(installed);
    const std::string text = installed.error().to_string();
    EXPECT_TRUE(text == "installing the capture frame window procedure failed" ||
                text.starts_with("SetWindowPos: "))
        << text;
}

}  // namespace
}  // namespace marbloft
