/*
 * Fills a temporary app folder, runs clean_scratch on it and checks what is left. Files in temp
 * are judged by name, and the mode decides whether the preview images go too.
 */
#include "state/scratch.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace marbloft {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

TEST(ScratchCleanup, DeletesScratchFilesAndKeepsEverythingElse) {
    TempDir app;
    const fs::path temp = app / "temp";
    // The ending matches in either case, as recording-x.MP4 and a.PCM.PADTMP show, but the start
    // of the name does not: Segment-3.mp4 is kept below.
    const char* deleted[] = {"segment-3.mp4",         "recording-x.MP4",    "output-review-1.webm",
                             "output-review-2.gif",   "preview-edit-1.mp4", "audio-2.pcm",
                             "preview-palette-9.png", "ffmpeg2pass-0.log",  "ffmpeg2pass-0.log.mbtree",
                             "a.PCM.PADTMP",          "recording.mp4",      "video-concat.mp4",
                             "audio-concat.pcm",      "preview.png",        "raw-preview.png"};
    // Several are near misses: a known start with another ending, or .mp4 that is not at the end
    // of the name.
    const char* kept[] = {"Segment-3.mp4",       "audio-2.wav",       "notes.txt",
                          "output-review-1.mkv", "segment-3.mp4.txt", "instance.lock"};
    for (auto* n : deleted) write_text(temp / n, "x");
    for (auto* n : kept) write_text(temp / n, "x");
    write_text(temp / "thumbs" / "frame-0001.jpg", "x");
    write_text(temp / "webview" / "state", "x");

    clean_scratch(app.path(), ScratchCleanup::Full);

    for (auto* n : deleted) EXPECT_FALSE(fs::exists(temp / n)) << n;
    for (auto* n : kept) EXPECT_TRUE(fs::exists(temp / n)) << n;
    EXPECT_FALSE(fs::exists(temp / "thumbs"));
    EXPECT_TRUE(fs::exists(temp / "webview" / "state"));
}

TEST(ScratchCleanup, NewRecordingKeepsPreviewImages) {
    TempDir app;
    write_text(app / "temp/preview.png", "x");
    write_text(app / "temp/raw-preview.png", "x");
    write_text(app / "temp/segment-1.mp4", "x");
    // The segment file has to go, which shows that the cleanup ran and did not simply keep
    // everything.
    clean_scratch(app.path(), ScratchCleanup::KeepPreviewImages);
    EXPECT_TRUE(fs::exists(app / "temp/preview.png"));
    EXPECT_TRUE(fs::exists(app / "temp/raw-preview.png"));
    EXPECT_FALSE(fs::exists(app / "temp/segment-1.mp4"));
}

TEST(ScratchCleanup, MissingTempFolderAndOddNamesAreFine) {
    TempDir app;
    clean_scratch(app.path(), ScratchCleanup::Full);                  // no temp/ at all
    write_text(app / "temp" / std::string("segment-\xff.mp4"), "x");  // not UTF-8: skipped
    // The odd name has the start and ending of a scratch file, so only its encoding saves it. An
    // exception from either call would fail the test.
    clean_scratch(app.path(), ScratchCleanup::Full);
    EXPECT_TRUE(fs::exists(app / "temp" / std::string("segment-\xff.mp4")));
}

}  // namespace
}  // namespace marbloft
