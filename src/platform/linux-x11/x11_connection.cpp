/*
 * Keeps the latest error text of each connection opened here in a map guarded by a mutex.
 * open_display installs the process-wide handler once and adds an entry, the handler fills it,
 * take_error empties it and DisplayCloser removes it.
 */
#include "platform/linux-x11/x11_connection.hpp"

#include <cstdlib>
#include <map>
#include <mutex>

namespace marbloft::x11 {

namespace {

std::mutex g_mutex;
std::map<Display*, std::string> g_errors;  // our connections and their last error
XErrorHandler g_previous = nullptr;
bool g_installed = false;

int on_error(Display* display, XErrorEvent* event) {
    {
        std::lock_guard lock(g_mutex);
        auto it = g_errors.find(display);
        if (it != g_errors.end()) {
            char text[256] = {};
            XGetErrorText(display, event->error_code, text, sizeof text);
            it->second =
                fmt::format("{} (request {}.{})", text, int(event->request_code), int(event->minor_code));
            return 0;
        }
    }
    // Connections of other parts of the program (the toolkit) keep their own handling.
    return g_previous ? g_previous(display, event) : 0;
}

}  // namespace

void DisplayCloser::operator()(Display* d) const {
    if (!d) return;
    // Called without the mutex, because closing can deliver outstanding errors to on_error, which
    // locks it.
    XCloseDisplay(d);
    std::lock_guard lock(g_mutex);
    g_errors.erase(d);
}

Result<DisplayPtr> open_display() {
    const char* name = std::getenv("DISPLAY");
    Display* d = XOpenDisplay(nullptr);
    if (!d) return fail("cannot open the X display {}", name && *name ? name : "(DISPLAY is not set)");
    std::lock_guard lock(g_mutex);
    // A second installation would store on_error as its own g_previous, and an error on a foreign
    // display would then recurse without end.
    if (!g_installed) {
        g_previous = XSetErrorHandler(on_error);
        g_installed = true;
    }
    g_errors[d] = {};
    return DisplayPtr(d);
}

std::optional<std::string> take_error(Display* display) {
    std::lock_guard lock(g_mutex);
    auto it = g_errors.find(display);
    if (it == g_errors.end() || it->second.empty()) return std::nullopt;
    return std::exchange(it->second, {});
}

}  // namespace marbloft::x11
