// Reading the FFmpeg release archives: one member streamed out of a ZIP or tar.xz archive, or a
// whole 7z archive unpacked into a scratch folder.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

struct archive;

namespace marbloft {

enum class ArchiveKind { SevenZip, Zip, TarXz };

// "7z", "zip", "tar.xz".
std::string_view archive_kind_text(ArchiveKind kind);

// True when the last component of `entry_name` (backslashes read as slashes) equals `member`
// ignoring ASCII case.
bool is_member_name(std::string_view entry_name, std::string_view member);

using ChunkSink = std::function<Result<>(std::string_view)>;

// Sequential reading of a ZIP (in central-directory order) or a tar.xz archive.
class MemberReader {
public:
    // Errors: "opening <kind> archive" when the file cannot be read, "open <kind> archive" when it is
    // not an archive of that kind.
    static Result<MemberReader> open(const std::filesystem::path& path, ArchiveKind kind);

    MemberReader(MemberReader&&) noexcept;
    MemberReader& operator=(MemberReader&&) noexcept;
    ~MemberReader();

    // Moves to the first regular file whose name matches `member`; false when there is none. Folders,
    // links and other special entries never match.
    Result<bool> find(std::string_view member);
    // Streams the uncompressed bytes of the entry found; the error is the reader's own.
    Result<> read(const ChunkSink& sink);

private:
    MemberReader() = default;
    struct archive* ar_ = nullptr;
    ArchiveKind kind_ = ArchiveKind::Zip;
};

// Unpacks a whole 7z archive into `dest` (which must exist). Entries with absolute paths, ".."
// components, links or special files are refused before anything of theirs is written.
// Errors: "opening 7z archive", "7z extraction failed: <reason>".
Result<> extract_7z(const std::filesystem::path& archive_path, const std::filesystem::path& dest);

// The first regular file under `root` whose name matches, depth first in listing order.
std::optional<std::filesystem::path> find_member_file(const std::filesystem::path& root, std::string_view member);

}  // namespace marbloft
