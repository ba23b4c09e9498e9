// The monitors of the virtual desktop and the choice of one of them by a point.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/rect.hpp"

namespace marbloft {

struct Monitor {
    // The output's name ("HDMI-1", "screen" when the desktop is one plain screen).
    std::string name;
    // Position and size in pixels of the virtual desktop; the size is that of the current mode.
    CaptureRect bounds;
    // The part of the monitor not taken by panels and docks.
    CaptureRect work_area;
    // Current refresh rate in Hz; 0 when the system does not know it.
    double refresh_hz = 0;
    // Device pixels per layout pixel.
    double scale = 1.0;
    bool primary = false;
    friend bool operator==(const Monitor&, const Monitor&) = default;
};

// A still picture of part of the desktop: 4 bytes per pixel in B, G, R, A order, rows top first.
struct DesktopStill {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string bgra;
};

class Displays {
  public:
    virtual ~Displays() = default;
    // Every monitor, as the system reports them now. Fails with the system's reason when the
    // desktop cannot be read (no display).
    virtual Result<std::vector<Monitor>> monitors() = 0;
    // What the desktop shows in `area` (virtual-desktop pixels) now; the part of `area` beyond
    // the desktop is black. Fails where the program cannot read the screen itself.
    virtual Result<DesktopStill> grab_still(const CaptureRect& area) {
        (void)area;
        return fail("this desktop does not let the program read the screen");
    }
    // The FFmpeg input options that read a still of `area` of the desktop (virtual-desktop
    // pixels); none where FFmpeg cannot read this desktop itself.
    virtual std::optional<std::vector<std::string>> ffmpeg_still_input(const CaptureRect& area) {
        (void)area;
        return std::nullopt;
    }
};

enum class MonitorDefault { Null, Nearest };

// The monitor holding the point; with Nearest and no monitor holding it, the one whose edge is
// closest. Null when the list is empty (or, with Null, when no monitor holds the point).
const Monitor* monitor_from_point(const std::vector<Monitor>& monitors, std::int32_t x, std::int32_t y,
                                  MonitorDefault fallback);

// The primary monitor: the one flagged primary, else the one holding (0, 0), else the first.
const Monitor* primary_monitor(const std::vector<Monitor>& monitors);

}  // namespace marbloft
