/*
 * Collects X errors caused by a single callback and copies window properties into standard
 * containers. Xlib has one error handler for the whole process, so trap_errors swaps its own in,
 * runs the callback and puts the old one back, with the shared state guarded by a mutex. The two
 * property readers go through read_property, which checks type and item size and frees Xlib's
 * buffer after the copy.
 */
#include "platform/linux-x11/x11.hpp"

#include <X11/Xatom.h>

#include <cstdlib>
#include <mutex>

namespace marbloft::x11 {

namespace {

std::mutex g_trap_mutex;
Display* g_trapped = nullptr;
int g_error = 0;
XErrorHandler g_previous = nullptr;

int on_error(Display* d, XErrorEvent* e) {
    if (d == g_trapped) {
        if (g_error == 0) g_error = e->error_code;
        return 0;
    }
    return g_previous ? g_previous(d, e) : 0;
}

}  // namespace

int trap_errors(Display* d, const std::function<void()>& fn) {
    // Held while fn runs, so fn must not call trap_errors itself.
    std::lock_guard lock(g_trap_mutex);
    // Errors arrive late; without this, one from an earlier request would be counted as fn's.
    XSync(d, False);
    g_trapped = d;
    g_error = 0;
    g_previous = XSetErrorHandler(on_error);
    fn();
    XSync(d, False);
    XSetErrorHandler(g_previous);
    g_trapped = nullptr;
    return g_error;
}

Atom atom(Display* d, const char* name) {
    return XInternAtom(d, name, False);
}

namespace {

// Reads a property of the given type and item size; `take` copies the items out before they
// are freed. False when the property is absent or of another type or size.
template <typename Take>
bool read_property(Display* d, ::Window w, Atom property, Atom type, int item_bits, Take&& take) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length is in 32-bit units, so at most 65536 * 4 = 262144 bytes are read.
    if (XGetWindowProperty(d, w, property, 0, 1 << 16, False, type, &actual, &format, &count, &after,
                           &data) != Success)
        return false;
    const bool ok = data && actual == type && format == item_bits;
    if (ok) take(data, count);
    if (data) XFree(data);
    return ok;
}

}  // namespace

std::optional<std::vector<unsigned long>> long_property(Display* d, ::Window w, Atom property, Atom type) {
    std::vector<unsigned long> out;
    if (!read_property(d, w, property, type, 32, [&](unsigned char* data, unsigned long count) {
            auto* items = reinterpret_cast<unsigned long*>(data);  // 32-bit items arrive as longs
            out.assign(items, items + count);
        }))
        return std::nullopt;
    return out;
}

std::optional<std::string> text_property(Display* d, ::Window w, Atom property, Atom type) {
    std::string out;
    if (!read_property(d, w, property, type, 8, [&](unsigned char* data, unsigned long count) {
            out.assign(reinterpret_cast<char*>(data), count);
        }))
        return std::nullopt;
    return out;
}

}  // namespace marbloft::x11
