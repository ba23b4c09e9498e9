// A still of the desktop taken just before a full-screen chooser opens (the window picker, the
// area selection): the chooser paints it under its own marks, so it looks the same with or
// without a compositor.
#pragma once

#include <filesystem>
#include <string>

#include "platform/displays.hpp"
#include "state/app_state.hpp"

namespace marbloft {

// The still as an uncompressed 24-bit BMP file (rows bottom first, each padded to 4 bytes).
std::string bmp_from_still(const DesktopStill& still);

// Reads `area` of the desktop and writes it to a fresh file in the scratch folder, removing the
// stills written before. Fails where the desktop cannot be read.
Result<std::filesystem::path> save_desktop_still(App& app, const CaptureRect& area);

}  // namespace marbloft
