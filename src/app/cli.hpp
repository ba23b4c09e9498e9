// The command-line front door: desktop program, `invoke`, `serve` and the other subcommands.
#pragma once

#include <memory>

#include "app/startup.hpp"

namespace marbloft {

int run_cli(int argc, char** argv);

// Starts the program in the folder of its executable; nullptr means start-up ended and
// `exit_code` says how. The desktop's front door gives it the desktop's window shell (after
// init_window_system) instead of the headless one.
std::unique_ptr<Running> start_in_app_dir(int& exit_code, const StartupOptions& options = {});

}  // namespace marbloft
