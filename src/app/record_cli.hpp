// `marbloft record`: a recording made from the terminal through the capture commands.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "core/rect.hpp"

namespace marbloft {

struct RecordOptions {
    std::filesystem::path output;
    std::optional<double> seconds;
    std::optional<CaptureRect> region;
    std::optional<std::size_t> monitor;
    std::optional<std::uint32_t> fps;
    bool audio = false;
    bool cursor = true;
    std::optional<std::string> quality;
    bool list_monitors = false;
    std::optional<ExportFormat> format;
    std::optional<std::uint64_t> target;
    bool overwrite = false;
};

// Reads the arguments after `record`. Nothing when they are fine; otherwise the text to show.
// Checks the output's folder and, without --overwrite, that the output is not there yet.
std::optional<std::string> parse_record_options(const std::vector<std::string>& args, RecordOptions& o);

int run_record(const std::vector<std::string>& args);

}  // namespace marbloft
