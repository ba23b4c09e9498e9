// A still of the screen being shared, for drawing the region to record on where the program
// cannot place a frame over the screen (a Wayland desktop without a layer shell).
#pragma once

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "state/app_state.hpp"

namespace marbloft {

// Takes one picture of the screen to record: where the desktop chooses, through its dialog
// (or a kept permission) and the stream it shares, which ends with the picture. Answers
// {"x", "y", "width", "height"} of that screen in capture pixels (the crop of a recording is
// given in these) and "image", a JPEG at most 1280 pixels wide.
Result<nlohmann::json> shared_screen_still(App& app);

}  // namespace marbloft
