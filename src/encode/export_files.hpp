// Where an export goes: the destination from the user's path, the staging file beside it, and
// the final move that never replaces a file it was not allowed to replace.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "core/error.hpp"
#include "core/files.hpp"

namespace marbloft {

// "gif", "webm", "mp4".
std::string_view format_extension(ExportFormat format);

// A process-wide number, starting at 0, for the names of staging and review files.
std::uint64_t next_output_file_number();

// "<prefix>-<pid>-<number>.<extension>".
std::string output_file_name(std::string_view prefix, std::string_view extension);

// Creates `path` empty, failing when anything exists there already.
Result<> create_new_file(const std::filesystem::path& path);

// The folder exports go to by default: the configured one, else `output` in the application folder.
std::filesystem::path output_folder(const std::filesystem::path& app_dir,
                                    const std::optional<std::filesystem::path>& configured);

// The destination for `format`: the user's path (trimmed; relative to the application folder)
// or, when blank, "marbloft-<ms>.<ext>" in the output folder; the extension always becomes the
// format's. Fails when the path names a folder or has no file name.
Result<std::filesystem::path> resolve_destination(
    const std::filesystem::path& app_dir, const std::optional<std::filesystem::path>& configured_output_dir,
    ExportFormat format, std::string_view user_path);

// Whether a file, folder or link is at `path`; fails with the system's reason when it cannot tell.
Result<bool> something_exists(const std::filesystem::path& path);

// A destination checked and ready to receive the output, with its empty staging file.
struct PreparedDestination {
    std::filesystem::path destination;
    std::filesystem::path staging;
    // The outermost folder made for the destination (empty when its folder was there already),
    // so an export that fails can leave the disk as it found it.
    std::filesystem::path created_folder;
};

// Resolves the destination, refuses an existing one without `overwrite` and any of `protected_files`
// (the recording and the review file), creates its folder and the staging file in it.
Result<PreparedDestination> prepare_destination(
    const std::filesystem::path& app_dir, const std::optional<std::filesystem::path>& configured_output_dir,
    ExportFormat format, std::string_view user_path, bool overwrite,
    const std::vector<std::filesystem::path>& protected_files);

// Removes the folders `prepared` made, innermost first, as far as they are empty.
void remove_created_folders(const PreparedDestination& prepared);

// Moves `from` to `to` on the same volume. Without `overwrite` it fails when `to` exists, with
// no moment in which an existing file could be replaced.
Result<> move_into_place(const std::filesystem::path& from, const std::filesystem::path& to, bool overwrite);

}  // namespace marbloft
