/*
 * Replaces, copies and cleans up whole files on top of a move-only owner of one system handle. A
 * replacement is written and flushed under a temporary name before it takes the destination's
 * name, while a plain copy writes straight into its target. Errors travel back as results, with
 * the failed step added in the replacement path.
 */
#include "platform/files.hpp"

#include "core/files.hpp"

namespace marbloft {

namespace fs = std::filesystem;

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}

File& File::operator=(File&& other) noexcept {
    // Without this check, a self-move would close the handle it is meant to keep.
    if (this != &other) {
        close_quietly();
        handle_ = std::exchange(other.handle_, kNone);
    }
    return *this;
}

File::~File() {
    close_quietly();
}

Result<> atomic_replace(const fs::path& path, std::string_view content) {
    const fs::path part = part_path(path);
    // Returning from the lambda destroys `file`, so the part file is closed before the cleanup
    // below tries to remove it.
    auto written = [&]() -> Result<> {
        auto file = File::open(part, FileMode::Write);
        if (!file) return fail(std::move(file.error()).context(fmt::format("creating {}", path_text(part))));
        if (auto r = file->write_all(content); !r)
            return fail(std::move(r.error()).context(fmt::format("writing {}", path_text(part))));
        if (auto r = file->sync_and_close(); !r)
            return fail(std::move(r.error()).context(fmt::format("flushing {}", path_text(part))));
        return replace_file(part, path).map_error([&](Error e) {
            return std::move(e).context(fmt::format("moving {} into place", path_text(part)));
        });
    }();
    if (!written) {
        // A failed removal is dropped, so the caller still gets the first error.
        std::error_code ec;
        fs::remove(part, ec);
    }
    return written;
}

// Through the files of this API rather than std::filesystem::copy_file: the standard library of
// the Windows build refuses to copy over any existing file ("File exists"), as it takes two files
// of one drive for the same file.
Result<> copy_file_over(const fs::path& from, const fs::path& to) {
    auto in = MB_TRY(File::open(from, FileMode::Read));
    auto out = MB_TRY(File::open(to, FileMode::Write));
    std::string buffer(256 * 1024, '\0');
    for (;;) {
        // A read may fill less than the buffer, so only `n` bytes go out: 600 KiB could arrive as
        // 256, 256 and 88, then 0.
        const std::size_t n = MB_TRY(in.read(buffer.data(), buffer.size()));
        if (n == 0) break;
        MB_TRY_VOID(out.write_all(std::string_view(buffer.data(), n)));
    }
    return out.sync_and_close();
}

void remove_set_aside_copies(const fs::path& to) {
    // For "app.exe" this matches "app.exe.replaced-412", whichever process id follows.
    const std::string prefix = to.filename().string() + kSetAsideSuffix;
    std::error_code ec;
    for (fs::directory_iterator it(to.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().starts_with(prefix)) remove_quietly(it->path());
    }
}

}  // namespace marbloft
