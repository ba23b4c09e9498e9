#include "app/cli.hpp"

#include <cstdio>
#include <string_view>

namespace marbloft {

int run_cli(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "--version") {
        std::puts("Marbloft " MARBLOFT_VERSION);
        return 0;
    }
    return 0;
}

}  // namespace marbloft
