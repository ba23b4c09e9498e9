// Whether a program holds the instance lock of its folder, seen from outside without taking it:
// the moment a copy that starts owns the folder, before it shows anything.
#pragma once

#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace marbloft::testing {

// The kernel's table of locks names the locked file by device and inode.
inline bool folder_is_held(const std::filesystem::path& app_dir) {
    struct stat st {};
    if (::stat((app_dir / "temp/instance.lock").c_str(), &st) != 0) return false;
    const std::string file = fmt::format(" {:02x}:{:02x}:{} ", major(st.st_dev), minor(st.st_dev), st.st_ino);
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);)
        if (line.find("->") == std::string::npos && line.find("FLOCK") != std::string::npos &&
            line.find(file) != std::string::npos)
            return true;
    return false;
}

}  // namespace marbloft::testing
