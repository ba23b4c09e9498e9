// The command-line front door: desktop program, `invoke`, `serve` and the other subcommands.
#pragma once

#include <memory>

#include "app/startup.hpp"

namespace marbloft {

int run_cli(int argc, char** argv);

// Starts the program in the folder of its executable; nullptr means start-up ended and
// `exit_code` says how.
std::unique_ptr<Running> start_in_app_dir(int& exit_code);

}  // namespace marbloft
