// A child program for the process tests, the same on every system: prints its arguments each
// followed by '|', then copies its standard input to its standard output, writes the variable
// MB_X (or "unset") to its standard error, and exits with the code in MB_EXIT. With the single
// argument "--sleep" it waits a minute instead. With MB_RECORD naming a file it also writes
// there its name as started, its arguments and the variables named in MB_RECORD_ENV (separated by commas,
// written as NAME=value), each followed by a NUL: how a program that starts it detached called it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--sleep") {
        std::this_thread::sleep_for(std::chrono::minutes(1));
        return 0;
    }
    if (const char* record = std::getenv("MB_RECORD")) {
        if (std::FILE* f = std::fopen(record, "wb")) {
            for (int i = 0; i < argc; ++i) std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, f);
            std::string names = std::getenv("MB_RECORD_ENV") ? std::getenv("MB_RECORD_ENV") : "";
            for (std::size_t at = 0; at < names.size();) {
                const std::size_t end = std::min(names.find(',', at), names.size());
                const std::string name = names.substr(at, end - at);
                const char* value = std::getenv(name.c_str());
                const std::string entry = name + "=" + (value ? value : "");
                std::fwrite(entry.c_str(), 1, entry.size() + 1, f);
                at = end + 1;
            }
            std::fclose(f);
        }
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
