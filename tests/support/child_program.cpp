// A child program for the process tests, the same on every system: prints its arguments each
// followed by '|', then copies its standard input to its standard output, writes the variable
// MB_X (or "unset") to its standard error, and exits with the code in MB_EXIT. With the single
// argument "--sleep" it waits a minute instead.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--sleep") {
        std::this_thread::sleep_for(std::chrono::minutes(1));
        return 0;
    }
    for (int i = 1; i < argc; ++i) std::printf("%s|", argv[i]);
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) std::fwrite(buffer, 1, n, stdout);
    const char* x = std::getenv("MB_X");
    std::fprintf(stderr, "%s", x ? x : "unset");
    const char* code = std::getenv("MB_EXIT");
    return code ? std::atoi(code) : 0;
}
