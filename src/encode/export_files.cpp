/*
 * Turns a user's path or a timestamped default into a destination and readies the disk for it.
 * prepare_destination finishes its checks of the path before changing anything, then notes the
 * outermost missing folder, creates the folders and puts an empty staging file in the innermost.
 * Later steps rely on that result: move_into_place renames the staging file to the destination,
 * and remove_created_folders walks up to the noted folder. One atomic counter numbers the
 * generated file names.
 */
#include "encode/export_files.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "config/paths.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"

namespace marbloft {

namespace fs = std::filesystem;

std::string_view format_extension(ExportFormat format) {
    switch (format) {
        case ExportFormat::Gif:
            return "gif";
        case ExportFormat::Webm:
            return "webm";
        case ExportFormat::Mp4:
            return "mp4";
    }
    return "gif";
}

std::uint64_t next_output_file_number() {
    static std::atomic<std::uint64_t> counter{0};
    return counter.fetch_add(1);
}

// The process id keeps instances running side by side apart, the number keeps calls within one
// apart: prefix "export" in process 4120 gives "export-4120-0.tmp" first.
std::string output_file_name(std::string_view prefix, std::string_view extension) {
    return fmt::format("{}-{}-{}.{}", prefix, own_process_id(), next_output_file_number(), extension);
}

Result<> create_new_file(const fs::path& path) {
    // The opened File is dropped at once, which leaves only the empty file behind.
    return File::open(path, FileMode::CreateNew).map([](File) {});
}

fs::path output_folder(const fs::path& app_dir, const std::optional<fs::path>& configured) {
    if (configured && !configured->empty()) return *configured;
    return paths::output_dir(app_dir);
}

Result<fs::path> resolve_destination(const fs::path& app_dir,
                                     const std::optional<fs::path>& configured_output_dir,
                                     ExportFormat format, std::string_view user_path) {
    constexpr const char* kNoFileName = "choose a file name for the export";
    std::string_view given = trim(user_path);
    fs::path path;
    if (!given.empty()) {
        path = MB_TRY(path_from_text(given));
    } else {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
        path = output_folder(app_dir, configured_output_dir) /
               fmt::format("marbloft-{}.{}", ms, format_extension(format));
    }
    // Made absolute before the folder check, which would otherwise look in the current directory.
    if (!path.is_absolute()) path = app_dir / path;
    std::error_code ec;
    if (fs::is_directory(path, ec)) return fail(kNoFileName);
    if (!path.has_filename()) return fail(kNoFileName);
    // Replaced before returning so that callers check the name really written: for a GIF,
    // "clips/demo.mov" becomes "clips/demo.gif" under the application folder.
    path.replace_extension(format_extension(format));
    return path;
}

Result<bool> something_exists(const fs::path& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone still counts as
    // something there.
    const fs::file_status status = fs::symlink_status(path, ec);
    // A missing path may set `ec` too; that is an ordinary "no", not a failure.
    if (ec && status.type() != fs::file_type::not_found) return fail(ec.message());
    return fs::exists(status);
}

namespace {

// Canonical forms catch one file spelled two ways, through ".." or a link. If either cannot be
// resolved, the paths count as different.
bool same_file_path(const fs::path& a, const fs::path& b) {
    if (a.empty() || b.empty()) return false;
    if (a == b) return true;
    std::error_code ea, eb;
    fs::path ca = fs::weakly_canonical(a, ea);
    fs::path cb = fs::weakly_canonical(b, eb);
    return !ea && !eb && ca == cb;
}

}  // namespace

Result<PreparedDestination> prepare_destination(const fs::path& app_dir,
                                                const std::optional<fs::path>& configured_output_dir,
                                                ExportFormat format, std::string_view user_path,
                                                bool overwrite,
                                                const std::vector<fs::path>& protected_files) {
    fs::path destination = MB_TRY(resolve_destination(app_dir, configured_output_dir, format, user_path));
    if (MB_TRY(something_exists(destination)) && !overwrite) return fail("the output file already exists");
    for (const auto& file : protected_files)
        if (same_file_path(destination, file))
            return fail("choose a destination outside the recording and preview files");

    fs::path folder = destination.parent_path();
    if (folder.empty()) return fail("choose an output folder");
    std::error_code ec;
    fs::path created_folder;
    // Has to run before create_directories. With only /a present and a folder of /a/b/c, the walk
    // notes /a/b/c, then /a/b, and stops at /a, leaving /a/b.
    for (fs::path p = folder; !fs::exists(p, ec) && p.has_relative_path(); p = p.parent_path())
        created_folder = p;
    fs::create_directories(folder, ec);
    PreparedDestination prepared{std::move(destination), {}, std::move(created_folder)};
    if (ec) {
        remove_created_folders(prepared);
        return fail(Error(ec.message()).context("creating output folder"));
    }

    // Placed in the destination's own folder so that the final move stays on one volume.
    prepared.staging = folder / output_file_name("export", "tmp");
    if (auto created = create_new_file(prepared.staging); !created) {
        remove_created_folders(prepared);
        return fail(std::move(created.error()).context("creating export staging file"));
    }
    return prepared;
}

void remove_created_folders(const PreparedDestination& prepared) {
    if (prepared.created_folder.empty()) return;
    // For /a/b/c/x.gif with /a/b noted, this removes /a/b/c, then /a/b, and leaves /a alone.
    for (fs::path p = prepared.destination.parent_path(); p.has_relative_path(); p = p.parent_path()) {
        std::error_code ec;
        if (!fs::remove(p, ec) || p == prepared.created_folder) return;  // a folder with files stays
    }
}

Result<> move_into_place(const fs::path& from, const fs::path& to, bool overwrite) {
    return overwrite ? replace_file(from, to) : move_to_new_name(from, to);
}

}  // namespace marbloft
