// Path text and whole-file reads. Writing files goes through the platform's file API.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace marbloft {

namespace fs = std::filesystem;

Result<std::string> read_file(const fs::path& path);

// The `.part` sibling used while a file is being replaced.
fs::path part_path(const fs::path& path);

// A path given as text (by a page, a command's arguments, the configuration). A NUL character
// would cut the path short where the system reads it, so it is refused.
Result<fs::path> path_from_text(std::string_view text);

// Deletes a file (an empty path is nothing); errors are ignored.
void remove_quietly(const fs::path& path);

// A path as UTF-8 text for messages and JSON.
std::string path_text(const fs::path& path);

}  // namespace marbloft
