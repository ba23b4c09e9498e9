// Key state (XQueryKeymap) and the stacking list of top-level windows as the window manager
// publishes it (EWMH).
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <mutex>

#include "platform/linux-x11/x11.hpp"
#include "platform/linux-x11/x11_services.hpp"

namespace marbloft {

namespace {

// Asks the server for the current key state on each call instead of following key events, so it
// needs neither focus nor a grab. The connection is opened on the first call and then kept under
// the mutex.
class X11Keyboard final : public Keyboard {
  public:
    Result<bool> escape_down() override {
        std::lock_guard lock(mutex_);
        if (!display_) display_ = MB_TRY(x11::open_display());
        Display* d = display_.get();
        KeyCode code = XKeysymToKeycode(d, XK_Escape);
        // The layout has no Escape key, so it cannot be held down; this is an answer, not an
        // error.
        if (code == 0) return false;
        char keys[32] = {};
        XQueryKeymap(d, keys);
        // The key map has one bit for each of 256 keycodes. Keycode 9, for example, is bit 1 of
        // byte 1.
        return (keys[code / 8] & (1 << (code % 8))) != 0;
    }

  private:
    std::mutex mutex_;
    x11::DisplayPtr display_;
};

class X11TopLevelWindows final : public TopLevelWindows {
  public:
    // Lists the windows from the topmost down. The handles are a snapshot, and a window may close
    // while the list is being read.
    Result<std::vector<TopLevel>> top_first() override {
        std::lock_guard lock(mutex_);
        if (!display_) display_ = MB_TRY(x11::open_display());
        Display* d = display_.get();
        ::Window root = DefaultRootWindow(d);
        std::vector<::Window> stacking;
        if (auto list = x11::long_property(d, root, x11::atom(d, "_NET_CLIENT_LIST_STACKING"), XA_WINDOW)) {
            stacking.assign(list->begin(), list->end());
        } else {
            // No window manager: the root's children in stacking order.
            ::Window r = 0, parent = 0, *children = nullptr;
            unsigned n = 0;
            if (XQueryTree(d, root, &r, &parent, &children, &n)) stacking.assign(children, children + n);
            if (children) XFree(children);
        }
        std::vector<TopLevel> out;
        // Both sources give the bottom window first, so the walk goes backwards.
        for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
            TopLevel t;
            // A window that closed since the list was read makes its requests fail. Xlib's default
            // error handler would end the process, so errors are trapped window by window, and the
            // entry keeps whatever was read.
            x11::trap_errors(d, [&] { t = describe(d, root, *it); });
            out.push_back(std::move(t));
        }
        return out;
    }

  private:
    TopLevel describe(Display* d, ::Window root, ::Window w) {
        TopLevel t;
        t.handle = w;
        // The UTF-8 title is preferred, and the older WM_NAME is only a fallback for windows
        // without it.
        Atom utf8 = x11::atom(d, "UTF8_STRING");
        if (auto name = x11::text_property(d, w, x11::atom(d, "_NET_WM_NAME"), utf8))
            t.title = *name;
        else if (auto legacy = x11::text_property(d, w, XA_WM_NAME, XA_STRING))
            t.title = *legacy;

        XWindowAttributes attrs{};
        if (!XGetWindowAttributes(d, w, &attrs)) return t;
        // IsViewable requires all ancestors to be mapped too. InputOnly windows are left out
        // because they have no pixels.
        t.visible = attrs.map_state == IsViewable && attrs.c_class == InputOutput;

        // Minimised windows can be marked in two ways, by the EWMH hidden state or by the older
        // WM_STATE, and either one is enough.
        if (auto state = x11::long_property(d, w, x11::atom(d, "_NET_WM_STATE"), XA_ATOM)) {
            Atom hidden = x11::atom(d, "_NET_WM_STATE_HIDDEN");
            t.minimized = std::ranges::find(*state, hidden) != state->end();
        }
        // This property uses its own name as its type, so the same atom is passed twice.
        Atom wm_state = x11::atom(d, "WM_STATE");
        if (auto st = x11::long_property(d, w, wm_state, wm_state);
            st && !st->empty() && (*st)[0] == IconicState)
            t.minimized = true;

        if (auto types = x11::long_property(d, w, x11::atom(d, "_NET_WM_WINDOW_TYPE"), XA_ATOM)) {
            // A window may list several types in order of preference; one match anywhere in the
            // list marks it as a helper.
            for (const char* helper :
                 {"_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_TOOLBAR",
                  "_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_MENU",
                  "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU",
                  "_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_WINDOW_TYPE_NOTIFICATION",
                  "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_DND", "_NET_WM_WINDOW_TYPE_SPLASH"}) {
                if (std::ranges::find(*types, x11::atom(d, helper)) != types->end()) t.helper_kind = true;
            }
        }

        int x = 0, y = 0;
        ::Window child = 0;
        // The position in attrs is relative to the parent, often a frame made by the window
        // manager. Translating the window's own origin gives root coordinates in either case.
        if (!XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child)) return t;
        std::int64_t left = x, top = y, right = x + attrs.width, bottom = y + attrs.height;
        // Client-side decorations draw invisible shadows inside the window; leave them out.
        if (auto gtk = x11::long_property(d, w, x11::atom(d, "_GTK_FRAME_EXTENTS"), XA_CARDINAL);
            gtk && gtk->size() >= 4) {
            // Both extent properties are ordered left, right, top, bottom. A window from 100 to
            // 900 with shadows of 26 on each side shrinks to 126 to 874.
            left += static_cast<long>((*gtk)[0]);
            right -= static_cast<long>((*gtk)[1]);
            top += static_cast<long>((*gtk)[2]);
            bottom -= static_cast<long>((*gtk)[3]);
        }
        // The window manager's frame (title bar, borders) belongs to what the user sees.
        if (auto net = x11::long_property(d, w, x11::atom(d, "_NET_FRAME_EXTENTS"), XA_CARDINAL);
            net && net->size() >= 4) {
            // Here the edges move outwards: with a 30 pixel title bar, a top of 200 becomes 170.
            left -= static_cast<long>((*net)[0]);
            right += static_cast<long>((*net)[1]);
            top -= static_cast<long>((*net)[2]);
            bottom += static_cast<long>((*net)[3]);
        }
        // If the shadows use up the whole window, bounds keeps its default value instead of an
        // inverted rectangle.
        if (right > left && bottom > top)
            t.bounds = WindowRect{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                                  static_cast<std::int32_t>(right), static_cast<std::int32_t>(bottom)};
        return t;
    }

    std::mutex mutex_;
    x11::DisplayPtr display_;
};

}  // namespace

// No connection is made here, so a missing display shows up only as an error from the first
// escape_down call.
std::unique_ptr<Keyboard> make_x11_keyboard() {
    return std::make_unique<X11Keyboard>();
}
std::unique_ptr<TopLevelWindows> make_x11_top_level_windows() {
    return std::make_unique<X11TopLevelWindows>();
}

}  // namespace marbloft
