#include "platform/windows/window_styles.hpp"
// after windows.h
#include <commctrl.h>
#include <dwmapi.h>

#include "core/log.hpp"

namespace marbloft {

DWORD window_style(const WindowDefinition& d) {
    if (d.decorations) {
        DWORD style = WS_OVERLAPPEDWINDOW;
        if (!d.resizable) style &= ~WS_THICKFRAME;
        if (!d.maximizable) style &= ~WS_MAXIMIZEBOX;
        if (!d.minimizable) style &= ~WS_MINIMIZEBOX;
        return style;
    }
    // Undecorated: the page draws its own title bar; the boxes keep the taskbar's
    // minimize and maximize working.
    DWORD style = WS_POPUP | WS_CLIPCHILDREN;
    if (d.minimizable) style |= WS_MINIMIZEBOX;
    if (d.maximizable) style |= WS_MAXIMIZEBOX;
    if (!d.skip_taskbar) style |= WS_SYSMENU;
    return style;
}

DWORD window_ex_style(const WindowDefinition& d) {
    DWORD ex = d.skip_taskbar ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW;
    if (d.always_on_top) ex |= WS_EX_TOPMOST;
    if (!d.focus) ex |= WS_EX_NOACTIVATE;
    // What the page leaves clear shows the desktop: the view draws with no background of the
    // window behind it.
    if (d.transparent) ex |= WS_EX_NOREDIRECTIONBITMAP;
    return ex;
}

void set_ex_style_bits(HWND hwnd, LONG_PTR bits, bool on) {
    const LONG_PTR ex = ::GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    ::SetWindowLongPtrW(hwnd, GWL_EXSTYLE, on ? (ex | bits) : (ex & ~bits));
}

void set_pointer_passthrough(HWND hwnd, bool ignore) {
    const LONG_PTR ex = ::GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    const LONG_PTR wanted = ignore ? (ex | WS_EX_TRANSPARENT | WS_EX_LAYERED) : (ex & ~WS_EX_TRANSPARENT);
    if (wanted == ex) return;
    ::SetWindowLongPtrW(hwnd, GWL_EXSTYLE, wanted);
    if (wanted & WS_EX_LAYERED) ::SetLayeredWindowAttributes(hwnd, 0, 255, LWA_ALPHA);
}

namespace {

constexpr UINT_PTR kChromeSubclass = 1;

// A popup without a title bar or system menu, whatever else `style` holds.
DWORD frameless(DWORD style) {
    return (style & ~DWORD{WS_POPUP | WS_CAPTION | WS_SYSMENU}) | WS_POPUP;
}

DWORD edgeless(DWORD ex) {
    return ex & ~DWORD{WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE};
}

// Stands in front of the window's own procedure for as long as the window lives.
LRESULT CALLBACK chrome_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR) {
    switch (msg) {
        case WM_NCPAINT:
            return 0;
        case WM_NCACTIVATE:
            // Activation changes without repainting a frame.
            return ::DefSubclassProc(hwnd, msg, wp, -1);
        case WM_STYLECHANGING: {
            auto* change = reinterpret_cast<STYLESTRUCT*>(lp);
            // wParam carries GWL_STYLE or GWL_EXSTYLE, negative numbers widened to WPARAM.
            const int which = static_cast<int>(static_cast<DWORD>(wp));
            if (which == GWL_STYLE) change->styleNew = frameless(change->styleNew);
            if (which == GWL_EXSTYLE) change->styleNew = edgeless(change->styleNew);
            break;
        }
        case WM_NCDESTROY:
            ::RemoveWindowSubclass(hwnd, &chrome_proc, id);
            break;
        default:
            break;
    }
    return ::DefSubclassProc(hwnd, msg, wp, lp);
}

// Attributes of Windows 11 (build 22000) that older headers do not name.
constexpr DWORD kWindowCornerPreference = 33;  // DWMWA_WINDOW_CORNER_PREFERENCE
constexpr DWORD kBorderColour = 34;            // DWMWA_BORDER_COLOR
constexpr DWORD kDoNotRound = 1;               // DWMWCP_DONOTROUND
constexpr DWORD kColourNone = 0xFFFFFFFE;      // DWMWA_COLOR_NONE

}  // namespace

Result<> install_frameless_chrome(HWND hwnd) {
    if (!::SetWindowSubclass(hwnd, &chrome_proc, kChromeSubclass, 0))
        return fail("installing the capture frame window procedure failed");
    ::SetWindowLongW(hwnd, GWL_STYLE, static_cast<LONG>(frameless(::GetWindowLongW(hwnd, GWL_STYLE))));
    ::SetWindowLongW(hwnd, GWL_EXSTYLE, static_cast<LONG>(edgeless(::GetWindowLongW(hwnd, GWL_EXSTYLE))));

    const struct {
        DWORD attribute;
        DWORD value;
    } overrides[] = {{DWMWA_NCRENDERING_POLICY, DWMNCRP_DISABLED},
                     {kWindowCornerPreference, kDoNotRound},
                     {kBorderColour, kColourNone}};
    for (const auto& o : overrides) {
        if (HRESULT hr = ::DwmSetWindowAttribute(hwnd, o.attribute, &o.value, sizeof(o.value)); FAILED(hr))
            log::overlay_chrome()->debug("capture frame DWM override unavailable attribute={} error={}",
                                         o.attribute, win32::com_error(hr).to_string());
    }

    // The non-client area is measured again for the new styles.
    if (!::SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                        SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE))
        return fail(win32::last_error().context("SetWindowPos"));
    return {};
}

}  // namespace marbloft
