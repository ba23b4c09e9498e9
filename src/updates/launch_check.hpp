// The update check the desktop set-up step starts once per launch.
#pragma once

#include "state/app_state.hpp"

namespace marbloft {

// When `updates.check_on_launch` is set, runs the launch check on the worker pool; a newer
// release is announced with the `update-available` event.
void start_launch_update_check(App& app);

}  // namespace marbloft
