/*
 * Checks how recorded segments and audio pieces become one clip: the audio is laid on the session
 * time line, the segments are listed for FFmpeg's concat input, and finalize_recording joins and
 * muxes them. The audio tests use raw float files of constant value, so the place of every piece
 * can be read from the output. The joining tests make small real videos with FFmpeg, while the
 * rename test passes a program path that doesn't exist to show that no process is needed. Each
 * test works in its own temporary folder.
 */
#include "capture/finalize.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "platform/process.hpp"
#include "state/guards.hpp"
#include "support/media_probe.hpp"
#include "support/test_support.hpp"

namespace marbloft {
namespace {

namespace fs = std::filesystem;

const fs::path kFfmpeg = testing::test_ffmpeg();

// A PCM piece of `frames` sample frames, every sample holding `value`.
AudioSegment piece(const fs::path& path, double start, double end, std::size_t frames, float value,
                   std::uint32_t rate = 100, std::uint16_t channels = 1) {
    // The file is bare interleaved 32-bit floats without a header, so rate and channels exist only
    // in the returned segment. At the default 100 Hz one frame lasts 10 ms, and 60 frames are 0.6
    // s.
    std::vector<float> samples(frames * channels, value);
    testing::write_text(path, std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 4));
    // Start and end are taken as given and not derived from the frame count, so a test can
    // describe a piece that is shorter than its span or empty.
    return {path, start, end, rate, channels};
}

std::vector<float> read_pcm(const fs::path& path) {
    auto text = testing::read_text(path);
    std::vector<float> out(text.size() / 4);
    // Copied rather than cast, because the text buffer needn't be aligned for floats.
    std::memcpy(out.data(), text.data(), out.size() * 4);
    return out;
}

// The samples as a run-length text such as "0x40 1x60": easy to read in a failure.
std::string runs(const std::vector<float>& samples) {
    std::string out;
    // Each round starts at the first sample of a run and jumps to the one after it. Values are
    // compared exactly, which suits constant pieces that were copied without resampling.
    for (std::size_t i = 0; i < samples.size();) {
        std::size_t j = i;
        while (j < samples.size() && samples[j] == samples[i]) ++j;
        out += fmt::format("{}{}x{}", out.empty() ? "" : " ", samples[i], j - i);
        i = j;
    }
    return out;
}

TEST(AssembleAudio, PiecesLandOnTheSessionTimeLine) {
    testing::TempDir dir;
    const fs::path out = dir / "audio-concat.pcm";
    // With 100 Hz and a total of 1.0 s every expected text adds up to 100 frames. In the overlap
    // case the second piece starts at frame 40 while 60 are already written, so its first 20
    // frames are dropped and 40 remain.
    struct Case {
        const char* name;
        std::vector<AudioSegment> pieces;
        double total;
        std::string expected;
    };
    std::vector<Case> cases = {
        // Audio that started 0.4 s into the first segment is preceded by 0.4 s of silence.
        {"late start", {piece(dir / "a1.pcm", 0.4, 1.0, 60, 1)}, 1.0, "0x40 1x60"},
        // A retried piece after a failed first one: silence up to it, then silence to the end.
        {"retried",
         {piece(dir / "b1.pcm", 0.0, 0.5, 0, 0), piece(dir / "b2.pcm", 0.5, 0.8, 30, 2)},
         1.0,
         "0x50 2x30 0x20"},
        // A piece shorter than its span is padded with silence.
        {"short piece",
         {piece(dir / "c1.pcm", 0.0, 0.5, 20, 3), piece(dir / "c2.pcm", 0.5, 1.0, 50, 4)},
         1.0,
         "3x20 0x30 4x50"},
        // Overlapping pieces: the later one only from the write position on.
        {"overlap",
         {piece(dir / "d1.pcm", 0.0, 0.6, 60, 5), piece(dir / "d2.pcm", 0.4, 1.0, 60, 6)},
         1.0,
         "5x60 6x40"},
        // A piece running past the session end is cut at it.
        {"past the end", {piece(dir / "e1.pcm", 0.0, 2.0, 200, 7)}, 1.0, "7x100"},
    };
    // All cases write to the same output file, so each call must replace what the previous one
    // left.
    for (const auto& c : cases) {
        auto r = assemble_audio(c.pieces, c.total, out, kFfmpeg);
        ASSERT_TRUE(r) << c.name << ": " << r.error().to_string();
        ASSERT_TRUE(r->has_value()) << c.name;
        EXPECT_EQ(runs(read_pcm(out)), c.expected) << c.name;
    }

    // Having no audio is a success with an empty value, not an error, so the two levels are
    // checked apart.
    auto empty = assemble_audio({piece(dir / "f1.pcm", 0, 0.5, 0, 0), piece(dir / "f2.pcm", 0.5, 1, 0, 0)},
                                1.0, out, kFfmpeg);
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->has_value());  // every piece empty: no audio track
}

TEST(AssembleAudio, APieceInAnotherFormatIsResampledToTheFirst) {
    testing::TempDir dir;
    const fs::path out = dir / "audio-concat.pcm";
    // Both pieces last half a second: 24000 frames at 48000 Hz and 22050 at 44100 Hz. The first
    // one sets the output format.
    auto first = piece(dir / "audio-001.pcm", 0.0, 0.5, 24000, 0.25f, 48000, 2);
    auto second = piece(dir / "audio-002.pcm", 0.5, 1.0, 22050, 0.5f, 44100, 2);
    auto r = assemble_audio({first, second}, 1.0, out, kFfmpeg);
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ((*r)->sample_rate, 48000u);
    auto samples = read_pcm(out);
    // One second at 48000 Hz with two channels.
    ASSERT_EQ(samples.size(), 48000u * 2);
    EXPECT_EQ(samples[1000], 0.25f);
    // Index 60000 is frame 30000, at 0.625 s and so well inside the second piece. It has been
    // resampled, hence the tolerance, while the first piece must come through exactly.
    EXPECT_NEAR(samples[60000], 0.5f, 0.01);
    EXPECT_FALSE(fs::exists(dir / "audio-concat.resampled.pcm"));
}

TEST(ConcatList, OneQuotedLinePerSegment) {
    // Backslashes become slashes. A quote inside a name closes the quoted text, adds an escaped
    // quote and opens it again, since nothing can be escaped within the quotes.
    EXPECT_EQ(concat_list({"/t/segment-001.mp4", "C:\\t\\segment-002.mp4", "/t/it's.mp4"}).value(),
              "file '/t/segment-001.mp4'\nfile 'C:/t/segment-002.mp4'\nfile '/t/it'\\''s.mp4'\n");
    // The byte 0xff can't occur in UTF-8, so the list is refused as a whole.
    EXPECT_EQ(concat_list({fs::path(std::string("/t/\xff.mp4"))}).error().to_string(),
              "segment path is not UTF-8");
}

// Makes a real H.264 file of 64 x 48 pixels at 10 frames per second. A failed assertion leaves
// only this helper, so the calling test would carry on without the segment.
void make_segment(const fs::path& path, double secs) {
    ProcessOptions o;
    o.program = kFfmpeg;
    o.args = {"-v",         "error",    "-f",
              "lavfi",      "-i",       fmt::format("testsrc2=size=64x48:rate=10:duration={}", secs),
              "-c:v",       "libx264",  "-preset",
              "ultrafast",  "-pix_fmt", "yuv420p",
              path.string()};
    ASSERT_EQ(run_captured(o).value().exit_code, 0);
}

TEST(FinalizeRecording, OneSegmentWithoutAudioIsRenamedWithoutFfmpeg) {
    testing::TempDir dir;
    testing::write_text(dir / "segment-001.mp4", "video");
    // Neither the program nor the video is real. Success with unchanged content therefore shows
    // that a single segment is just moved to its new name.
    auto clip = finalize_recording({{dir / "segment-001.mp4"}, {}, 1.0}, dir.path(), dir / "no-ffmpeg");
    ASSERT_TRUE(clip) << clip.error().to_string();
    EXPECT_TRUE(clip->filename().string().starts_with("recording-"));
    EXPECT_EQ(testing::read_text(*clip), "video");
    EXPECT_FALSE(fs::exists(dir / "segment-001.mp4"));

    testing::write_text(dir / "segment-001.mp4", "a");
    testing::write_text(dir / "segment-002.mp4", "b");
    // Two segments have to be joined, so here the missing program does matter and is reported
    // under the "concat" step.
    EXPECT_EQ(finalize_recording({{dir / "segment-001.mp4", dir / "segment-002.mp4"}, {}, 1.0}, dir.path(),
                                 dir / "no-ffmpeg")
                  .error()
                  .to_string(),
              "concat: " + busy::ffmpeg_missing_text());
}

TEST(FinalizeRecording, ThreeSegmentsWithAudioAreJoinedAndMuxed) {
    testing::TempDir dir;
    std::vector<fs::path> segments;
    std::vector<AudioSegment> audio;
    for (int i = 1; i <= 3; ++i) {
        segments.push_back(dir / fmt::format("segment-00{}.mp4", i));
        make_segment(segments.back(), 1.0);
        // Piece i covers the second from i - 1 to i, and 48000 stereo frames at 48000 Hz fill it
        // exactly.
        audio.push_back(piece(dir / fmt::format("audio-00{}.pcm", i), i - 1.0, i, 48000, 0.1f, 48000, 2));
    }
    auto clip = finalize_recording({segments, audio, 3.0}, dir.path(), kFfmpeg);
    ASSERT_TRUE(clip) << clip.error().to_string();
    const auto media = testing::probe_media(*clip);
    EXPECT_EQ(media.stream_lines(), "video,64,48\naudio\n");
    // Encoded audio and video needn't end exactly on the second, so a small difference is allowed.
    EXPECT_NEAR(media.duration_secs, 3.0, 0.15);
    // Only the clip is left.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, (std::vector<std::string>{clip->filename().string()}));

    // A broken segment: the runner's message inside "concat: ".
    testing::write_text(dir / "segment-001.mp4", "not a video");
    testing::write_text(dir / "segment-002.mp4", "not a video");
    auto broken = finalize_recording({{dir / "segment-001.mp4", dir / "segment-002.mp4"}, {}, 2.0},
                                     dir.path(), kFfmpeg);
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().to_string().starts_with("concat: ffmpeg concat "))
        << broken.error().to_string();
}

}  // namespace
}  // namespace marbloft
