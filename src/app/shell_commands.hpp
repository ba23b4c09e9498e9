// Commands that belong to the application shell itself.
#pragma once

#include <string>

#include "state/app_state.hpp"

namespace marbloft {

Json get_status(App& app);
Result<> open_url(App& app, const std::string& url);
// Shows the file in the file manager (its folder where the file manager cannot select it).
Result<> reveal_in_explorer(App& app, const std::string& path);
// Opens the file with its default application.
Result<> open_file(App& app, const std::string& path);
// Puts the file on the clipboard as a file, and a GIF also as an image.
Result<> copy_file_to_clipboard(App& app, const std::string& path);
Result<> open_log_dir(App& app);
Json diagnostics_info(App& app);

// The first line FFmpeg prints for -version, or why there is none.
std::string ffmpeg_version_line(const std::filesystem::path& app_dir);
// The last `max_bytes` of the newest marbloft.log* file in `logs_dir`, decoded leniently.
std::string log_tail(const std::filesystem::path& logs_dir, std::size_t max_bytes = 8192);

}  // namespace marbloft
