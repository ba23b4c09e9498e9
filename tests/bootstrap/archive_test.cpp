/*
 * Checks how one program file is taken out of a downloaded archive. Zip and tar.xz archives are
 * read as a stream, where the reader first finds the member and then passes its bytes to a
 * callback. A 7z archive is unpacked into a folder, which is searched afterwards. The archives are
 * written by the tests themselves, including ones with entries that must be refused.
 */
#include "bootstrap/archive.hpp"

#include <gtest/gtest.h>

#include "bootstrap/test_archives.hpp"
#include "support/test_support.hpp"

namespace marbloft {
namespace {

using testing::ArchiveItem;
using testing::TempDir;

TEST(ArchiveMemberName, MatchesTheLastComponentIgnoringCase) {
    // Both slashes and backslashes separate components, and the last component must match in full.
    // So "ffmpeg.exe.sig" does not match, nor does a file inside a folder called "ffmpeg.exe".
    struct Case {
        const char* entry;
        const char* member;
        bool matches;
    } cases[] = {
        {"ffmpeg-7.1-full_build/bin/FFMPEG.EXE", "ffmpeg.exe", true},
        {"ffmpeg-7.1-full_build\\bin\\ffmpeg.exe", "ffmpeg.exe", true},
        {"ffmpeg.exe", "ffmpeg.exe", true},
        {"ffmpeg-7.1-full_build/bin/ffmpeg.exe.sig", "ffmpeg.exe", false},
        {"bin/ffprobe.exe", "ffmpeg.exe", false},
        {"ffmpeg.exe/readme.txt", "ffmpeg.exe", false},
        {"ffmpeg-master-latest-linux64-gpl/bin/ffmpeg", "ffmpeg", true},
        {"ffmpeg-master-latest-linux64-gpl/bin/ffmpeg.1", "ffmpeg", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_member_name(c.entry, c.member), c.matches) << c.entry;
}

TEST(MemberReader, StreamsTheFirstMatchingFileAndSkipsLinks) {
    TempDir dir;
    for (ArchiveKind kind : {ArchiveKind::Zip, ArchiveKind::TarXz}) {
        auto path = dir / "a.archive";
        // The order of the entries is the point: a link with the right name comes first, then a
        // near miss, then the wanted file in other letter case, and last a second match that must
        // not be reached.
        testing::write_archive(path, kind,
                               {{"pkg/bin/ffmpeg", "/usr/bin/ffmpeg", true},
                                {"pkg/bin/ffmpeg.sig", "signature"},
                                {"pkg/bin/FFmpeg", "the real one"},
                                {"other/ffmpeg", "a later one"}});
        auto reader = MemberReader::open(path, kind);
        ASSERT_TRUE(reader) << reader.error().to_string();
        auto found = reader->find("ffmpeg");
        // Two things are checked: the search itself did not fail, and it found a member. Reading
        // comes after it, because find leaves the reader at the entry whose bytes are delivered.
        ASSERT_TRUE(found && *found) << archive_kind_text(kind);
        std::string bytes;
        ASSERT_TRUE(reader->read([&](std::string_view chunk) -> Result<> {
            // The content may come in several chunks, so they are joined before the comparison.
            bytes.append(chunk);
            return {};
        }));
        EXPECT_EQ(bytes, "the real one") << archive_kind_text(kind);
    }
}

TEST(MemberReader, ReportsFilesThatAreNotArchives) {
    TempDir dir;
    testing::write_text(dir / "notes.txt", "not an archive");
    auto missing = MemberReader::open(dir / "absent.zip", ArchiveKind::Zip);
    ASSERT_FALSE(missing);
    // The front of the chain is the outermost context. It tells a file that cannot be opened from
    // one that opens but is not a zip archive.
    EXPECT_EQ(missing.error().chain().front(), "opening zip archive");
    auto garbage = MemberReader::open(dir / "notes.txt", ArchiveKind::Zip);
    ASSERT_FALSE(garbage);
    EXPECT_EQ(garbage.error().chain().front(), "open zip archive");
}

TEST(Extract7z, UnpacksFoldersAndFiles) {
    TempDir dir;
    testing::write_archive(dir / "a.7z", ArchiveKind::SevenZip,
                           {{"ffmpeg-7.1-full_build/README.txt", "read me"},
                            {"ffmpeg-7.1-full_build/bin/ffmpeg.exe", "exe bytes"}});
    std::filesystem::create_directory(dir / "out");
    auto extracted = extract_7z(dir / "a.7z", dir / "out");
    ASSERT_TRUE(extracted) << extracted.error().to_string();
    auto found = find_member_file(dir / "out", "ffmpeg.exe");
    ASSERT_TRUE(found);
    EXPECT_EQ(testing::read_text(*found), "exe bytes");
}

TEST(Extract7z, RefusesEntriesThatWouldLeaveTheScratchFolder) {
    // From dir/out, both "../escaped.txt" and "bin/../../escaped.txt" lead to dir/escaped.txt. The
    // second shows that looking at the start of the path is not enough. A link is refused because
    // a later entry could be written through it.
    struct Case {
        ArchiveItem item;
        const char* reason;
    } cases[] = {
        {{"../escaped.txt", "out of bounds"}, "parent folder in path"},
        {{"bin/../../escaped.txt", "out of bounds"}, "parent folder in path"},
        {{"/tmp/marbloft-escaped.txt", "out of bounds"}, "absolute path"},
        {{"bin/link", "/etc/passwd", true}, "link"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        testing::write_archive(dir / "a.7z", ArchiveKind::SevenZip, {c.item});
        std::filesystem::create_directory(dir / "out");
        auto r = extract_7z(dir / "a.7z", dir / "out");
        ASSERT_FALSE(r) << c.item.name;
        EXPECT_EQ(r.error().to_string(),
                  fmt::format("7z extraction failed: refusing archive entry {}: {}", c.item.name, c.reason));
        EXPECT_FALSE(std::filesystem::exists(dir / "escaped.txt"));
        // The refusal must come before anything is created, so not even the folder "bin" may be
        // present.
        EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
    }
    // The absolute path lies outside the temporary folders, so it is checked separately after all
    // cases have run.
    EXPECT_FALSE(std::filesystem::exists("/tmp/marbloft-escaped.txt"));
}

}  // namespace
}  // namespace marbloft
