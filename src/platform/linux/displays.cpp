// Monitors from XRandR; the scale comes from Xft.dpi (or GDK_SCALE), as GTK programs see it.
#include <X11/Xatom.h>
#include <X11/Xresource.h>
#include <X11/extensions/Xrandr.h>

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "platform/displays.hpp"
#include "platform/linux/x11.hpp"
#include "platform/linux/x11_services.hpp"

namespace marbloft {

namespace {

// The first Xft.dpi line with a usable number wins, then GDK_SCALE, then 1.0. A line "Xft.dpi:
// 144" gives 144 / 96 = 1.5.
double desktop_scale(Display* d) {
    if (const char* rm = XResourceManagerString(d)) {
        std::string_view text(rm);
        for (std::size_t start = 0; start < text.size();) {
            auto end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            std::string_view line = text.substr(start, end - start);
            if (line.starts_with("Xft.dpi:")) {
                double dpi = std::atof(std::string(line.substr(8)).c_str());
                // atof skips leading blanks and gives 0 for text that is not a number, so such a
                // line is passed over and the search goes on.
                if (dpi > 0 && std::isfinite(dpi)) return dpi / 96.0;
            }
            // On a last line with no newline, end is text.size(), so this step goes past the end
            // and stops the loop.
            start = end + 1;
        }
    }
    if (const char* gdk = std::getenv("GDK_SCALE")) {
        int s = std::atoi(gdk);
        // atoi reads whole numbers, so "2" gives 2 and "1.5" gives 1; zero, a negative value or
        // plain text falls through to 1.0.
        if (s >= 1) return s;
    }
    return 1.0;
}

class X11Displays final : public Displays {
public:
    Result<std::vector<Monitor>> monitors() override {
        // Held for the whole query, so callers on several threads take turns on the one
        // connection.
        std::lock_guard lock(mutex_);
        // A failed open leaves display_ empty, so the next call tries again.
        if (!display_) display_ = MB_TRY(x11::open_display());
        Display* d = display_.get();
        ::Window root = DefaultRootWindow(d);
        const double scale = desktop_scale(d);

        // The work area the window manager publishes for the current desktop.
        std::optional<CaptureRect> work;
        // With fewer than four values work stays empty, and each monitor's full bounds serve as
        // its work area.
        if (auto area = x11::long_property(d, root, x11::atom(d, "_NET_WORKAREA"), XA_CARDINAL); area && area->size() >= 4)
            work = CaptureRect{static_cast<std::int32_t>((*area)[0]), static_cast<std::int32_t>((*area)[1]),
                               static_cast<std::uint32_t>((*area)[2]), static_cast<std::uint32_t>((*area)[3])};

        std::vector<Monitor> out;
        int count = 0;
        // True asks for active monitors only.
        XRRMonitorInfo* info = XRRGetMonitors(d, root, True, &count);
        for (int i = 0; info && i < count; ++i) {
            Monitor m;
            char* name = XGetAtomName(d, info[i].name);
            m.name = name ? name : "screen";
            if (name) XFree(name);
            m.bounds = {info[i].x, info[i].y, static_cast<std::uint32_t>(info[i].width),
                        static_cast<std::uint32_t>(info[i].height)};
            // The published area covers the whole desktop, so each monitor gets the part that
            // overlaps it.
            m.work_area = work ? intersect(m.bounds, *work) : m.bounds;
            m.scale = scale;
            m.primary = info[i].primary;
            out.push_back(m);
        }
        if (info) XRRFreeMonitors(info);
        // When XRandR lists nothing, the default screen stands in as one primary monitor, so a
        // successful call never returns an empty list.
        if (out.empty()) {
            Monitor m;
            m.name = "screen";
            m.bounds = {0, 0, static_cast<std::uint32_t>(DisplayWidth(d, DefaultScreen(d))),
                        static_cast<std::uint32_t>(DisplayHeight(d, DefaultScreen(d)))};
            m.work_area = work ? intersect(m.bounds, *work) : m.bounds;
            m.scale = scale;
            m.primary = true;
            out.push_back(m);
        }
        return out;
    }

private:
    // The sums are done in 64 bits because a position plus an unsigned width can exceed 32 bits.
    // Bounds {1920, 0, 1920, 1080} and area {0, 32, 3840, 1048} give {1920, 32, 1920, 1048}.
    // Without any overlap the result is a, the monitor's own bounds.
    static CaptureRect intersect(const CaptureRect& a, const CaptureRect& b) {
        const std::int64_t l = std::max<std::int64_t>(a.x, b.x), t = std::max<std::int64_t>(a.y, b.y);
        const std::int64_t r = std::min<std::int64_t>(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width);
        const std::int64_t btm = std::min<std::int64_t>(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height);
        if (r <= l || btm <= t) return a;
        return {static_cast<std::int32_t>(l), static_cast<std::int32_t>(t), static_cast<std::uint32_t>(r - l),
                static_cast<std::uint32_t>(btm - t)};
    }

    std::mutex mutex_;
    x11::DisplayPtr display_;
};

}  // namespace

std::unique_ptr<Displays> make_x11_displays() { return std::make_unique<X11Displays>(); }

}  // namespace marbloft
