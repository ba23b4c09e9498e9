/*
 * Searches the folders of a path list in order for the first runnable file, and hands an instance
 * lock from one owner to another.
 */
#include "platform/system.hpp"

#include "platform/files.hpp"

namespace marbloft {

namespace fs = std::filesystem;

std::optional<fs::path> find_on_search_path(std::string_view name, std::string_view list) {
    for (const fs::path& dir : search_path_folders(list)) {
        fs::path candidate = dir / fs::path(std::u8string(name.begin(), name.end()));
        if (is_executable(candidate)) return candidate;
    }
    return std::nullopt;
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        // Releases the lock held so far, whose handle would otherwise be overwritten and lost.
        release();
        handle_ = std::exchange(other.handle_, kNone);
    }
    return *this;
}

}  // namespace marbloft
