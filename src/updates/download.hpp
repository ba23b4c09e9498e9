// Downloading a newer version of the program beside the running one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/http.hpp"
#include "updates/feed.hpp"

namespace marbloft {

inline constexpr const char* kUpdateRedirectRefused =
    "update redirect left the trusted origin or exceeded the redirect limit";
inline constexpr const char* kUpdateSizeMismatch = "update download size did not match the response";
// Formatted with the release's size and the size that arrived.
inline constexpr const char* kUpdateReleaseSizeMismatch =
    "update download size did not match the release (it lists {} bytes, the download has {})";
// No update is larger than this, whether or not the server says how large it is.
inline constexpr std::uint64_t kMaxUpdateBytes = 512ull * 1024 * 1024;
inline constexpr const char* kUpdateTooLarge = "update download is larger than 512 MiB";

// The files of an update, all in the application folder.
struct UpdateFiles {
    std::filesystem::path staged;  // the downloaded update, ready to install
    std::filesystem::path part;    // the download in progress (named after this process)
    std::filesystem::path backup;  // the previous executable while the installer runs
    std::filesystem::path log;     // the installer's failure log
};

UpdateFiles update_files(const std::filesystem::path& app_dir, int pid);

// Downloads `url` (which must lie in the feed's trusted origin, as must every redirect) to the
// staged file. Only a 200 answer is the file; its length must match the Content-Length, and
// `release_size` (the asset size the release lists) when there is one. Only one download or
// install runs at a time.
Result<> download_update(const std::filesystem::path& app_dir, const UpdateFeed& feed, std::string_view url,
                         std::optional<std::uint64_t> release_size, const TransferProgress& progress);

// The process-wide mark that a download or install runs; at most one holder at a time.
class UpdateOperation {
  public:
    // Fails with "another update operation is in progress" when another holder exists.
    static Result<std::unique_ptr<UpdateOperation>> begin();
    ~UpdateOperation();
    UpdateOperation(const UpdateOperation&) = delete;
    UpdateOperation& operator=(const UpdateOperation&) = delete;

  private:
    UpdateOperation() = default;
};

// True when a staged update exists and passes the executable check.
bool pending_update(const std::filesystem::path& app_dir);

}  // namespace marbloft
