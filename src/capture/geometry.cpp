/*
 * Works out what a segment captures and how large its video is. Without a region, the primary
 * monitor is used whole. With one, the region's centre selects the monitor, the region is clipped
 * to that monitor's bounds, and the clipped size, not the requested one, decides the output size.
 * Failures come back as errors, so no partly filled geometry is returned.
 */
#include "capture/geometry.hpp"

#include <cmath>
#include <limits>

#include "core/log.hpp"

namespace marbloft {

namespace {

constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();

bool fits_i32(std::int64_t v) { return v >= kI32Min && v <= kI32Max; }

constexpr const char* kOutside = "the capture region is outside the selected monitor or too small";

// One axis of the clip: (offset relative to the monitor, clipped length).
Result<std::pair<std::int64_t, std::int64_t>> clip_axis(std::int64_t pos, std::int64_t len, std::int64_t mon_pos,
                                                        std::int64_t mon_len) {
    // The sums are made in 64 bits, so a range that leaves 32 bits is detected instead of
    // wrapping.
    const std::int64_t end = pos + len;
    if (!fits_i32(end) || !fits_i32(pos - mon_pos) || !fits_i32(end - mon_pos)) return fail(kOutside);
    // For a monitor at 1920 with length 1920 and a region at 1800 with length 400, `lo` is 0 and
    // `hi` is min(1920, 280), giving (0, 280).
    const std::int64_t lo = mon_pos < pos ? pos - mon_pos : 0;
    const std::int64_t hi = std::min(mon_len, end - mon_pos);
    const std::int64_t clipped = hi - lo;
    // Also catches a region that misses the monitor, where the length is zero or negative. A
    // length of 1 would become 0 when output_size makes it even.
    if (clipped < 2) return fail(kOutside);
    return std::pair{lo, clipped};
}

Result<> check_monitor_size(const Monitor& m) {
    if (m.bounds.width == 0) return fail("monitor width: the current display mode has no width");
    if (m.bounds.height == 0) return fail("monitor height: the current display mode has no height");
    return {};
}

}  // namespace

std::pair<std::int32_t, std::int32_t> region_center(const CaptureRect& r) {
    // Only the upper end needs a limit, since adding half a width never goes below x.
    const std::int64_t cx = std::min<std::int64_t>(std::int64_t{r.x} + r.width / 2, kI32Max);
    const std::int64_t cy = std::min<std::int64_t>(std::int64_t{r.y} + r.height / 2, kI32Max);
    return {static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cy)};
}

Result<CaptureRect> clip_to_monitor(const CaptureRect& region, const CaptureRect& monitor) {
    auto [left, width] = MB_TRY(clip_axis(region.x, region.width, monitor.x, monitor.width));
    auto [top, height] = MB_TRY(clip_axis(region.y, region.height, monitor.y, monitor.height));
    return CaptureRect{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                       static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

Size output_size(Size source, CaptureQuality quality) {
    const std::uint32_t limit = quality == CaptureQuality::Full ? 3840 : 1920;
    // Small sources are not enlarged; an odd side loses one pixel, so 1367 x 769 becomes 1366 x
    // 768.
    if (source.width <= limit) return {source.width & ~1u, source.height & ~1u};
    // Rounding half the height and doubling it keeps it even: 3440 x 1440 at limit 1920 gives
    // 401.86, then 402, then 804. The minimum of 1 keeps a very flat source at 2 rows.
    const double half = std::round(double(source.height) * limit / source.width * 0.5);
    return {limit, 2 * std::max<std::uint32_t>(static_cast<std::uint32_t>(half), 1)};
}

Result<Monitor> primary_monitor_of(const Result<std::vector<Monitor>>& monitors) {
    if (!monitors) return fail(monitors.error().context("primary monitor"));
    const Monitor* primary = primary_monitor(*monitors);
    if (!primary) return fail("primary monitor: the system reports no monitor");
    MB_TRY_VOID(check_monitor_size(*primary));
    return *primary;
}

Result<SegmentGeometry> segment_geometry(const Result<std::vector<Monitor>>& monitors,
                                         const std::optional<CaptureRect>& region, CaptureQuality quality) {
    SegmentGeometry g;
    if (!region) {
        g.monitor = MB_TRY(primary_monitor_of(monitors));
        g.output = output_size({g.monitor.bounds.width, g.monitor.bounds.height}, quality);
        return g;
    }
    auto [cx, cy] = region_center(*region);
    log::capture()->info("capture center=({}, {}), selecting monitor", cx, cy);
    if (!monitors) return fail("could not read the monitor bounds for ({}, {})", cx, cy);
    // A centre lying between monitors still selects the nearest one; clipping then fails if the
    // region does not reach it.
    const Monitor* m = monitor_from_point(*monitors, cx, cy, MonitorDefault::Nearest);
    if (!m) return fail("MonitorFromPoint returned null for ({}, {})", cx, cy);
    g.monitor = *m;
    MB_TRY_VOID(check_monitor_size(g.monitor));
    CaptureRect clipped = MB_TRY(clip_to_monitor(*region, g.monitor.bounds));
    g.region = clipped;
    // Adding the monitor's origin returns to virtual-screen pixels: an offset of 100 on a monitor
    // at 1920 is 2020.
    g.effective_region = CaptureRect{g.monitor.bounds.x + clipped.x, g.monitor.bounds.y + clipped.y, clipped.width,
                                     clipped.height};
    g.output = output_size({clipped.width, clipped.height}, quality);
    return g;
}

}  // namespace marbloft
