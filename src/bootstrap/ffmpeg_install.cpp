/*
 * Installs an FFmpeg program at the path `paths::ffmpeg` gives for the application folder.
 * `download_ffmpeg` tries its sources in list order and stops at the first that works: a
 * search-path source is probed and linked, a release feed goes through metadata, a hashed download
 * into a temp folder and unpacking. Both routes build a part file first and end in
 * `move_into_place`, so an attempt that fails earlier leaves the present target alone. Part,
 * archive and scratch names are the same on each run, so the flag `g_downloading` lets one run at
 * a time through within the process.
 */
#include "bootstrap/ffmpeg_install.hpp"

#include <cerrno>

#include "config/paths.hpp"
#include "core/files.hpp"
#include "core/json_fields.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"
#include "platform/http.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"

#ifndef MARBLOFT_GITHUB_API
// Both macros can be defined by the build to point the feeds elsewhere; these values apply only
// when nothing defined them before.
#define MARBLOFT_GITHUB_API "https://api.github.com"
#endif
#ifndef MARBLOFT_FFMPEG_BUILDS_OWNER
#define MARBLOFT_FFMPEG_BUILDS_OWNER "FFmpeg-Builds"
#endif

namespace marbloft {

namespace fs = std::filesystem;

FfmpegFeeds default_ffmpeg_feeds() {
    return {MARBLOFT_GITHUB_API, MARBLOFT_FFMPEG_BUILDS_OWNER};
}

std::vector<FfmpegSource> ffmpeg_sources(const FfmpegFeeds& feeds) {
    auto endpoint = [&](std::string_view owner, std::string_view repo) {
        return fmt::format("{}/repos/{}/{}/releases/latest", feeds.api_base, owner, repo);
    };
    std::vector<FfmpegSource> sources;
    if (this_os() == OsFamily::Windows) {
        sources.push_back({FfmpegSource::Kind::ReleaseFeed,
                           "GyanD",
                           endpoint("GyanD", "codexffmpeg"),
                           "full_build.7z",
                           ArchiveKind::SevenZip,
                           "ffmpeg.exe",
                           {}});
        sources.push_back({FfmpegSource::Kind::ReleaseFeed,
                           "FFmpeg Builds",
                           endpoint(feeds.builds_owner, "FFmpeg-Builds"),
                           "win64-gpl.zip",
                           ArchiveKind::Zip,
                           "ffmpeg.exe",
                           {}});
    } else {
        // `system_attempt` uses only the member name and the search path, so the endpoint and
        // suffix stay empty and the archive kind here has no effect. The search path is read when
        // the list is built, not when the source is tried.
        sources.push_back({FfmpegSource::Kind::SystemPath,
                           "system FFmpeg",
                           {},
                           {},
                           ArchiveKind::Zip,
                           "ffmpeg",
                           program_search_path()});
        sources.push_back({FfmpegSource::Kind::ReleaseFeed,
                           "FFmpeg Builds",
                           endpoint(feeds.builds_owner, "FFmpeg-Builds"),
                           "linux64-gpl.tar.xz",
                           ArchiveKind::TarXz,
                           "ffmpeg",
                           {}});
    }
    return sources;
}

// A digest that is absent or names another algorithm is an error rather than a reason to skip the
// check. The 7 characters dropped are "sha256:", which must match in lower case.
Result<Sha256Digest> parse_published_digest(const std::optional<std::string>& digest) {
    if (!digest || !digest->starts_with("sha256:"))
        return fail("release metadata does not contain a SHA-256 digest");
    return context(parse_sha256_hex(std::string_view(*digest).substr(7)), "invalid SHA-256 digest");
}

namespace {

// `digest` is optional so that one asset without it does not spoil the whole release;
// `release_attempt` demands it only of the asset it picks.
struct Asset {
    std::string name;
    std::string browser_download_url;
    std::optional<std::string> digest;
};

// One malformed entry fails the whole release, even if it is not the asset wanted. An empty
// `assets` array is accepted here and ends later as "no asset matching".
Result<std::vector<Asset>> parse_release(const std::string& body) {
    auto json = MB_TRY(json_fields::parse_text(body));
    MB_TRY_VOID(json_fields::expect_object(json, "release"));
    auto it = json.find("assets");
    if (it == json.end()) return fail("missing field `assets`");
    if (!it->is_array()) return fail("invalid type for `assets`: expected array");
    std::vector<Asset> assets;
    for (std::size_t i = 0; i < it->size(); ++i) {
        const auto& item = (*it)[i];
        MB_TRY_VOID(json_fields::expect_object(item, fmt::format("assets[{}]", i)));
        Asset a;
        MB_TRY_VOID(json_fields::required(item, "name", a.name));
        MB_TRY_VOID(json_fields::required(item, "browser_download_url", a.browser_download_url));
        MB_TRY_VOID(json_fields::optional(item, "digest", a.digest));
        assets.push_back(std::move(a));
    }
    return assets;
}

// Moves the finished part file over the target; the part file never stays behind. The target
// may be running (an export's FFmpeg): Windows refuses to delete or overwrite a running program's
// file, and the platform's replacement moves it aside for the new one.
Result<> move_into_place(const fs::path& part, const fs::path& target, std::string_view member) {
    auto moved = replace_file(part, target);
    if (!moved) {
        remove_quietly(part);
        return fail(std::move(moved.error()).context(fmt::format("moving {} into place", member)));
    }
    // An older FFmpeg that stepped aside while it ran goes once nothing runs it; the one that has
    // just stepped aside usually still runs and goes at the next install.
    remove_set_aside_copies(target);
    return {};
}

// Streams the bytes a writer produces into the part file, then moves it over the target.
Result<> install_from(const fs::path& target, std::string_view member, std::string_view from,
                      const std::function<Result<>(const ChunkSink&)>& produce) {
    const fs::path part = part_path(target);
    // A part file left by an interrupted run goes first, so the new one starts from nothing.
    remove_quietly(part);
    auto file = File::open(part, FileMode::Write, FileKind::Executable);
    if (!file) return fail(std::move(file.error()).context(fmt::format("create {}", member)));
    auto written = produce([&](std::string_view chunk) { return file->write_all(chunk); });
    // Each step runs only if the one before succeeded, so `written` holds the first error. The
    // data is synced and the file closed before the move, so the target never gets a half-written
    // program.
    if (written) written = file->sync_and_close();
    if (written) written = make_executable(part);
    if (!written) {
        remove_quietly(part);
        return fail(std::move(written.error()).context(fmt::format("write {} from {}", member, from)));
    }
    return move_into_place(part, target, member);
}

// `find` positions the reader and `read` then streams that entry, so the order matters. The part
// file is opened only once the member is found; an archive without it leaves the disk untouched.
Result<> unpack_member(const FfmpegSource& source, const fs::path& archive, const fs::path& target) {
    auto kind = archive_kind_text(source.archive);
    auto reader = MB_TRY(MemberReader::open(archive, source.archive));
    if (!MB_TRY(reader.find(source.member)))
        return fail("{} not found inside the {} archive", source.member, kind);
    return install_from(target, source.member, kind,
                        [&](const ChunkSink& sink) { return reader.read(sink); });
}

// The view handed to `sink` points into a buffer that the next read overwrites, so the sink must
// use the bytes before it returns. With full reads, a file of 150,000 bytes arrives as 65,536,
// 65,536 and 18,928; an empty file never calls the sink.
Result<> copy_file_to(const fs::path& path, const ChunkSink& sink) {
    auto file = MB_TRY(File::open(path, FileMode::Read));
    std::string buffer(64 * 1024, '\0');
    for (;;) {
        const std::size_t n = MB_TRY(file.read(buffer.data(), buffer.size()));
        if (n == 0) return {};
        MB_TRY_VOID(sink(std::string_view(buffer.data(), n)));
    }
}

Result<> unpack_7z(const FfmpegSource& source, const fs::path& archive, const fs::path& target,
                   const fs::path& temp) {
    const fs::path scratch = temp / "ffmpeg-extract";
    std::error_code ec;
    // Files from an earlier run must go, or `find_member_file` could pick an old program. The next
    // call overwrites `ec`, so only a failure to create the folder is reported.
    fs::remove_all(scratch, ec);
    fs::create_directories(scratch, ec);
    if (ec) return fail(Error(ec.message()).context("create 7z scratch dir"));
    // The steps sit in a lambda called on the spot so that their early returns still reach the
    // removal of the scratch folder below.
    auto result = [&]() -> Result<> {
        MB_TRY_VOID(extract_7z(archive, scratch));
        auto found = find_member_file(scratch, source.member);
        if (!found) return fail("{} not found inside the 7z archive", source.member);
        return install_from(target, source.member, "7z",
                            [&](const ChunkSink& sink) { return copy_file_to(*found, sink); });
    }();
    fs::remove_all(scratch, ec);
    return result;
}

// Hashes the bytes as they arrive, so the archive is not read again for the check. On failure the
// archive may remain on disk; `release_attempt` removes it.
Result<> download_archive(const Asset& asset, const Sha256Digest& expected, const fs::path& archive,
                          const TransferProgress& progress) {
    std::optional<File> file;
    Sha256 hash;
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;
    HttpGet get;
    get.url = asset.browser_download_url;
    // The file is created only after the status check, so an error reply leaves no archive. `file`
    // is empty until this has run, and the chunk handler and the final close both depend on it.
    get.on_head = [&](const HttpHead& head) -> Result<> {
        MB_TRY_VOID(check_http_status(head, asset.browser_download_url));
        total = head.content_length;
        auto created = File::open(archive, FileMode::Write);
        if (!created) return fail(std::move(created.error()).context("creating archive temp file"));
        file.emplace(std::move(*created));
        return {};
    };
    get.on_chunk = [&](std::string_view chunk) -> Result<> {
        hash.update(chunk);
        MB_TRY_VOID(file->write_all(chunk));
        downloaded += chunk.size();
        // `total` is empty when the reply states no length, so a progress callback must cope with
        // an unknown size.
        if (progress) progress(downloaded, total);
        return {};
    };
    MB_TRY_VOID(http_get(get));
    MB_TRY_VOID(file->sync_and_close());
    auto actual = hash.finish();
    if (actual != expected)
        return fail("sha256 mismatch: expected {} got {}", to_hex(expected), to_hex(actual));
    return {};
}

// The digest is checked for before anything is downloaded, and unpacking starts only after the
// downloaded bytes match it.
Result<> release_attempt(const FfmpegSource& source, const fs::path& target,
                         const TransferProgress& progress) {
    auto release = MB_TRY(http_get_text(source.endpoint, {"Accept: application/vnd.github+json"}));
    MB_TRY_VOID(check_http_status(release.head, source.endpoint));
    auto assets = MB_TRY(context(parse_release(release.body), "parsing release metadata"));

    const Asset* asset = nullptr;
    for (const auto& a : assets) {
        // The first match in the release's order wins. The suffix "win64-gpl.zip" accepts
        // "x-win64-gpl.zip" but not "x-win64-gpl-shared.zip". `asset` points into `assets`, which
        // must stay unchanged while it is in use.
        if (a.name.ends_with(source.asset_suffix)) {
            asset = &a;
            break;
        }
    }
    if (!asset) return fail("no asset matching '*{}' in release", source.asset_suffix);
    auto digest = MB_TRY(context(parse_published_digest(asset->digest),
                                 fmt::format("no valid published SHA-256 for {}", asset->name)));

    const fs::path bin = target.parent_path();
    // The temp folder sits beside the target's folder: app/bin/ffmpeg gives app/temp. A bare
    // bin/ffmpeg has no folder above bin and is refused.
    if (bin.empty() || bin.parent_path().empty()) return fail("invalid dest path for temp archive");
    const fs::path temp = bin.parent_path() / "temp";
    std::error_code ec;
    fs::create_directories(temp, ec);
    if (ec) return fail(Error(ec.message()).context("creating temp dir for archive"));
    const fs::path archive = temp / fmt::format("ffmpeg-archive-{}.tmp", ascii_lower(source.label));

    auto result = context(download_archive(*asset, digest, archive, progress),
                          fmt::format("downloading {}", asset->browser_download_url));
    if (result) {
        result = source.archive == ArchiveKind::SevenZip ? unpack_7z(source, archive, target, temp)
                                                         : unpack_member(source, archive, target);
    }
    // Runs after success and failure alike, so neither a partial download nor a used archive stays
    // behind.
    remove_quietly(archive);
    return result;
}

// Links bin/ffmpeg to the first `ffmpeg` on the search path, once it answers -version.
Result<> system_attempt(const FfmpegSource& source, const fs::path& target) {
    auto found = MB_TRY(find_system_ffmpeg(source, target));
    const fs::path part = part_path(target);
    // Creating a symbolic link fails when the name is taken, so a leftover part file has to go
    // first.
    remove_quietly(part);
    std::error_code ec;
    fs::create_symlink(found.path, part, ec);
    if (ec) return fail(Error(ec.message()).context(fmt::format("create {}", source.member)));
    return move_into_place(part, target, source.member);
}

std::atomic<bool> g_downloading{false};

}  // namespace

std::optional<std::string> ffmpeg_version_of(std::string_view version_output) {
    constexpr std::string_view kPrefix = "ffmpeg version ";
    if (!version_output.starts_with(kPrefix)) return std::nullopt;
    std::string_view rest = version_output.substr(kPrefix.size());
    const auto end = rest.find_first_of(" \t\r\n");
    rest = rest.substr(0, end);
    if (rest.empty()) return std::nullopt;
    return utf8_lossy(rest);
}

// Only the first suitable candidate is probed; if it does not answer, later folders are not tried.
Result<FoundFfmpeg> find_system_ffmpeg(const FfmpegSource& source, const fs::path& target) {
    std::optional<fs::path> found;
    for (const fs::path& dir : search_path_folders(source.search_path)) {
        const fs::path candidate = dir / source.member;
        // If the folders cannot be compared, `equivalent` returns false and the candidate is kept.
        std::error_code ec;
        // Our own bin folder on the search path holds our link, not the computer's FFmpeg.
        if (!is_executable(candidate) || fs::equivalent(dir, target.parent_path(), ec)) continue;
        // The path is made absolute because `system_attempt` stores it in a link, and a relative
        // link would be resolved from the link's own folder.
        found = fs::absolute(candidate, ec);
        break;
    }
    if (!found) return fail("no {} on the PATH", source.member);

    ProcessOptions options;
    options.program = *found;
    options.args = {"-version"};
    options.out = Stdio::Pipe;
    options.err = Stdio::Pipe;
    auto answer = run_captured(options);
    std::optional<std::string> version;
    if (answer && answer->exit_code == 0) version = ffmpeg_version_of(answer->out);
    if (!version) return fail("{} does not answer -version", path_text(*found));
    return FoundFfmpeg{*found, *version};
}

std::vector<FfmpegSource> sources_of_kind(std::vector<FfmpegSource> sources, FfmpegSource::Kind kind) {
    std::erase_if(sources, [kind](const FfmpegSource& s) { return s.kind != kind; });
    return sources;
}

Result<> download_ffmpeg(const fs::path& app_dir, const std::vector<FfmpegSource>& sources,
                         const TransferProgress& progress) {
    // A second caller gets the busy error at once instead of waiting. `Clear` is declared after
    // this test, so a refused call does not reset the flag of the run in progress.
    if (g_downloading.exchange(true)) return fail(kFfmpegDownloadBusy);
    struct Clear {
        ~Clear() { g_downloading.store(false); }
    } clear;

    const fs::path target = paths::ffmpeg(app_dir);
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail(Error(ec.message()).context("creating ./bin/"));

    std::optional<Error> last;
    for (const auto& source : sources) {
        auto attempt = source.kind == FfmpegSource::Kind::SystemPath
                           ? system_attempt(source, target)
                           : release_attempt(source, target, progress);
        if (attempt) {
            log::bootstrap()->info("ffmpeg installed via {}", source.label);
            return {};
        }
        log::bootstrap()->warn("source {} failed: {}", source.label, attempt.error().to_string());
        // Only the last source's error reaches the caller; the earlier ones are in the log. The
        // move comes after the log line, which still needs the error.
        last = std::move(attempt.error());
    }
    if (last) return fail(std::move(*last));
    return fail("no ffmpeg source succeeded");
}

}  // namespace marbloft
