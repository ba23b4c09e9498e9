/*
 * Builds the script that reports a window event to a page, and answers a page's monitor queries as
 * JSON. The script does nothing in a page that has no window.__marbloft. A query reads the monitor
 * list, settles on one point, and describes the monitor found there.
 */
#include "platform/window_pages.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cmath>

namespace marbloft {

std::string window_event_script(const char* kind, const Json& payload) {
    // Escaping to ASCII keeps characters such as U+2028 out of the script, and broken UTF-8 is
    // replaced where dump would otherwise throw.
    return fmt::format("window.__marbloft&&window.__marbloft.windowEvent({},{})", Json(kind).dump(),
                       payload.dump(-1, ' ', true, Json::error_handler_t::replace));
}

Result<Json> monitor_answer(Displays& displays, const WindowRect& window, const std::string& op,
                            const Json& args) {
    auto monitors = displays.monitors();
    if (!monitors) return Json(nullptr);
    std::int64_t x = 0, y = 0;
    if (op == "current_monitor") {
        // Widened before adding, since the sum of two 32-bit edges can overflow. Edges -1920 and 0
        // give -960.
        x = (std::int64_t{window.left} + window.right) / 2;
        y = (std::int64_t{window.top} + window.bottom) / 2;
    } else {
        if (!args.contains("x") || !args["x"].is_number() || !args.contains("y") || !args["y"].is_number())
            return fail("monitor_from_point needs numbers `x` and `y`");
        x = std::llround(args["x"].get<double>());
        y = std::llround(args["y"].get<double>());
    }
    const auto clamp = [](std::int64_t v) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
    };
    const Monitor* m =
        monitor_from_point(*monitors, clamp(x), clamp(y),
                           op == "current_monitor" ? MonitorDefault::Nearest : MonitorDefault::Null);
    if (!m) return Json(nullptr);
    return Json{{"x", m->bounds.x},           {"y", m->bounds.y},  {"width", m->bounds.width},
                {"height", m->bounds.height}, {"scale", m->scale}, {"name", m->name}};
}

}  // namespace marbloft
