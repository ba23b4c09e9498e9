/*
 * Follows an export's file handling from user text to finished file. A path is first resolved
 * against the application folder and given the format's extension, then checked and paired with an
 * empty staging file in the destination's own folder, and at last the staging file is moved over
 * the destination. The tests work on real temporary folders and check after a refusal that nothing
 * was created or changed.
 */
#include "encode/export_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/test_support.hpp"

namespace marbloft {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

TEST(ExportDestination, ResolvesUserPathsAndDefaults) {
    TempDir app;
    fs::create_directories(app / "existing");
    // An absolute path is kept as it is instead of being placed under the application folder.
    const fs::path abs = app / "abs/clip.webm";
    struct Case {
        ExportFormat format;
        std::string user_path;
        std::string expected;  // relative to the application folder; empty: an error
    } cases[] = {
        {ExportFormat::Gif, "clip.mov", "clip.gif"},
        {ExportFormat::Mp4, "  sub/clip  ", "sub/clip.mp4"},
        {ExportFormat::Webm, abs.string(), "abs/clip.webm"},
        {ExportFormat::Gif, "existing", ""},
        {ExportFormat::Gif, "sub/", ""},
    };
    for (const auto& c : cases) {
        // The format's extension replaces the user's (clip.mov becomes clip.gif) or is added when
        // there is none, and surrounding blanks are trimmed. An existing folder or a trailing
        // slash leaves no file name, which is an error.
        auto r = resolve_destination(app.path(), std::nullopt, c.format, c.user_path);
        if (c.expected.empty()) {
            ASSERT_FALSE(r) << c.user_path;
            EXPECT_EQ(r.error().to_string(), "choose a file name for the export");
        } else {
            ASSERT_TRUE(r) << c.user_path << ": " << r.error().to_string();
            EXPECT_EQ(*r, app / c.expected) << c.user_path;
        }
    }
    // Blank paths name a fresh file in the output folder: the configured one or `output`.
    for (const char* blank : {"", "   "}) {
        auto r = resolve_destination(app.path(), std::nullopt, ExportFormat::Gif, blank);
        ASSERT_TRUE(r);
        // With no configured folder the default is `output` inside the application folder.
        EXPECT_EQ(r->parent_path(), app / "output");
        EXPECT_TRUE(r->filename().string().starts_with("marbloft-"));
        EXPECT_EQ(r->extension(), ".gif");
    }
    auto configured = resolve_destination(app.path(), app / "mine", ExportFormat::Mp4, "");
    ASSERT_TRUE(configured);
    EXPECT_EQ(configured->parent_path(), app / "mine");
}

TEST(ExportDestination, PrepareRefusesExistingAndProtectedFilesBeforeCreatingAnything) {
    TempDir app;
    write_text(app / "out/taken.gif", "old");
    write_text(app / "temp/recording-1.mp4", "rec");
    // The last argument lists protected files; it is empty here, so the existing file alone causes
    // the refusal.
    auto taken = prepare_destination(app.path(), std::nullopt, ExportFormat::Gif, "out/taken.gif", false, {});
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().to_string(), "the output file already exists");
    // Through a different spelling of the same path.
    auto recording =
        prepare_destination(app.path(), std::nullopt, ExportFormat::Mp4, "temp/../temp/recording-1.mp4", true,
                            {app / "temp/recording-1.mp4"});
    ASSERT_FALSE(recording);
    EXPECT_EQ(recording.error().to_string(), "choose a destination outside the recording and preview files");
    // One entry in each folder means that neither refusal left a staging file.
    EXPECT_EQ(std::distance(fs::directory_iterator(app / "out"), fs::directory_iterator()), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(app / "temp"), fs::directory_iterator()), 1);

    auto ready =
        prepare_destination(app.path(), std::nullopt, ExportFormat::Gif, "new/dir/clip.gif", false, {});
    ASSERT_TRUE(ready) << ready.error().to_string();
    EXPECT_EQ(ready->destination, app / "new/dir/clip.gif");
    EXPECT_EQ(ready->staging.parent_path(), app / "new/dir");
    // The process id in the name keeps staging files of different processes apart.
    EXPECT_TRUE(ready->staging.filename().string().starts_with(fmt::format("export-{}-", ::getpid())));
    EXPECT_EQ(ready->staging.extension(), ".tmp");
    // The staging file is already created, empty, when preparation returns, so its name is taken.
    EXPECT_EQ(fs::file_size(ready->staging), 0u);
    auto second =
        prepare_destination(app.path(), std::nullopt, ExportFormat::Gif, "new/dir/clip.gif", false, {});
    ASSERT_TRUE(second);
    // Preparing does not reserve the destination: both calls succeed for the same path, and the
    // separate staging files keep their output apart.
    EXPECT_NE(second->staging, ready->staging);
}

TEST(ExportDestination, FinalMoveReplacesOnlyWithOverwrite) {
    TempDir dir;
    write_text(dir / "staging", "new");
    write_text(dir / "dest", "old");
    // A refused move leaves both files as they were, so the finished output is not lost.
    auto refused = move_into_place(dir / "staging", dir / "dest", false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(read_text(dir / "dest"), "old");
    EXPECT_EQ(read_text(dir / "staging"), "new");

    ASSERT_TRUE(move_into_place(dir / "staging", dir / "dest", true));
    EXPECT_EQ(read_text(dir / "dest"), "new");
    EXPECT_FALSE(fs::exists(dir / "staging"));

    // Without overwrite the move still succeeds when the destination is free.
    write_text(dir / "staging", "fresh");
    ASSERT_TRUE(move_into_place(dir / "staging", dir / "other", false));
    EXPECT_EQ(read_text(dir / "other"), "fresh");
    EXPECT_FALSE(fs::exists(dir / "staging"));
}

}  // namespace
}  // namespace marbloft
