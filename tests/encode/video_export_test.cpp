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
    job.trim_start_secs = 0.0005;
    job.trim_end_secs = 10;
    job.fps = 30;
    job.video_width = 640;
    job.video_height = 360;
    job.keep_audio = true;
    auto p1 = video_pass_args(job, 1, 568, "libx264", "aac", "mp4", "/tmp/ffmpeg2pass");
    auto p2 = video_pass_args(job, 2, 568, "libx264", "aac", "mp4", "/tmp/ffmpeg2pass");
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
    EXPECT_EQ(V(p.begin() + 4, p.begin() + 8), (V{"-ss", "1.5", "-to", "10"}));
    EXPECT_NE(std::find(p.begin(), p.end(), "-an"), p.end());
}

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
    std::thread reader([&, rx = std::move(receiver)]() mutable {
        while (auto p = rx.recv()) seen.push_back(*p);
    });
    auto result = run_encode_job(testing::kTestFfmpeg, r.job);
    r.job.progress.reset();
    sender = {};
    reader.join();
    ASSERT_TRUE(result) << result.error().to_string();

    auto size = fs::file_size(r.job.output_file);
    EXPECT_GT(size, 0u);
    EXPECT_LE(size, 200'000u);
    auto details = inspect_output(testing::kTestFfmpeg, r.job.output_file);
    ASSERT_TRUE(details);
    EXPECT_EQ(details->width, 320u);
    for (auto& e : fs::directory_iterator(r.job.scratch_dir))
        EXPECT_FALSE(e.path().filename().string().starts_with("ffmpeg2pass")) << e.path();

    // Pass 1 messages ending at 100%, then pass 2 messages; the job's bar ends full.
    ASSERT_FALSE(seen.empty());
    std::size_t first_pass2 = seen.size();
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].total_passes, 2);
        if (seen[i].pass == 2 && first_pass2 == seen.size()) first_pass2 = i;
        if (i > first_pass2) {
            EXPECT_EQ(seen[i].pass, 2);
        }
    }
    ASSERT_LT(first_pass2, seen.size());
    ASSERT_GT(first_pass2, 0u);
    EXPECT_EQ(seen[first_pass2 - 1].percent, 100);
    EXPECT_EQ(seen.back().overall, 100);
}

TEST(VideoExport, CommonChecksRunBeforeAnyEncode) {
    TempDir dir;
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
    testing::write_text(dir / "blocker", "x");
    job.output_file = dir / "blocker/sub/a.webm";
    EXPECT_TRUE(run_encode_job(fake, job).error().to_string().starts_with("creating output dir: "));
}

TEST(VideoExport, PassTwoOverTheTargetRunsOnceMoreAtAScaledRate) {
    TempDir dir;
    // Stands in for an encoder that overshoots: pass 2 writes `per` bytes per kbit/s of -b:v, `fast`
    // with a speed set, or `fixed` bytes whatever the rate.
    auto encoder = [&](int per, int fast, int fixed = 0) {
        return testing::write_program(dir / "ffmpeg",
                                      {testing::step::encoder(dir / "rates", per, fast, fixed)});
    };
    EncodeJob job;
    job.clip_file = dir / "clip.mp4";
    job.output_file = dir / "a.mp4";
    job.scratch_dir = dir / "temp";
    std::filesystem::create_directories(job.scratch_dir);
    job.fps = 30;
    job.duration_secs = 1;
    job.target_bytes = 100'000;
    ASSERT_TRUE(encode_video(encoder(150, 150), job, "libx264", "aac", "mp4"));
    EXPECT_EQ(testing::read_text(dir / "rates"), "1:724\n2:724\n2:646\n");
    EXPECT_EQ(fs::file_size(job.output_file), 646u * 150);

    // A pass 2 that fits is not repeated.
    fs::remove(dir / "rates");
    ASSERT_TRUE(encode_video(encoder(100, 100), job, "libx264", "aac", "mp4"));
    EXPECT_EQ(testing::read_text(dir / "rates"), "1:724\n2:724\n");

    // VP9: a fast pass 2 far over the target is repeated with care at the same rate.
    fs::remove(dir / "rates");
    ASSERT_TRUE(encode_video(encoder(100, 300), job, "libvpx-vp9", "libopus", "webm"));
    EXPECT_EQ(testing::read_text(dir / "rates"), "1:760:s4\n2:760:s4\n2:760\n");
    EXPECT_EQ(fs::file_size(job.output_file), 760u * 100);

    // An encoder that cannot come down gets two more tries, no more.
    fs::remove(dir / "rates");
    ASSERT_TRUE(encode_video(encoder(150, 150, 1'000'000), job, "libx264", "aac", "mp4"));
    auto rates = testing::read_text(dir / "rates");
    EXPECT_EQ(std::count(rates.begin(), rates.end(), '\n'), 4) << rates;
}

TEST(VideoExport, CancelMidPassStopsWithNoFurtherProgress) {
    RealJob r(ExportFormat::Webm, "testsrc2=size=640x480:rate=30:duration=20", false, 20);
    r.job.target_bytes = 5'000'000;
    auto [sender, receiver] = progress_channel();
    r.job.progress = sender;
    std::atomic<int> after_cancel{0};
    std::atomic<bool> cancelled{false};
    CancelToken token = r.job.cancel;
    std::thread reader([&, rx = std::move(receiver)]() mutable {
        while (auto p = rx.recv()) {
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
