// File helpers: whole-file reads and writes that replace a file without ever leaving it half written.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace marbloft {

namespace fs = std::filesystem;

Result<std::string> read_file(const fs::path& path);

// Writes `content` to `<path>.part`, flushes it to disk, then renames it over `path`.
// On failure `path` keeps its previous content and the part file is removed.
Result<> atomic_replace(const fs::path& path, std::string_view content);

// Flushes an open file to disk and closes it (the descriptor is closed in every case).
Result<> sync_and_close(int fd);

// The `.part` sibling used while a file is being replaced.
fs::path part_path(const fs::path& path);

// A path as UTF-8 text for messages and JSON.
std::string path_text(const fs::path& path);

}  // namespace marbloft
