// Between the stop signals and request_own_stop(): a stop asked for from inside the program.
#pragma once

namespace marbloft {

// Wakes the live StopSignals as Ctrl+C would; false when none is installed.
bool signal_live_stop();

}  // namespace marbloft
