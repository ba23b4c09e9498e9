// Logging: one facility, one logger per target, records written to a daily file in UTC
// by a background writer thread.
#pragma once

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace marbloft::log {

// The logger for a target such as "marbloft_lib::capture". Records go nowhere until init().
std::shared_ptr<spdlog::logger> get(const std::string& target);

inline std::shared_ptr<spdlog::logger> app() {
    return get("marbloft_lib");
}
inline std::shared_ptr<spdlog::logger> capture() {
    return get("marbloft_lib::capture");
}
inline std::shared_ptr<spdlog::logger> encode() {
    return get("marbloft_lib::encode");
}
inline std::shared_ptr<spdlog::logger> bootstrap() {
    return get("marbloft_lib::bootstrap");
}
inline std::shared_ptr<spdlog::logger> updates() {
    return get("marbloft_lib::updates");
}
inline std::shared_ptr<spdlog::logger> overlay_chrome() {
    return get("marbloft_lib::overlay_chrome");
}

// Opens a log file for appending (the system's way, from the platform layer); null on failure.
using FileOpener = std::function<std::FILE*(const std::filesystem::path&)>;

// Starts writing to `<logs_dir>/marbloft.log.YYYY-MM-DD` (UTC date), each file opened by
// `open_file`. The filter comes from SPDLOG_LEVEL when it parses, otherwise "info".
Result<> init(const std::filesystem::path& logs_dir, FileOpener open_file);
// Writes every queued record and stops the writer.
void shutdown();

// One record as it appears in the file (with the trailing newline).
std::string format_record(std::chrono::system_clock::time_point when, spdlog::level::level_enum level,
                          std::string_view target, std::string_view message);
// The file name for records written at `when`.
std::string file_name_for(std::chrono::system_clock::time_point when);

}  // namespace marbloft::log
