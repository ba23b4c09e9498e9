// The command-line front door: desktop program, `invoke`, `serve` and the other subcommands.
#pragma once

namespace marbloft {

int run_cli(int argc, char** argv);

}  // namespace marbloft
