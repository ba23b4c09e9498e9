// Where things live inside the application folder.
#pragma once

#include <filesystem>

#include "platform/files.hpp"

namespace marbloft::paths {

namespace fs = std::filesystem;

inline fs::path temp_dir(const fs::path& app_dir) {
    return app_dir / "temp";
}
inline fs::path logs_dir(const fs::path& app_dir) {
    return app_dir / "logs";
}
inline fs::path webview_dir(const fs::path& app_dir) {
    return app_dir / "temp" / "webview";
}
// Where the copy that holds the folder's instance lock listens for the command line.
inline fs::path instance_socket(const fs::path& app_dir) {
    return app_dir / "temp" / "instance.sock";
}
inline fs::path config_file(const fs::path& app_dir) {
    return app_dir / "config.toml";
}
inline fs::path output_dir(const fs::path& app_dir) {
    return app_dir / "output";
}

// The FFmpeg executable: bin/ffmpeg (bin\ffmpeg.exe on Windows).
inline fs::path ffmpeg(const fs::path& app_dir) {
    return app_dir / "bin" / executable_file_name("ffmpeg");
}

// Whether the application folder holds its FFmpeg.
inline bool ffmpeg_present(const fs::path& app_dir) {
    std::error_code ec;
    return fs::exists(ffmpeg(app_dir), ec);
}

}  // namespace marbloft::paths
