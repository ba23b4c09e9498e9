// Asking the release feed whether a newer version than this one exists.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/events.hpp"
#include "platform/system.hpp"
#include "updates/feed.hpp"

namespace marbloft {

inline constexpr const char* kCurrentVersion = MARBLOFT_VERSION;

struct UpdateInfo {
    std::string version;
    std::string current_version;
    std::string release_url;
    std::string body;
    std::optional<std::string> download_url;
    std::optional<std::uint64_t> download_size;  // the asset's size, when the release lists it
};

Json to_json(const UpdateInfo& info);

// A version text read for comparison: numeric components and an optional pre-release part.
struct VersionKey {
    std::vector<std::uint32_t> components;
    std::optional<std::string> pre_release;
};

VersionKey parse_version(std::string_view text);
bool is_newer_version(std::string_view release, std::string_view current);

struct ReleaseAsset {
    std::string name;
    std::string browser_download_url;
    std::optional<std::uint64_t> size;  // bytes, when the feed lists it
};

enum class UpdateTarget { Windows, LinuxX86_64 };
// The target of the running program.
inline UpdateTarget this_update_target() {
    return this_os() == OsFamily::Windows ? UpdateTarget::Windows : UpdateTarget::LinuxX86_64;
}

// The asset that installs the update on `target`, if the release has one.
const ReleaseAsset* choose_update_asset(const std::vector<ReleaseAsset>& assets, UpdateTarget target);

// Asks the feed; nullopt when there is no newer release (or the feed answers with an error status).
Result<std::optional<UpdateInfo>> check_for_update(const UpdateFeed& feed);

// The launch check: at most once every six hours (stamp temp/last-update-check), only logs its
// failures, and reports a newer release through `on_update`.
void run_launch_update_check(const std::filesystem::path& app_dir, const UpdateFeed& feed,
                             const std::function<void(const UpdateInfo&)>& on_update,
                             std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace marbloft
