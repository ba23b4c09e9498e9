// The services of a Wayland desktop: monitors from the compositor's outputs, and recording
// through the desktop portal's screen cast (the user chooses in the desktop's dialog).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/capture_source.hpp"
#include "platform/displays.hpp"
#include "platform/hotkeys.hpp"

namespace marbloft {

// The Wayland display this process connects to (WAYLAND_DISPLAY); none when it is not set.
std::optional<std::string> wayland_display_name();

std::unique_ptr<Displays> make_wayland_displays();
// `displays` (may be null) names the shared monitor; it must outlive the source.
std::unique_ptr<CaptureSource> make_screen_cast_source(Displays* displays);
// Shortcuts through the desktop portal's GlobalShortcuts interface; none where the desktop does
// not offer it (the reason is logged).
std::unique_ptr<GlobalHotkeys> make_portal_shortcuts();

}  // namespace marbloft
