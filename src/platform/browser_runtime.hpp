// Where the browser runtime that draws the program's windows on Windows is installed. The
// system's updater records each install: its version ("pv" under the runtime's client key) and
// the folder of that version ("EBWebView" under its client-state key), once machine-wide and once
// per user. Choosing among those records is plain data work, kept apart from the registry so that
// it is tested on every host.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace marbloft::browser_runtime {

// What the user is told when no runtime can be used.
extern const char* const kMissingText;
// The oldest runtime that has every interface the program uses.
extern const char* const kMinimumVersion;

struct Version {
    std::vector<std::uint32_t> parts;
};

// "120.0.2210.91" -> {120, 0, 2210, 91}; nullopt for anything that is not dot-separated decimal
// numbers. Missing trailing parts count as 0 when comparing ("86.0" == "86.0.0.0").
std::optional<Version> parse_version(std::string_view text);
int compare_versions(const Version& a, const Version& b);

// What one place of the registry says about the runtime.
struct Record {
    std::string where;                   // for the log: "machine (32-bit view)"
    std::optional<std::string> version;  // "pv"
    std::optional<std::string> folder;   // "EBWebView": the folder of that version
};

struct Runtime {
    std::filesystem::path library;  // ...\EBWebView\x64\EmbeddedBrowserWebView.dll
    std::string version;            // empty for a fixed folder
    bool fixed = false;             // a folder named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER
    std::string where;
};

// The library below a runtime folder, for the processor architecture `arch` ("x64", "arm64").
std::filesystem::path library_in(const std::filesystem::path& folder, std::string_view arch);

// Picks the runtime to load: a folder named by the environment (`fixed_folder`) wins when its
// library exists; else the newest install of at least the minimum version whose library exists
// (the machine-wide one first at equal versions). The recorded folder is either the version's
// own folder or the one above it, which holds one folder per version. `exists` tells whether a
// file exists. The error is kMissingText; what was found and refused is added to `refused`.
Result<Runtime> choose(const std::vector<Record>& records, const std::optional<std::string>& fixed_folder,
                       const std::function<bool(const std::filesystem::path&)>& exists, std::string_view arch,
                       std::vector<std::string>* refused = nullptr);

}  // namespace marbloft::browser_runtime
