// Archives built by the tests with libarchive.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "bootstrap/archive.hpp"

namespace marbloft::testing {

// One entry of a test archive. Entries are written in list order, so a test can put decoys ahead
// of the file it wants found.
struct ArchiveItem {
    std::string name;
    std::string content;  // file content, or the link target for a link
    bool symlink = false;
};

// Throws when the file can't be opened or an entry header is refused, with libarchive's own
// message.
inline void write_archive(const std::filesystem::path& path, ArchiveKind kind,
                          const std::vector<ArchiveItem>& items) {
    struct archive* a = archive_write_new();
    switch (kind) {
        case ArchiveKind::Zip:
            archive_write_set_format_zip(a);
            break;
        case ArchiveKind::SevenZip:
            archive_write_set_format_7zip(a);
            break;
        case ArchiveKind::TarXz:
            // Tar only bundles the files, so the xz compression is added as a separate filter. Zip
            // and 7z need no such filter.
            archive_write_set_format_pax_restricted(a);
            archive_write_add_filter_xz(a);
            break;
    }
    // By the path in the system's own form (wide characters on Windows).
    auto open_file = [a](const auto& p) {
        // The lambda is generic so that the branch for the other character type is discarded and
        // not compiled. In a plain function both calls would have to accept the path's characters.
        if constexpr (std::is_same_v<std::decay_t<decltype(*p.c_str())>, wchar_t>)
            return archive_write_open_filename_w(a, p.c_str());
        else
            return archive_write_open_filename(a, p.c_str());
    };
    if (open_file(path) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
    for (const auto& item : items) {
        struct archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, item.name.c_str());
        if (item.symlink) {
            archive_entry_set_filetype(e, AE_IFLNK);
            archive_entry_set_symlink(e, item.content.c_str());
            archive_entry_set_perm(e, 0777);
        } else {
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_perm(e, 0755);
            // The size has to be known before the header is written, because the header records
            // it.
            archive_entry_set_size(e, static_cast<la_int64_t>(item.content.size()));
        }
        if (archive_write_header(a, e) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
        // A link's target is already in its header, and an empty file has no data to write.
        if (!item.symlink && !item.content.empty())
            archive_write_data(a, item.content.data(), item.content.size());
        archive_entry_free(e);
    }
    // Closing writes the end of the archive, such as the zip directory, so the file can't be read
    // back before this.
    archive_write_close(a);
    archive_write_free(a);
}

}  // namespace marbloft::testing
