#include "encode/video_export.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "encode/encode_job.hpp"
#include "encode/output_details.hpp"
#include "ffmpeg/progress.hpp"
#include "ffmpeg_fixtures.hpp"
#include "platform/system.hpp"

namespace marbloft {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The rate is the target in kilobits over the seconds, less 5 %, less 192 for audio if kept. For
// 1,000,000 bytes in 10 s that is 800, then 760, then 568 with audio. The margin comes off before
// the audio does; the other order would give 577. A tiny target without audio is raised to 16
// instead of being refused.
TEST(VideoRate, FollowsTheByteBudget) {
    struct Case {
        std::uint64_t target;
        double secs;
        bool audio;
        std::uint64_t kbps;
    } cases[] = {
        {1'000'000, 10, true, 568},
        {1'000'000, 10, false, 760},
        {1000, 10, false, 16},
        {2'000'000, 0.5, false, 30400},
    };
    for (auto c : cases) {
        auto r = video_rate_kbps(c.target, c.secs, c.audio);
        ASSERT_TRUE(r) << c.target;
        EXPECT_EQ(*r, c.kbps) << c.target << " " << c.secs;
    }
    // Over 60 s the same bytes give about 127 kbit/s after the margin, less than the 192 the audio
    // needs.
    auto too_small = video_rate_kbps(1'000'000, 60, true);
    ASSERT_FALSE(too_small);
    EXPECT_EQ(too_small.error().to_string(),
              "target size too small to fit audio at 192k - increase target or strip audio");
    EXPECT_FALSE(video_rate_kbps(0, 10, false));
}

TEST(VideoPassArgs, SeeksOnTheOutputAndAddsAudioOnlyToPassTwo) {
    EncodeJob job;
    job.clip_file = "/clips/rec.mp4";
    job.output_file = "/out/a.mp4";
    // A start this close to zero counts as no trim, so the expected arguments below hold no -ss.
    job.trim_start_secs = 0.0005;
    job.trim_end_secs = 10;
    job.fps = 30;
    job.video_width = 640;
    job.video_height = 360;
    job.keep_audio = true;
    auto p1 = video_pass_args(job, 1, 568, "libx264", "aac", "mp4", "/tmp/ffmpeg2pass");
    auto p2 = video_pass_args(job, 2, 568, "libx264", "aac", "mp4", "/tmp/ffmpeg2pass");
    // Index 7 is the value after -vf. Taking it from the result keeps this test independent of the
    // filter text; what it checks is that both passes use the same chain.
    const std::string chain = p1[7];
    // The first pass writes to the system's null device.
    const std::string discard = this_os() == OsFamily::Windows ? "NUL" : "/dev/null";
    using V = std::vector<std::string>;
    EXPECT_EQ(p1, (V{"-y",           "-hide_banner",
                     "-i",           "/clips/rec.mp4",
                     "-to",          "10",
                     "-vf",          chain,
                     "-c:v",         "libx264",
                     "-b:v",         "568k",
                     "-pass",        "1",
                     "-passlogfile", "/tmp/ffmpeg2pass",
                     "-an",          "-f",
                     "null",         discard}));
    EXPECT_EQ(p2, (V{"-y",           "-hide_banner",
                     "-i",           "/clips/rec.mp4",
                     "-to",          "10",
                     "-vf",          chain,
                     "-c:v",         "libx264",
                     "-b:v",         "568k",
                     "-pass",        "2",
                     "-passlogfile", "/tmp/ffmpeg2pass",
                     "-c:a",         "aac",
                     "-b:a",         "192k",
                     "-abort_on",    "empty_output_stream",
                     "-f",           "mp4",
                     "/out/a.mp4"}));
    job.trim_start_secs = 1.5;
    job.keep_audio = false;
    auto p = video_pass_args(job, 2, 100, "libvpx-vp9", "libopus", "webm", "x");
    // Elements 4 to 7 come right after `-i` and the clip, which makes -ss an output option: FFmpeg
    // decodes from the beginning and drops frames up to 1.5 s. Placed before -i it would seek in
    // the input instead, and -to would no longer be an output option measured alongside it.
    EXPECT_EQ(V(p.begin() + 4, p.begin() + 8), (V{"-ss", "1.5", "-to", "10"}));
    EXPECT_NE(std::find(p.begin(), p.end(), "-an"), p.end());

    // The one encode of an encoder without an analysis pass names no pass; a shrunk picture is
    // scaled after the job's own filters.
    auto once = video_pass_args(job, 0, 100, "libx265", "aac", "mp4", "x", Size{640, 360});
    EXPECT_EQ(std::find(once.begin(), once.end(), "-pass"), once.end());
    EXPECT_EQ(std::find(once.begin(), once.end(), "-passlogfile"), once.end());
    EXPECT_EQ(*(std::find(once.begin(), once.end(), "-vf") + 1), chain + ",scale=640:360");
    EXPECT_EQ(once.back(), "/out/a.mp4");
}

// The share is of the area, so the sides scale by its square root: a quarter of 1920x1080 is
// 960x540. Sides go to the nearest even number, so 101x51 at 0.5 is about 71.4 by 36.1 and becomes
// 72x36. A share above 1 never enlarges, a side does not drop below 2, and an empty picture stays
// empty.
TEST(VideoPicture, ShrinksToEvenSidesWithTheAspectKept) {
    struct Case {
        Size from;
        double share;
        Size to;
    } cases[] = {
        {{1920, 1080}, 0.25, {960, 540}}, {{1920, 1080}, 1.5, {1920, 1080}}, {{1280, 720}, 1, {1280, 720}},
        {{101, 51}, 0.5, {72, 36}},       {{4, 4}, 0.0001, {2, 2}},          {{0, 0}, 0.5, {0, 0}},
    };
    for (auto c : cases) {
        auto got = shrunk_picture(c.from, c.share);
        EXPECT_EQ(got, c.to) << c.from.width << "x" << c.from.height << " " << c.share << ": " << got.width
                             << "x" << got.height;
    }
    EncodeJob job;
    job.video_width = 1920;
    job.video_height = 1080;
    EXPECT_EQ(job_picture(job), (Size{1920, 1080}));
    job.crop = CaptureRect{10, 20, 800, 600};
    // The crop's own width and height replace the video's; its offset of 10, 20 plays no part.
    EXPECT_EQ(job_picture(job), (Size{800, 600}));
}

// A job on a generated clip, with the directory kept beside it because the job's paths point
// inside. The size and rate are fixed at 320x240 and 15 whatever the source says, and `secs` has
// to match the duration written in `source`. The byte target is left for the test to set.
struct RealJob {
    TempDir dir;
    EncodeJob job;
    RealJob(ExportFormat format, const std::string& source, bool audio, double secs) {
        job.clip_file = testing::make_media(dir / "clip.mp4", source, audio);
        job.output_file = dir / "out" /
                          (format == ExportFormat::Gif   ? "a.gif"
                           : format == ExportFormat::Mp4 ? "a.mp4"
                                                         : "a.webm");
        job.scratch_dir = dir / "temp";
        job.format = format;
        job.fps = 15;
        job.video_width = 320;
        job.video_height = 240;
        job.duration_secs = secs;
        job.keep_audio = audio;
    }
};

TEST(VideoExport, TwoPassMp4AtTheComputedRateWithProgress) {
    RealJob r(ExportFormat::Mp4, "testsrc2=size=320x240:rate=15:duration=3", true, 3);
    r.job.target_bytes = 200'000;
    auto [sender, receiver] = progress_channel();
    r.job.progress = sender;
    std::vector<EncodeProgress> seen;
    // Reads while the encode runs, and ends when recv returns nothing. `seen` belongs to this
    // thread until the join.
    std::thread reader([&, rx = std::move(receiver)]() mutable {
        while (auto p = rx.recv()) seen.push_back(*p);
    });
    auto result = run_encode_job(testing::kTestFfmpeg, r.job);
    // The job holds a copy of the sender, so both have to go before the join; with one left, the
    // reader would wait forever.
    r.job.progress.reset();
    sender = {};
    reader.join();
    // Asserted only after the join: a failed ASSERT returns at once, and destroying a thread that
    // is still joinable terminates the program.
    ASSERT_TRUE(result) << result.error().to_string();

    auto size = fs::file_size(r.job.output_file);
    EXPECT_GT(size, 0u);
    EXPECT_LE(size, 200'000u);
    auto details = inspect_output(testing::kTestFfmpeg, r.job.output_file);
    ASSERT_TRUE(details);
    EXPECT_EQ(details->width, 320u);
    // The statistics logs that pass 1 leaves for pass 2 must be gone from the scratch directory
    // once the job ends.
    for (auto& e : fs::directory_iterator(r.job.scratch_dir))
        EXPECT_FALSE(e.path().filename().string().starts_with("ffmpeg2pass")) << e.path();

    // Pass 1 messages ending at 100%, then pass 2 messages; the job's bar ends full.
    ASSERT_FALSE(seen.empty());
    // The list's size stands for "not found yet". With passes 1, 1, 2, 2 it becomes 2, and from
    // there on a message from pass 1 fails the test.
    std::size_t first_pass2 = seen.size();
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].total_passes, 2);
        if (seen[i].pass == 2 && first_pass2 == seen.size()) first_pass2 = i;
        if (i > first_pass2) {
            EXPECT_EQ(seen[i].pass, 2);
        }
    }
    ASSERT_LT(first_pass2, seen.size());
    // Also guards the `first_pass2 - 1` below, which would wrap around at zero.
    ASSERT_GT(first_pass2, 0u);
    EXPECT_EQ(seen[first_pass2 - 1].percent, 100);
    EXPECT_EQ(seen.back().overall, 100);
}

TEST(VideoExport, CommonChecksRunBeforeAnyEncode) {
    TempDir dir;
    // Prints this encoder list and encodes nothing. It lacks libx265 and both WebM audio encoders,
    // which the later steps rely on. The one job is changed step by step, each time repairing or
    // sidestepping the previous failure to reach the next one.
    auto fake = testing::write_program(
        dir / "ffmpeg",
        {testing::step::out(" V....D libx264 H.264\n A....D aac AAC\n V....D libvpx-vp9 VP9\n")});
    EncodeJob job;
    job.output_file = dir / "out/a.mp4";
    job.scratch_dir = dir / "temp";
    job.format = ExportFormat::Mp4;
    job.fps = 30;
    job.target_bytes = 1'000'000;
    job.duration_secs = 0.01;
    EXPECT_EQ(run_encode_job(fake, job).error().to_string(),
              "clip duration is essentially zero - nothing to encode");
    job.duration_secs = 5;
    job.fps = 0;
    EXPECT_EQ(run_encode_job(fake, job).error().to_string(), "export frame rate must be greater than zero");
    job.fps = 30;
    job.mp4_codec = Mp4Codec::H265;
    EXPECT_EQ(run_encode_job(fake, job).error().to_string(),
              "MP4 codec unavailable: ffmpeg does not include libx265");
    job.format = ExportFormat::Webm;
    EXPECT_EQ(run_encode_job(fake, job).error().to_string(),
              "no audio encoder available - tried libopus, libvorbis");
    // A regular file where a directory is needed makes creating the path fail. The job is still
    // the WebM one without an audio encoder, so getting this error shows that the output directory
    // is made before encoders are looked up.
    testing::write_text(dir / "blocker", "x");
    job.output_file = dir / "blocker/sub/a.webm";
    EXPECT_TRUE(run_encode_job(fake, job).error().to_string().starts_with("creating output dir: "));
}

TEST(VideoExport, AnEncodeOverTheTargetRunsAgainAtALowerRateOrOnASmallerPicture) {
    TempDir dir;
    EncodeJob job;
    job.clip_file = dir / "clip.mp4";
    job.output_file = dir / "a.mp4";
    job.scratch_dir = dir / "temp";
    // encode_video is called directly here, so the test makes the scratch directory itself.
    std::filesystem::create_directories(job.scratch_dir);
    job.fps = 30;
    job.duration_secs = 1;
    job.video_width = 1920;
    job.video_height = 1080;
    job.target_bytes = 100'000;  // 760 kbit/s; x264 is asked for 5 % less
    // The stand-in writes `per` bytes per kbit/s asked, no less than `floor` bytes for the whole
    // picture (less by area for a smaller one), or `fixed` bytes whatever it is asked.
    struct Case {
        const char* what;
        const char* encoder;
        int per, floor;
        // The expected log, one line per encode as `pass:rate`, with `@WxH` added when the picture
        // was scaled. The pass is blank when no -pass was given.
        const char* runs;
        std::uint64_t size;
    } cases[] = {
        {"a small overshoot: pass 2 again at the rate scaled by the miss", "libx264", 150, 0,
         "1:724\n2:724\n2:646\n", 646 * 150},
        {"a pass 2 that fits is not repeated", "libx264", 100, 0, "1:724\n2:724\n", 72'400},
        {"far over at any rate: both passes again on a smaller picture", "libvpx-vp9", 100, 400'000,
         "1:760\n2:760\n1:760@730x410\n2:760@730x410\n", 76'000},
        {"no analysis pass for an encoder that takes no statistics", "libx265", 100, 0, ":760\n", 76'000},
        {"which also shrinks its picture", "libsvtav1", 100, 400'000, ":760\n:760@730x410\n", 76'000},
    };
    // In the first case 724 * 150 = 108,600 bytes misses the target. Scaling by 100,000 / 108,600
    // gives about 666, and a little extra margin brings it to 646, which writes 96,900. In the
    // third the floor of 400,000 is over at any rate, so only a smaller picture helps: at 730x410
    // the floor falls to about 57,700, below the 76,000 that 760 kbit/s writes. Pass 1 runs again
    // there because its statistics described the larger picture.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(dir / "rates");
        auto ffmpeg = testing::write_program(
            dir / "ffmpeg", {testing::step::encoder(dir / "rates", c.per, 0, c.floor, 1920)});
        ASSERT_TRUE(encode_video(ffmpeg, job, c.encoder, "aac", "mp4"));
        EXPECT_EQ(testing::read_text(dir / "rates"), c.runs);
        EXPECT_EQ(fs::file_size(job.output_file), c.size);
    }

    // An encoder that cannot come down gets three more tries, no more.
    fs::remove(dir / "rates");
    // Writes 1,000,000 bytes whatever the rate, ten times the target. The call still succeeds:
    // running out of tries leaves an oversized file, not an error.
    auto stuck =
        testing::write_program(dir / "ffmpeg", {testing::step::encoder(dir / "rates", 150, 1'000'000)});
    ASSERT_TRUE(encode_video(stuck, job, "libx264", "aac", "mp4"));
    auto rates = testing::read_text(dir / "rates");
    std::size_t encodes = 0;
    // Counts `2:` only at the start of a line, where it is the pass number. Testing for position 0
    // first keeps `at - 1` from wrapping.
    for (std::size_t at = 0; (at = rates.find("2:", at)) != std::string::npos; ++at)
        if (at == 0 || rates[at - 1] == '\n') ++encodes;
    EXPECT_EQ(encodes, 4u) << rates;
}

TEST(VideoExport, CancelMidPassStopsWithNoFurtherProgress) {
    // Twenty seconds of source leave time for the cancel to land while a pass is still running.
    RealJob r(ExportFormat::Webm, "testsrc2=size=640x480:rate=30:duration=20", false, 20);
    r.job.target_bytes = 5'000'000;
    auto [sender, receiver] = progress_channel();
    r.job.progress = sender;
    std::atomic<int> after_cancel{0};
    std::atomic<bool> cancelled{false};
    // A copy taken before the run; cancelling it has to reach the token the job holds.
    CancelToken token = r.job.cancel;
    std::thread reader([&, rx = std::move(receiver)]() mutable {
        while (auto p = rx.recv()) {
            // Checked before the cancel below, so the message that triggers it is not counted. The
            // flag is set ahead of the cancel call, so a message received after that call is.
            if (cancelled) ++after_cancel;
            if (!cancelled && p->percent > 0) {
                cancelled = true;
                token.cancel();
            }
        }
    });
    auto result = run_encode_job(testing::kTestFfmpeg, r.job);
    r.job.progress.reset();
    sender = {};
    reader.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "export cancelled");
    EXPECT_EQ(after_cancel, 0);
}

}  // namespace
}  // namespace marbloft
