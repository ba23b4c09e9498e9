// The capture frame's geometry, free of any window system: scaling its fixed measures, the
// region inside a frame window, the frame around a region, which parts take the pointer, and
// the parts of the window that are drawn at all.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/rect.hpp"
#include "platform/displays.hpp"
#include "platform/window_shell.hpp"

namespace marbloft::frame {

// Logical measures of the frame drawn by its page.
inline constexpr double kBorder = 4;
inline constexpr double kToolbarBand = 44;
inline constexpr double kToolbarWidth = 440;
// The toolbar's distance from the window's top and left edges, and its height.
inline constexpr double kToolbarInset = 4;
inline constexpr double kToolbarHeight = 36;
inline constexpr double kHandle = 13;

// `logical` x `scale`, rounded half away from zero and clamped to 32 bits; a scale that is not
// a positive finite number counts as 1.
std::int32_t scaled(double logical, double scale);
// Scale from a DPI value; unknown (0) means 1.
double scale_from_dpi(double dpi);
// 2 below 3, otherwise `v` with its lowest bit cleared.
std::uint32_t even(std::int64_t v);

// The capture region inside a frame window whose outer rectangle is `window`.
CaptureRect region_of(const WindowRect& window, double scale);
// The frame window that puts its region exactly on (x, y, w, h).
WindowRect frame_around(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, double scale);
// The scale of the monitor nearest to the region's centre (1 without monitors).
double scale_for_region(const std::vector<Monitor>& monitors, std::int32_t x, std::int32_t y, std::uint32_t w,
                        std::uint32_t h);

// Whether the pointer at (x, y) is over a part of the frame the user works with: the toolbar
// always, the outline and corner handles only while no recording session exists.
bool is_interactive(const WindowRect& window, double scale, std::int32_t x, std::int32_t y, bool recording);

// The drawn parts of a frame window of `width` x `height` (relative to its corner): the toolbar
// (not the rest of its band), the outline and, while idle, the corner handles. The region itself is left out,
// so the frame never covers what is recorded, with or without a compositor.
std::vector<WindowRect> visible_parts(std::int32_t width, std::int32_t height, double scale, bool handles);

// The parts of the corner handles that lie over the region (relative to the window's corner):
// what leaves the screen when the handles go.
std::vector<WindowRect> handles_over_region(std::int32_t width, std::int32_t height, double scale);

// Where a window must move so that it is centred in the primary monitor's work area, when the
// centre of `window` lies on no monitor; none when it is on screen (or nothing is known).
std::optional<std::pair<std::int32_t, std::int32_t>> rescue_position(const WindowRect& window,
                                                                     const std::vector<Monitor>& monitors);

}  // namespace marbloft::frame
