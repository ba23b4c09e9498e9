// Where things live inside the application folder.
#pragma once

#include <filesystem>

namespace marbloft::paths {

namespace fs = std::filesystem;

inline fs::path temp_dir(const fs::path& app_dir) { return app_dir / "temp"; }
inline fs::path logs_dir(const fs::path& app_dir) { return app_dir / "logs"; }
inline fs::path webview_dir(const fs::path& app_dir) { return app_dir / "temp" / "webview"; }
inline fs::path config_file(const fs::path& app_dir) { return app_dir / "config.toml"; }
inline fs::path output_dir(const fs::path& app_dir) { return app_dir / "output"; }

// The FFmpeg executable: bin/ffmpeg (bin\ffmpeg.exe on Windows).
inline fs::path ffmpeg(const fs::path& app_dir) {
#ifdef _WIN32
    return app_dir / "bin" / "ffmpeg.exe";
#else
    return app_dir / "bin" / "ffmpeg";
#endif
}

}  // namespace marbloft::paths
