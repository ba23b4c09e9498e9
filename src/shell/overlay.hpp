// The capture frame's native side: its commands, the passthrough thread that keeps it
// click-through except where the user works with it, and the shape that keeps it out of the
// recorded region.
#pragma once

#include <optional>
#include <thread>

#include "core/rect.hpp"
#include "state/app_state.hpp"

namespace marbloft {

inline constexpr const char* kOverlayLabel = "overlay";

Result<> show_overlay(App& app);
Result<> hide_overlay(App& app);
Result<CaptureRect> get_overlay_rect(App& app);
Result<> set_overlay_size(App& app, std::uint32_t width, std::uint32_t height);
Result<> set_overlay_to_window(App& app, std::int32_t x, std::int32_t y, std::uint32_t width,
                               std::uint32_t height);
Result<> set_overlay_aspect(App& app, std::optional<double> ratio);
std::optional<double> get_overlay_aspect(App& app);
Result<> enforce_overlay_aspect(App& app);

// Puts the frame in its recording look before the first frame is captured (armed) or lets the
// corner handles come back once no recording needs them. Arming takes the handles off the
// screen before it returns.
void arm_overlay_for_recording(App& app, bool armed);

// Hides the main window for a recording of the whole display; restore_main_window brings it
// back if (and only if) it was hidden that way. Both are harmless without a main window.
Result<> conceal_main_window(App& app);
void restore_main_window(App& app);

// Native chrome installed once the windows exist: no system border or frame around the frame,
// and a shape that follows its size and the recording state. Problems are logged, never fatal.
void install_overlay_chrome(App& app);

// The thread that switches the frame's pointer passthrough; it ends once the shutdown flag is
// set and the visibility condition is notified.
std::thread start_overlay_passthrough(App& app);

}  // namespace marbloft
