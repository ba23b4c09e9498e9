/*
 * Chooses a monitor by the squared distance from a point to its bounds. The returned pointers lead
 * into the caller's list and last only while that list lives unchanged.
 */
#include "platform/displays.hpp"

#include <algorithm>
#include <limits>

namespace marbloft {

namespace {

// Squared distance from the point to the rectangle (0 inside).
std::int64_t distance2(const CaptureRect& r, std::int64_t x, std::int64_t y) {
    const std::int64_t left = r.x, top = r.y;
    const std::int64_t right = left + r.width, bottom = top + r.height;  // exclusive
    // The far edge is exclusive: with left 0 and width 1920, x = 1919 gives 0 and x = 1920 gives
    // 1, so it belongs to the neighbour.
    const std::int64_t dx = x < left ? left - x : (x >= right ? x - right + 1 : 0);
    const std::int64_t dy = y < top ? top - y : (y >= bottom ? y - bottom + 1 : 0);
    return dx * dx + dy * dy;
}

}  // namespace

const Monitor* monitor_from_point(const std::vector<Monitor>& monitors, std::int32_t x, std::int32_t y,
                                  MonitorDefault fallback) {
    const Monitor* best = nullptr;
    std::int64_t best_d = std::numeric_limits<std::int64_t>::max();
    for (const auto& m : monitors) {
        const std::int64_t d = distance2(m.bounds, x, y);
        if (d == 0) return &m;
        // Strictly less, so the earlier of two equally near monitors wins.
        if (d < best_d) {
            best_d = d;
            best = &m;
        }
    }
    return fallback == MonitorDefault::Nearest ? best : nullptr;
}

const Monitor* primary_monitor(const std::vector<Monitor>& monitors) {
    for (const auto& m : monitors)
        if (m.primary) return &m;
    // Null, not Nearest: a monitor merely close to (0, 0) must not pass for the one holding it.
    if (const Monitor* origin = monitor_from_point(monitors, 0, 0, MonitorDefault::Null)) return origin;
    return monitors.empty() ? nullptr : &monitors.front();
}

}  // namespace marbloft
