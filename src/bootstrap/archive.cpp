/*
 * Reads release archives through libarchive in two ways. MemberReader goes forward through a ZIP
 * or tar archive: open, then find until it returns true, then read to stream that entry into a
 * sink. extract_7z instead writes a whole archive to disk, passing each entry's path through
 * safe_relative_path first, and find_member_file then searches the unpacked tree. Both ways share
 * copy_data for the bytes and is_member_name for matching, and both check that the file can be
 * opened before libarchive sees it.
 */
#include "bootstrap/archive.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <type_traits>

#include "core/files.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"

namespace marbloft {

namespace fs = std::filesystem;

// The text goes into error messages; the final return serves a value outside the enumerators.
std::string_view archive_kind_text(ArchiveKind kind) {
    switch (kind) {
        case ArchiveKind::SevenZip:
            return "7z";
        case ArchiveKind::Zip:
            return "zip";
        case ArchiveKind::TarXz:
            return "tar.xz";
    }
    return "unknown";
}

// Works on a copy because separators are rewritten: "build\bin\FFMPEG.EXE" is reduced to
// "FFMPEG.EXE" and matches "ffmpeg.exe". A name without a slash is compared whole.
bool is_member_name(std::string_view entry_name, std::string_view member) {
    std::string name(entry_name);
    for (char& c : name)
        if (c == '\\') c = '/';
    auto slash = name.rfind('/');
    std::string_view last =
        slash == std::string::npos ? std::string_view(name) : std::string_view(name).substr(slash + 1);
    return iequals_ascii(last, member);
}

namespace {

// Opens an archive file by its path in the system's own form (wide characters on Windows).
template <typename Path>
int open_archive_file(struct archive* a, const Path& path) {
    constexpr std::size_t kBlock = 64 * 1024;
    // The branch has to be decided at compile time inside a template, since c_str() yields wide or
    // narrow characters and only one of the two calls would compile.
    if constexpr (std::is_same_v<typename Path::value_type, wchar_t>)
        return archive_read_open_filename_w(a, path.c_str(), kBlock);
    else
        return archive_read_open_filename(a, path.c_str(), kBlock);
}

// archive_error_string may return null, which must not reach std::string. The text is copied, so
// it outlives the archive handle.
std::string archive_message(struct archive* a) {
    const char* text = archive_error_string(a);
    return text ? text : "unknown archive error";
}

// Checks that a file can be opened for reading; the error is the system's reason.
Result<> check_readable(const fs::path& path) {
    // The opened file is dropped at once; only the success or the system's error is kept.
    return File::open(path, FileMode::Read).map([](File) {});
}

bool is_regular_file_entry(struct archive_entry* entry) {
    return archive_entry_filetype(entry) == AE_IFREG && !archive_entry_hardlink(entry) &&
           !archive_entry_symlink(entry);
}

// Streams the current entry's data in order. libarchive gives each block with its offset, and
// written tracks how much the sink has received. The block is valid only until the next read, so
// the sink must use it before returning; an error from the sink ends the copy.
Result<> copy_data(struct archive* a, const ChunkSink& sink) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    la_int64_t written = 0;
    for (;;) {
        int rc = archive_read_data_block(a, &block, &size, &offset);
        if (rc == ARCHIVE_EOF) return {};
        // libarchive codes fall with severity, so this catches failed and fatal results and lets
        // warnings pass.
        if (rc < ARCHIVE_WARN) return fail(archive_message(a));
        // Sparse entries leave gaps that read as zeros.
        static const std::string zeros(64 * 1024, '\0');
        // With 100 bytes written and a block at offset 70100, the gap of 70000 is filled by 65536
        // zeros and then 4464.
        while (written < offset) {
            auto gap =
                static_cast<std::size_t>(std::min<la_int64_t>(offset - written, la_int64_t(zeros.size())));
            MB_TRY_VOID(sink(std::string_view(zeros.data(), gap)));
            written += static_cast<la_int64_t>(gap);
        }
        MB_TRY_VOID(sink(std::string_view(static_cast<const char*>(block), size)));
        written += static_cast<la_int64_t>(size);
    }
}

}  // namespace

Result<MemberReader> MemberReader::open(const fs::path& path, ArchiveKind kind) {
    const auto kind_text = archive_kind_text(kind);
    MB_TRY_VOID(context(check_readable(path), fmt::format("opening {} archive", kind_text)));
    MemberReader reader;
    reader.kind_ = kind;
    reader.ar_ = archive_read_new();
    // The seekable ZIP reader needs random access to the file; the other branch reads tar through
    // the xz filter.
    if (kind == ArchiveKind::Zip) {
        archive_read_support_format_zip_seekable(reader.ar_);
    } else {
        archive_read_support_format_tar(reader.ar_);
        archive_read_support_filter_xz(reader.ar_);
    }
    // On failure the message is copied before reader is destroyed, and its destructor frees the
    // handle.
    if (open_archive_file(reader.ar_, path) != ARCHIVE_OK)
        return fail(Error(archive_message(reader.ar_)).context(fmt::format("open {} archive", kind_text)));
    return reader;
}

// The source is left with a null handle, so the archive is freed once; a moved-from reader may
// only be destroyed or assigned to.
MemberReader::MemberReader(MemberReader&& other) noexcept
    : ar_(std::exchange(other.ar_, nullptr)), kind_(other.kind_) {}

MemberReader& MemberReader::operator=(MemberReader&& other) noexcept {
    if (this != &other) {
        if (ar_) archive_read_free(ar_);
        ar_ = std::exchange(other.ar_, nullptr);
        kind_ = other.kind_;
    }
    return *this;
}

MemberReader::~MemberReader() {
    if (ar_) archive_read_free(ar_);
}

// Moves forward only: a further call goes on after the last match, and the data of skipped entries
// is passed over by the next header read.
Result<bool> MemberReader::find(std::string_view member) {
    struct archive_entry* entry = nullptr;
    for (;;) {
        int rc = archive_read_next_header(ar_, &entry);
        if (rc == ARCHIVE_EOF) return false;
        if (rc < ARCHIVE_WARN) {
            return fail(Error(archive_message(ar_))
                            .context(fmt::format("open {} archive", archive_kind_text(kind_))));
        }
        const char* name = archive_entry_pathname(entry);
        if (!name || !is_regular_file_entry(entry)) continue;
        std::string_view view(name);
        if (view.ends_with('/') || view.ends_with('\\')) continue;
        if (is_member_name(view, member)) return true;
    }
}

// Valid once after find has returned true, since the entry's data is consumed as it is read.
Result<> MemberReader::read(const ChunkSink& sink) {
    return copy_data(ar_, sink);
}

namespace {

// The entry's path below the scratch folder, or an error when it would leave it.
Result<std::string> safe_relative_path(struct archive_entry* entry) {
    const char* raw = archive_entry_pathname(entry);
    if (!raw || !*raw) return fail("an archive entry has no name");
    std::string name(raw);
    for (char& c : name)
        if (c == '\\') c = '/';
    auto refuse = [&](std::string_view why) { return fail("refusing archive entry {}: {}", raw, why); };
    // The second test refuses drive forms such as "C:/x" on every system, not only on Windows.
    if (name.front() == '/' || (name.size() >= 2 && name[1] == ':')) return refuse("absolute path");
    std::size_t start = 0;
    // Whole components are compared, so "a/../b" is refused while "a..b/c" passes. A trailing
    // slash leaves an empty last component, and start then goes past the size and ends the loop.
    while (start <= name.size()) {
        auto end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        if (std::string_view(name).substr(start, end - start) == "..") return refuse("parent folder in path");
        start = end + 1;
    }
    auto type = archive_entry_filetype(entry);
    if (archive_entry_symlink(entry) || archive_entry_hardlink(entry) || type == AE_IFLNK)
        return refuse("link");
    if (type != AE_IFREG && type != AE_IFDIR) return refuse("special file");
    return name;
}

}  // namespace

// For each entry the order is fixed: check the path, rewrite it, write the header, copy the data,
// finish the entry. A failure returns at once and leaves earlier entries in dest, so the caller
// clears that folder.
Result<> extract_7z(const fs::path& archive_path, const fs::path& dest) {
    MB_TRY_VOID(context(check_readable(archive_path), "opening 7z archive"));
    std::unique_ptr<struct archive, decltype(&archive_read_free)> in(archive_read_new(), &archive_read_free);
    archive_read_support_format_7zip(in.get());
    if (open_archive_file(in.get(), archive_path) != ARCHIVE_OK)
        return fail(Error(archive_message(in.get())).context("opening 7z archive"));

    std::unique_ptr<struct archive, decltype(&archive_write_free)> out(archive_write_disk_new(),
                                                                       &archive_write_free);
    // Entry names are checked to be relative above and then prefixed with `dest`, so the written
    // path is absolute by design; libarchive still refuses ".." and paths through links.
    archive_write_disk_set_options(out.get(),
                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    auto extraction_failed = [](std::string reason) { return fail("7z extraction failed: {}", reason); };

    struct archive_entry* entry = nullptr;
    for (;;) {
        int rc = archive_read_next_header(in.get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        if (rc < ARCHIVE_WARN) return extraction_failed(archive_message(in.get()));
        auto relative = safe_relative_path(entry);
        if (!relative) return extraction_failed(relative.error().to_string());
        const std::string target = path_text(dest / *relative);
        archive_entry_set_pathname(entry, target.c_str());
        if (archive_write_header(out.get(), entry) < ARCHIVE_WARN)
            return extraction_failed(archive_message(out.get()));
        if (archive_entry_filetype(entry) == AE_IFREG && archive_entry_size(entry) > 0) {
            // archive_write_data takes no offset, which is why copy_data has to turn gaps into
            // zeros.
            auto copied = copy_data(in.get(), [&](std::string_view chunk) -> Result<> {
                if (archive_write_data(out.get(), chunk.data(), chunk.size()) < 0)
                    return fail(archive_message(out.get()));
                return {};
            });
            if (!copied) return extraction_failed(copied.error().to_string());
        }
        if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN)
            return extraction_failed(archive_message(out.get()));
    }
    // Closing applies work libarchive has put off, such as folder attributes, so its result is
    // checked here instead of being lost in the deleter.
    if (archive_write_close(out.get()) != ARCHIVE_OK) return extraction_failed(archive_message(out.get()));
    return {};
}

std::optional<fs::path> find_member_file(const fs::path& root, std::string_view member) {
    std::error_code ec;
    // An error while walking ends the search and looks the same to the caller as no match.
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // A separate code keeps a failed type query on one entry from ending the whole walk.
        std::error_code type_ec;
        // is_regular_file follows links, so links need their own test.
        if (it->is_regular_file(type_ec) && !it->is_symlink(type_ec) &&
            is_member_name(path_text(it->path().filename()), member))
            return it->path();
    }
    return std::nullopt;
}

}  // namespace marbloft
