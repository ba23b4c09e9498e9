// Choosing what is recorded: the desktop's choice where it asks the user, the program's otherwise.
#pragma once

#include "core/error.hpp"
#include "platform/capture_source.hpp"
#include "state/app_state.hpp"

namespace marbloft {

// The source to record. A desktop's token for choosing the same source again is kept in the
// configuration, so the user is asked once.
Result<CaptureGrant> choose_source(App& app, bool cursor);

}  // namespace marbloft
