/*
 * Drives a real X display as a user would: it opens windows, injects pointer and key input through
 * XTest, and reads back which window was clicked. The input methods end in XSync, so the server
 * has processed the request before the test goes on.
 */
#include "support/x11_test_support.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace marbloft::testing {

// An unset or empty DISPLAY leaves d_ null; the methods below need a connection, so test the
// object first.
XTestDisplay::XTestDisplay() {
    const char* name = std::getenv("DISPLAY");
    if (name && *name) d_ = XOpenDisplay(name);
}

XTestDisplay::~XTestDisplay() {
    if (d_) XCloseDisplay(d_);
}

XWindowId XTestDisplay::client_window(int x, int y, int width, int height, const std::string& title) {
    XSetWindowAttributes attrs{};
    attrs.background_pixel = WhitePixel(d_, DefaultScreen(d_));
    attrs.event_mask = ButtonPressMask | StructureNotifyMask;
    ::Window w = XCreateWindow(d_, DefaultRootWindow(d_), x, y, width, height, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWBackPixel | CWEventMask, &attrs);
    XStoreName(d_, w, title.c_str());
    XSizeHints hints{};
    hints.flags = USPosition | PPosition;
    hints.x = x;
    hints.y = y;
    XSetWMNormalHints(d_, w, &hints);
    XMapRaised(d_, w);
    XSync(d_, False);
    // A window manager may map the window after the request returns, so XSync alone does not prove
    // it is viewable.
    eventually([&] {
        XWindowAttributes a{};
        XGetWindowAttributes(d_, w, &a);
        return a.map_state == IsViewable;
    });
    XSync(d_, False);
    return w;
}

void XTestDisplay::move_pointer(int x, int y) {
    XTestFakeMotionEvent(d_, -1, x, y, CurrentTime);
    XSync(d_, False);
}

void XTestDisplay::button(bool down) {
    XTestFakeButtonEvent(d_, 1, down, CurrentTime);
    XSync(d_, False);
}

void XTestDisplay::key(const char* keysym_name, bool down) {
    XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, XStringToKeysym(keysym_name)), down, CurrentTime);
    XSync(d_, False);
}

bool XTestDisplay::pressed(XWindowId w) {
    XSync(d_, False);
    XEvent e;
    // The loop drains this window's queued presses, so three clicks give one true, then false.
    bool got = false;
    while (XCheckTypedWindowEvent(d_, w, ButtonPress, &e)) got = true;
    return got;
}

bool eventually(const std::function<bool()>& done, int tries) {
    for (int i = 0; i < tries; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

}  // namespace marbloft::testing
