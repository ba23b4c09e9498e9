/*
 * Checks how frame timing, picture size and key frame times are read from FFmpeg's frame checksum
 * listing. Hand-written listings go straight to the parsers, which pins the arithmetic and the
 * rejected input without running a program. Real clips then go through inspect_output and
 * key_frame_times, which need a working FFmpeg at kTestFfmpeg. Inside this namespace `testing::`
 * means the project's fixtures, while `::testing` is GoogleTest's.
 */
#include "encode/output_details.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "encode/ffmpeg_fixtures.hpp"
#include "support/test_support.hpp"

namespace marbloft {
namespace {

using ::testing::DoubleEq;
using testing::kTestFfmpeg;
using ::testing::StartsWith;
using testing::TempDir;

// The header as FFmpeg writes it: time base first, dimensions after it.
std::string framecrc_header(const std::string& tb, const std::string& dimensions) {
    // Both arguments go into the text unchecked, so a test can plant a malformed time base or size
    // in an otherwise valid header.
    return "#format: frame checksums\n#version: 2\n#hash: CRC-32\n#software: Lavf59.27.100\n#tb 0: " + tb +
           "\n#media_type 0: video\n#codec_id 0: h264\n#dimensions 0: " + dimensions + "\n#sar 0: 1/1\n";
}

TEST(Framecrc, MeasuresFrameTiming) {
    // The spaces around the size are deliberate: the parser has to trim them.
    std::string text = framecrc_header("1/1000", " +640x360 ");
    for (int i = 0; i < 30; ++i)
        text += "0, " + std::to_string(i * 33) + ", " + std::to_string(i * 33) + ", 33, 100, 0x0\n";
    // The last frame starts at 29 * 33 = 957 and lasts 33, so the clip ends at 990 ticks of 1/1000
    // s, or 0.99 s. The rate is frames over that duration, about 30.3, not 1000 / 33 taken from
    // one frame.
    auto d = parse_framecrc(text);
    ASSERT_TRUE(d) << d.error().to_string();
    EXPECT_EQ(d->width, 640u);
    EXPECT_EQ(d->height, 360u);
    EXPECT_THAT(d->duration_secs, DoubleEq(0.99));
    EXPECT_THAT(d->fps, DoubleEq(30 / 0.99));
}

TEST(Framecrc, UsesEarliestStartAndLatestEndAndStopsAtABadRecord) {
    // Reordered presentation times (B-frames); the broken record ends the scan.
    std::string text = framecrc_header("1/10", "2x2") +
                       "0, -2, 2, 1, 9, 0x0\n0, -1, 0, 1, 9, 0x0\n0, 0, 1, 1, 9, 0x0\n0, 1, x, 1, 9\n"
                       "0, 2, 50, 1, 9, 0x0\n";
    // The third field is the presentation time, here 2, 0 and 1, so the span runs from 0 to 2 + 1
    // = 3 ticks of 1/10 s. Had the scan gone on past the broken record, the frame at 50 would have
    // stretched it to 5.1 s.
    auto d = parse_framecrc(text);
    ASSERT_TRUE(d) << d.error().to_string();
    EXPECT_THAT(d->duration_secs, DoubleEq(0.3));
    EXPECT_THAT(d->fps, DoubleEq(3 / 0.3));
}

TEST(Framecrc, RejectsWhatItCannotRead) {
    // A valid record, so a case that includes it can fail only because of its header.
    const std::string frame = "0, 0, 0, 1, 9, 0x0\n";
    const std::string cases[] = {
        "",
        framecrc_header("1/10", "640") + frame,
        framecrc_header("1/10", "ax360") + frame,
        framecrc_header("1/10", "-640x360") + frame,
        framecrc_header("1:10", "640x360") + frame,
        "#dimensions 0: 640x360\n" + frame,
        framecrc_header("1/10", "640x360"),                      // no frames
        framecrc_header("1/10", "640x360") + "0, 0, 5, 0, 9\n",  // zero duration
        framecrc_header("1/0", "640x360") + frame,               // infinite duration
    };
    for (const auto& text : cases) {
        auto d = parse_framecrc(text);
        ASSERT_FALSE(d) << text;
        EXPECT_EQ(d.error().to_string(), "could not read the output dimensions or frame timing");
    }
}

TEST(InspectOutput, ReadsARenderedClip) {
    TempDir dir;
    auto clip = testing::make_clip(dir / "clip.mp4");
    auto d = inspect_output(kTestFfmpeg, clip);
    ASSERT_TRUE(d) << d.error().to_string();
    EXPECT_EQ(d->width, 160u);
    EXPECT_EQ(d->height, 120u);
    EXPECT_NEAR(d->duration_secs, 1.0, 1e-6);
    EXPECT_NEAR(d->fps, 10.0, 1e-6);
}

TEST(KeyFrames, ListsTheKeyFramesOfAClip) {
    TempDir dir;
    // A key frame every 1.2 s.
    auto clip =
        testing::run_system_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=4", "-c:v",
                                    "libx264", "-preset", "ultrafast", "-g", "12", "-pix_fmt", "yuv420p"},
                                   dir / "clip.mp4");
    // Twelve frames at 10 per second are 1.2 s, and the 40 frames hold keys at 0, 12, 24 and 36.
    // The ultrafast preset turns off x264's scene-cut detection, which could otherwise add keys
    // between them.
    auto keys = key_frame_times(kTestFfmpeg, clip);
    ASSERT_TRUE(keys) << keys.error().to_string();
    ASSERT_EQ(keys->size(), 4u);
    for (std::size_t i = 0; i < keys->size(); ++i) EXPECT_NEAR((*keys)[i], 1.2 * i, 1e-6);

    // Reordered records come out in time order; a record it cannot read ends the list.
    auto listed = parse_framecrc_times(framecrc_header("1/10", "2x2") +
                                       "0, -1, 20, 1, 9, 0x0\n0, 0, 0, 1, 9, 0x0\n0, 1, x\n");
    ASSERT_TRUE(listed);
    // Presentation times 20 and 0 in units of 1/10 s become 2.0 and 0.0, then get sorted.
    EXPECT_EQ(*listed, (std::vector<double>{0.0, 2.0}));
    EXPECT_FALSE(parse_framecrc_times("0, 0, 0, 1, 9, 0x0\n"));  // no time base
    EXPECT_FALSE(key_frame_times(kTestFfmpeg, dir / "missing.mp4"));
}

TEST(InspectOutput, ReportsUnreadableFilesAndMissingFfmpeg) {
    TempDir dir;
    testing::write_text(dir / "junk.mp4", "this is not a video");
    auto junk = inspect_output(kTestFfmpeg, dir / "junk.mp4");
    ASSERT_FALSE(junk);
    // Only the start is compared, because FFmpeg's own wording follows it.
    EXPECT_THAT(junk.error().to_string(),
                StartsWith("ffmpeg reading output details failed: input clip could not be read. Details: "));

    // No program was written at this path, so the failure comes from starting it and carries a
    // different prefix from a run that FFmpeg itself rejects.
    auto missing = inspect_output(dir / "ffmpeg", dir / "junk.mp4");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(),
              "reading rendered output details: " + testing::missing_program_reason());
}

}  // namespace
}  // namespace marbloft
