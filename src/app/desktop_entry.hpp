// The user's own launcher entry for this copy of the program on a Linux desktop: a desktop entry
// in the user's data folder that starts the program where it lies, with the program's icon. It
// lets a folder that was only unpacked appear in the desktop's launcher without root.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace marbloft {

// Compiled in from resources/.
std::string_view program_icon_svg();
std::string_view desktop_entry_template();

inline constexpr std::string_view kDesktopAppId = "org.marbloft.Marbloft";

// The user's data folder: XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
Result<std::filesystem::path> user_data_home();

// `program` as one argument of a desktop entry's Exec key, quoted and escaped so that any path
// survives; a path with a line break cannot be written there.
Result<std::string> desktop_exec_argument(const std::filesystem::path& program);

// The entry's text: the template with each Exec key starting `program`.
Result<std::string> desktop_entry_text(const std::filesystem::path& program);

// The files the entry consists of under `data_home`: the entry first, then its icons.
std::vector<std::filesystem::path> desktop_entry_files(const std::filesystem::path& data_home);

// Writes the entry and icons (replacing an earlier one of this program); returns the entry's path.
Result<std::filesystem::path> install_desktop_entry(const std::filesystem::path& program,
                                                    const std::filesystem::path& data_home);
// Removes them, and the folders that only held them; true when there was something to remove.
Result<bool> remove_desktop_entry(const std::filesystem::path& data_home);

}  // namespace marbloft
