// Downloading, verifying and installing the FFmpeg executable at bin/ffmpeg.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bootstrap/archive.hpp"
#include "core/error.hpp"
#include "platform/http.hpp"
#include "platform/sha256.hpp"

namespace marbloft {

// One place FFmpeg can come from.
struct FfmpegSource {
    enum class Kind { ReleaseFeed, SystemPath };
    Kind kind = Kind::ReleaseFeed;
    std::string label;
    // Release feeds: the latest-release endpoint, the asset-name suffix, the archive kind and the
    // member name inside the archive.
    std::string endpoint;
    std::string asset_suffix;
    ArchiveKind archive = ArchiveKind::Zip;
    std::string member;
    // The system source: the search path to look for `ffmpeg` in (a PATH value).
    std::string search_path;
};

// Where the release API lives and who publishes the "FFmpeg Builds" feed.
struct FfmpegFeeds {
    std::string api_base;
    std::string builds_owner;
};

// The values fixed in this build.
FfmpegFeeds default_ffmpeg_feeds();

// The sources of this platform, in the order they are tried.
std::vector<FfmpegSource> ffmpeg_sources(const FfmpegFeeds& feeds);

// The version word of `ffmpeg -version`'s first line ("5.1.6-0+deb12u1" of "ffmpeg version
// 5.1.6-0+deb12u1 Copyright ..."), or nothing when the text is not FFmpeg's.
std::optional<std::string> ffmpeg_version_of(std::string_view version_output);

// An FFmpeg found on the computer, outside the application folder.
struct FoundFfmpeg {
    std::filesystem::path path;
    std::string version;
};

// The first `ffmpeg` on a system source's search path that answers -version, skipping `target`
// (the application's own bin/ffmpeg, which may already be a link to it).
Result<FoundFfmpeg> find_system_ffmpeg(const FfmpegSource& source, const std::filesystem::path& target);

// The sources of one kind, in their order.
std::vector<FfmpegSource> sources_of_kind(std::vector<FfmpegSource> sources, FfmpegSource::Kind kind);

// Installs FFmpeg from the first source that works. The error is the last source's.
// A second call while one runs fails at once.
Result<> download_ffmpeg(const std::filesystem::path& app_dir, const std::vector<FfmpegSource>& sources,
                         const TransferProgress& progress);

inline constexpr const char* kFfmpegDownloadBusy = "an FFmpeg download is already in progress";

// "sha256:" and 64 hexadecimal digits, as the release metadata publishes them.
Result<Sha256Digest> parse_published_digest(const std::optional<std::string>& digest);

}  // namespace marbloft
