/*
 * Converts between a frame window's outer rectangle and the region it captures, and works out
 * which of its parts are drawn or take the pointer. The fixed logical measures go through scaled
 * one by one, and the sums are then done in whole pixels, so the functions agree on every edge.
 * Most sums are made in 64 bits and clamped to 32 at the end. Rectangles are half-open: right and
 * bottom lie just outside.
 */
#include "shell/frame_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace marbloft::frame {

namespace {

std::int32_t clamp32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

std::int32_t scaled(double logical, double scale) {
    if (!std::isfinite(scale) || scale <= 0) scale = 1.0;
    double v = std::round(logical * scale);  // std::round is half away from zero
    // The limits are tested before the cast, since converting a double outside the range of the
    // integer is undefined.
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

double scale_from_dpi(double dpi) {
    return dpi > 0 && std::isfinite(dpi) ? dpi / 96.0 : 1.0;
}

std::uint32_t even(std::int64_t v) {
    // Zero and negative sizes, as from a window smaller than its own border, also end up as 2; 7
    // becomes 6.
    if (v < 3) return 2;
    return static_cast<std::uint32_t>(std::min<std::int64_t>(v, std::numeric_limits<std::uint32_t>::max()) &
                                      ~std::int64_t{1});
}

// At scale 1 the border is 4 and the band 44: a window (100, 100, 748, 632) gives x 104, y 148,
// width 648 - 8 = 640 and height 532 - 44 - 8 = 480.
CaptureRect region_of(const WindowRect& w, double scale) {
    const std::int64_t b = scaled(kBorder, scale), t = scaled(kToolbarBand, scale);
    CaptureRect r;
    r.x = clamp32(std::int64_t{w.left} + b);
    r.y = clamp32(std::int64_t{w.top} + b + t);
    r.width = even(std::int64_t{w.right} - w.left - 2 * b);
    r.height = even(std::int64_t{w.bottom} - w.top - t - 2 * b);
    return r;
}

// Undoes region_of by using the same rounded measures: (104, 148, 640, 480) gives back (100, 100,
// 748, 632). An odd size does not survive the round trip, as region_of makes it even: 641 returns
// as 640.
WindowRect frame_around(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, double scale) {
    const std::int64_t b = scaled(kBorder, scale), t = scaled(kToolbarBand, scale);
    std::int64_t width = std::int64_t{w} + 2 * b, height = std::int64_t{h} + t + 2 * b;
    if (width < 3) width = 2;
    if (height < 3) height = 2;
    const std::int64_t left = std::int64_t{x} - b, top = std::int64_t{y} - b - t;
    return {clamp32(left), clamp32(top), clamp32(left + width), clamp32(top + height)};
}

double scale_for_region(const std::vector<Monitor>& monitors, std::int32_t x, std::int32_t y, std::uint32_t w,
                        std::uint32_t h) {
    const std::int32_t cx = clamp32(std::int64_t{x} + w / 2), cy = clamp32(std::int64_t{y} + h / 2);
    const Monitor* m = monitor_from_point(monitors, cx, cy, MonitorDefault::Nearest);
    // Written as a negated comparison so that a NaN scale is caught too.
    if (!m || !(m->scale > 0) || !std::isfinite(m->scale)) return 1.0;
    return m->scale;
}

bool is_interactive(const WindowRect& w, double scale, std::int32_t x, std::int32_t y, bool recording) {
    const std::int64_t b = scaled(kBorder, scale), t = scaled(kToolbarBand, scale);
    const std::int64_t wt = scaled(kToolbarWidth, scale), hc = scaled(kHandle, scale);
    const std::int64_t L = w.left, Tp = w.top, R = w.right, B = w.bottom;
    // At scale 1, with the window's corner at (0, 0), this is x from 4 to 443 and y from 4 to 39;
    // a narrow window cuts it off at the right border.
    const bool toolbar = L + b <= x && x < std::min(L + b + wt, R - b) && Tp + b <= y && y < Tp + t - b;
    if (toolbar) return true;
    if (recording) return false;
    const bool in_area = L <= x && x < R && Tp + t <= y && y < B;
    if (!in_area) return false;
    const bool outline = x < L + b || x >= R - b || y < Tp + t + b || y >= B - b;
    // The handles are corner squares that reach further in than the outline: at scale 1, (10, 50)
    // from the window's corner is on a handle, while (20, 50) is in the region and not
    // interactive.
    const bool handle = (x < L + hc || x >= R - hc) && (y < Tp + t + hc || y >= B - hc);
    return outline || handle;
}

std::vector<WindowRect> visible_parts(std::int32_t width, std::int32_t height, double scale, bool handles) {
    const std::int32_t b = scaled(kBorder, scale), t = scaled(kToolbarBand, scale),
                       hc = scaled(kHandle, scale), inset = scaled(kToolbarInset, scale),
                       toolbar_w = std::min(scaled(kToolbarWidth, scale), width - 2 * inset);
    // The min and max keep each outline inside a window too small for it. Parts may overlap at the
    // corners.
    std::vector<WindowRect> parts{
        {inset, inset, inset + toolbar_w,
         std::min(inset + scaled(kToolbarHeight, scale), height)},  // toolbar
        {0, t, width, std::min(t + b, height)},                     // top outline
        {0, std::max(t, height - b), width, height},                // bottom outline
        {0, t, std::min(b, width), height},                         // left outline
        {std::max(0, width - b), t, width, height},                 // right outline
    };
    if (handles) {
        parts.push_back({0, t, std::min(hc, width), std::min(t + hc, height)});
        parts.push_back({std::max(0, width - hc), t, width, std::min(t + hc, height)});
        parts.push_back({0, std::max(t, height - hc), std::min(hc, width), height});
        parts.push_back({std::max(0, width - hc), std::max(t, height - hc), width, height});
    }
    // A window lower than the toolbar band gives outlines of negative height, which are dropped
    // here.
    std::erase_if(parts, [](const WindowRect& r) { return r.width() <= 0 || r.height() <= 0; });
    return parts;
}

std::vector<WindowRect> handles_over_region(std::int32_t width, std::int32_t height, double scale) {
    const std::int32_t b = scaled(kBorder, scale), t = scaled(kToolbarBand, scale),
                       hc = scaled(kHandle, scale);
    // Each square starts where the outline ends: at scale 1 the top left one is (4, 48, 13, 57), 9
    // pixels a side.
    std::vector<WindowRect> parts{
        {b, t + b, hc, t + hc},
        {width - hc, t + b, width - b, t + hc},
        {b, height - hc, hc, height - b},
        {width - hc, height - hc, width - b, height - b},
    };
    std::erase_if(parts, [](const WindowRect& r) { return r.width() <= 0 || r.height() <= 0; });
    return parts;
}

std::optional<std::pair<std::int32_t, std::int32_t>> rescue_position(const WindowRect& w,
                                                                     const std::vector<Monitor>& monitors) {
    const std::int32_t cx = clamp32((std::int64_t{w.left} + w.right) / 2);
    const std::int32_t cy = clamp32((std::int64_t{w.top} + w.bottom) / 2);
    // Only the centre is tested, so a window partly off screen is left where it is.
    if (monitor_from_point(monitors, cx, cy, MonitorDefault::Null)) return std::nullopt;
    const Monitor* primary = primary_monitor(monitors);
    if (!primary) return std::nullopt;
    const CaptureRect& a = primary->work_area;
    const std::int64_t left = a.x, top = a.y, right = left + a.width, bottom = top + a.height;
    // Gives a new top left corner and leaves the size alone: a 648 x 532 window in a 1920 x 1040
    // work area at (0, 0) goes to (960 - 324, 520 - 266) = (636, 254).
    return std::pair{clamp32((left + right) / 2 - w.width() / 2),
                     clamp32((top + bottom) / 2 - w.height() / 2)};
}

}  // namespace marbloft::frame
