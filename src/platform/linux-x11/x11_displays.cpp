// Monitors from XRandR 1.5, with the refresh rate of each monitor's current mode, the desktop's
// work area from the window manager and the scale from the Xft.dpi resource.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/linux-x11/capture_backends.hpp"
#include "platform/linux-x11/x11_connection.hpp"

namespace marbloft {

namespace {

// Pixel clock divided by the pixels of one full scan, blanking included: 148500000 / (2200 * 1125)
// = 60 Hz. Double scan draws each line twice and so halves the rate. Interlacing sends half the
// lines per field, so the result is the field rate. A mode without totals gives 0, meaning
// unknown.
double mode_rate(const XRRModeInfo& m) {
    double v_total = m.vTotal;
    if (m.modeFlags & RR_DoubleScan) v_total *= 2;
    if (m.modeFlags & RR_Interlace) v_total /= 2;
    if (m.hTotal == 0 || v_total == 0) return 0;
    return double(m.dotClock) / (double(m.hTotal) * v_total);
}

// The refresh rate of the first output of the monitor that drives a mode.
double monitor_rate(Display* d, XRRScreenResources* res, const XRRMonitorInfo& mon) {
    for (int i = 0; i < mon.noutput; ++i) {
        XRROutputInfo* out = XRRGetOutputInfo(d, res, mon.outputs[i]);
        if (!out) continue;
        // Copied out before the info is freed. An output with no CRTC shows nothing, so the next
        // one is tried.
        RRCrtc crtc = out->crtc;
        XRRFreeOutputInfo(out);
        if (!crtc) continue;
        XRRCrtcInfo* ci = XRRGetCrtcInfo(d, res, crtc);
        if (!ci) continue;
        RRMode mode = ci->mode;
        XRRFreeCrtcInfo(ci);
        for (int m = 0; m < res->nmode; ++m)
            if (res->modes[m].id == mode) return mode_rate(res->modes[m]);
    }
    return 0;
}

// _NET_WORKAREA of the current desktop, when a window manager publishes it.
std::optional<CaptureRect> desktop_work_area(Display* d, Window root) {
    Atom prop = XInternAtom(d, "_NET_WORKAREA", True);
    if (prop == None) return std::nullopt;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, root, prop, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after, &data) !=
        Success)
        return std::nullopt;
    std::optional<CaptureRect> area;
    // When the property has another type, Xlib succeeds but returns no items, so the count test
    // rejects it too.
    if (data && format == 32 && count >= 4) {
        // Xlib delivers 32-bit items as longs, which take 8 bytes each on 64-bit systems; reading
        // them as 32-bit integers would give wrong values.
        auto v = reinterpret_cast<long*>(data);
        area = CaptureRect{static_cast<std::int32_t>(v[0]), static_cast<std::int32_t>(v[1]),
                           static_cast<std::uint32_t>(v[2]), static_cast<std::uint32_t>(v[3])};
    }
    if (data) XFree(data);
    return area;
}

// Sums are 64-bit because an offset plus a width can exceed 32 bits. A monitor at 1920,0 of
// 1920x1080 and a work area of 3840x1040 at 0,0 give 1920x1040 at 1920,0. Without overlap the
// result is a, so a monitor outside the work area keeps its full bounds.
CaptureRect intersect(const CaptureRect& a, const CaptureRect& b) {
    const std::int64_t l = std::max<std::int64_t>(a.x, b.x), t = std::max<std::int64_t>(a.y, b.y);
    const std::int64_t r = std::min<std::int64_t>(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width);
    const std::int64_t btm =
        std::min<std::int64_t>(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height);
    if (r <= l || btm <= t) return a;
    return {static_cast<std::int32_t>(l), static_cast<std::int32_t>(t), static_cast<std::uint32_t>(r - l),
            static_cast<std::uint32_t>(btm - t)};
}

// 96 dpi counts as scale 1, so 144 gives 1.5. A missing, unreadable or non-positive setting also
// gives 1.
double xft_scale(Display* d) {
    const char* rm = XResourceManagerString(d);
    if (!rm) return 1.0;
    XrmInitialize();
    XrmDatabase db = XrmGetStringDatabase(rm);
    if (!db) return 1.0;
    double scale = 1.0;
    char* type = nullptr;
    XrmValue value;
    if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr) {
        const double dpi = std::atof(value.addr);
        if (dpi > 0) scale = dpi / 96.0;
    }
    // Destroyed only after the number has been parsed, because value points into the database.
    XrmDestroyDatabase(db);
    return scale;
}

// Holds no state: both reading methods open a connection of their own and close it on return.
class X11Displays final : public Displays {
  public:
    Result<std::vector<Monitor>> monitors() override {
        // Xlib reads the resource string when a connection opens, so a new one per call picks up a
        // changed Xft.dpi.
        auto display = MB_TRY(x11::open_display());
        Display* d = display.get();
        const Window root = DefaultRootWindow(d);
        const double scale = xft_scale(d);
        const auto work = desktop_work_area(d, root);
        std::vector<Monitor> list;

        int event_base = 0, error_base = 0, major = 0, minor = 0;
        // XRRGetMonitors needs RandR 1.5 on the server. Older servers skip this block and reach
        // the single-screen fallback.
        if (XRRQueryExtension(d, &event_base, &error_base) && XRRQueryVersion(d, &major, &minor) &&
            (major > 1 || (major == 1 && minor >= 5))) {
            int count = 0;
            XRRMonitorInfo* mons = XRRGetMonitors(d, root, True, &count);
            // The "Current" variant returns what the server already knows instead of probing the
            // outputs, which can be slow. If it fails, monitors are still listed, with a refresh
            // rate of 0.
            XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, root);
            for (int i = 0; mons && i < count; ++i) {
                Monitor m;
                if (char* name = XGetAtomName(d, mons[i].name)) {
                    m.name = name;
                    XFree(name);
                }
                m.bounds = {mons[i].x, mons[i].y, static_cast<std::uint32_t>(mons[i].width),
                            static_cast<std::uint32_t>(mons[i].height)};
                m.work_area = work ? intersect(m.bounds, *work) : m.bounds;
                m.refresh_hz = res ? monitor_rate(d, res, mons[i]) : 0;
                m.scale = scale;
                m.primary = mons[i].primary;
                list.push_back(std::move(m));
            }
            if (res) XRRFreeScreenResources(res);
            if (mons) XRRFreeMonitors(mons);
        }
        if (list.empty()) {
            // No RandR monitors: the whole screen is one monitor.
            const int screen = DefaultScreen(d);
            Monitor m;
            m.name = "screen";
            m.bounds = {0, 0, static_cast<std::uint32_t>(DisplayWidth(d, screen)),
                        static_cast<std::uint32_t>(DisplayHeight(d, screen))};
            m.work_area = work ? intersect(m.bounds, *work) : m.bounds;
            m.scale = scale;
            m.primary = true;
            list.push_back(std::move(m));
        }
        return list;
    }

    Result<DesktopStill> grab_still(const CaptureRect& area) override {
        if (area.width == 0 || area.height == 0 || area.width > 32768 || area.height > 32768)
            return fail("the still must be 1 to 32768 pixels wide and high");
        auto display = MB_TRY(x11::open_display());
        Display* d = display.get();
        const int screen = DefaultScreen(d);
        // Only the part on the root window can be read; the rest stays black.
        const CaptureRect root{0, 0, static_cast<std::uint32_t>(DisplayWidth(d, screen)),
                               static_cast<std::uint32_t>(DisplayHeight(d, screen))};
        // The area clipped to the root window, since XGetImage fails for a rectangle reaching
        // beyond it. An area of 800x600 at -100,50 on a 1920x1080 screen gives l = 0, t = 50, r =
        // 700, b = 650.
        const std::int64_t l = std::max<std::int64_t>(area.x, 0), t = std::max<std::int64_t>(area.y, 0);
        const std::int64_t r = std::min<std::int64_t>(std::int64_t{area.x} + area.width, root.width);
        const std::int64_t b = std::min<std::int64_t>(std::int64_t{area.y} + area.height, root.height);
        DesktopStill still;
        still.width = area.width;
        still.height = area.height;
        still.bgra.assign(std::size_t{area.width} * area.height * 4, '\0');
        // Every fourth byte is alpha; this makes the black background opaque.
        for (std::size_t i = 3; i < still.bgra.size(); i += 4) still.bgra[i] = '\xff';
        // Nothing of the area is on the screen, and r - l or b - t would not be a valid image
        // size.
        if (r <= l || b <= t) return still;
        XImage* image =
            XGetImage(d, DefaultRootWindow(d), static_cast<int>(l), static_cast<int>(t),
                      static_cast<unsigned>(r - l), static_cast<unsigned>(b - t), AllPlanes, ZPixmap);
        if (!image) return fail("reading the screen failed: {}", x11::take_error(d).value_or("no image"));
        // XDestroyImage is a macro, so it needs a wrapper to serve as a deleter.
        auto destroy = [](XImage* i) { XDestroyImage(i); };
        std::unique_ptr<XImage, decltype(destroy)> owned(image, destroy);
        // The rows are copied byte for byte, so pixels must already be laid out as BGRA. These
        // masks give blue, green, red and a fourth byte in little-endian order.
        if (image->bits_per_pixel != 32 || image->red_mask != 0xff0000 || image->green_mask != 0xff00 ||
            image->blue_mask != 0xff)
            return fail("reading the screen: unsupported pixel format ({} bits per pixel)",
                        image->bits_per_pixel);
        const std::size_t row_bytes = static_cast<std::size_t>(r - l) * 4;
        for (std::int64_t y = 0; y < b - t; ++y) {
            // Rows in the image may be padded, so its own stride is used rather than row_bytes.
            const char* from = image->data + y * image->bytes_per_line;
            // Skips the rows and columns that lie off the screen. In the 800x600 example the first
            // row starts at pixel 100, byte 400, and 2800 bytes are copied.
            char* to = still.bgra.data() +
                       ((static_cast<std::size_t>(t - area.y + y) * area.width) + (l - area.x)) * 4;
            std::memcpy(to, from, row_bytes);
            // The fourth byte of a screen pixel need not hold alpha, so it is set to opaque after
            // the copy.
            for (std::size_t i = 3; i < row_bytes; i += 4) to[i] = '\xff';
        }
        return still;
    }

    // FFmpeg's own X11 grabber reads the still.
    std::optional<std::vector<std::string>> ffmpeg_still_input(const CaptureRect& area) override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) return std::nullopt;
        // For display :0 and an area of 640x480 at 100,50 the size is "640x480" and the input
        // ":0+100,50". The pointer is left out of the picture.
        return std::vector<std::string>{"-f",          "x11grab",
                                        "-draw_mouse", "0",
                                        "-video_size", fmt::format("{}x{}", area.width, area.height),
                                        "-i",          fmt::format("{}+{},{}", display, area.x, area.y)};
    }
};

}  // namespace

std::unique_ptr<Displays> make_x11_displays() {
    return std::make_unique<X11Displays>();
}

}  // namespace marbloft
