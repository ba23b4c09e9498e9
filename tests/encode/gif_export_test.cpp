/*
 * Pins the arithmetic behind GIF sizing with fixed tables, then runs real ffmpeg exports to see
 * that arithmetic converge. The export tests generate a clip in a temporary folder, describe it in
 * an EncodeJob and compare the written file with the byte target. Their sources are picked to push
 * the first guess in a known direction: noise makes it too large, a mostly white picture too
 * small, and a 500 byte target cannot be met.
 */
#include "encode/gif_export.hpp"

#include <gtest/gtest.h>

#include "core/events.hpp"
#include "encode/encode_job.hpp"
#include "ffmpeg/progress.hpp"
#include "ffmpeg_fixtures.hpp"

namespace marbloft {
namespace {

namespace fs = std::filesystem;
using M = GifBudgetMode;

TEST(GifEstimate, PredictsWidthAndRateForEachMode) {
    struct Case {
        M mode;
        std::uint64_t target;
        double secs;
        std::uint32_t fps, w, h;
        std::uint16_t colors;
        // The expected pairs are width and rate. Framerate mode keeps 15 fps and gives up width:
        // 352 x 198 x 150 frames x 0.2 is 2,090,880 bytes, just under 2 MiB. The 640 x 360 row
        // costs 460,800 bytes per fps, so 2 MiB buys 4.55 fps and 5 is expected: an estimate may
        // exceed the target.
        GifSettings expected;
    } cases[] = {
        {M::Balanced, 2 * 1024 * 1024, 10, 15, 1920, 1080, 256, {822, 6}},
        {M::Resolution, 2 * 1024 * 1024, 10, 15, 1920, 1080, 256, {1280, 1}},
        {M::Framerate, 2 * 1024 * 1024, 10, 15, 1920, 1080, 256, {352, 15}},
        {M::Framerate, 50 * 1024 * 1024, 2, 10, 200, 100, 256, {1280, 10}},  // scaled up to the budget width
        {M::Balanced, 2 * 1024 * 1024, 10, 15, 100, 80, 256, {120, 15}},     // never below 120
        {M::Balanced, 200 * 1024 * 1024, 10, 15, 3840, 2160, 256, {2216, 9}},  // not capped at 1280
        {M::Resolution, 2 * 1024 * 1024, 10, 15, 640, 0, 256, {640, 5}},       // height 0: 16:9, h = 360
    };
    for (const auto& c : cases)
        EXPECT_EQ(estimate_gif_settings(c.target, c.secs, c.fps, c.colors, c.mode, c.w, c.h), c.expected)
            << static_cast<int>(c.mode) << " " << c.w;
    // A quarter of the colours halves the cost, as a square root does. That rule would give 0.025
    // for 4 colours, so 0.03 pins a lower bound.
    EXPECT_DOUBLE_EQ(gif_color_factor(256), 0.2);
    EXPECT_DOUBLE_EQ(gif_color_factor(64), 0.1);
    EXPECT_DOUBLE_EQ(gif_color_factor(4), 0.03);
}

// Resolution mode lowers only the rate, Framerate mode only the width, Balanced both. Rates round
// down but stop at 1 (2 x 0.95 gives 1), and widths stay within 120 to 1280, so 2216 x 0.95 = 2105
// becomes 1280.
TEST(GifShrink, WidthAndRateRulesPerMode) {
    struct Case {
        M mode;
        double factor;
        GifSettings from, to;
    } cases[] = {
        {M::Balanced, 0.9, {800, 10}, {720, 9}},     {M::Balanced, 0.9, {122, 1}, {120, 1}},
        {M::Balanced, 0.9, {120, 1}, {120, 1}},      {M::Resolution, 0.9, {120, 1}, {120, 1}},
        {M::Resolution, 0.6, {1280, 10}, {1280, 6}}, {M::Framerate, 0.6, {1280, 10}, {768, 10}},
        {M::Balanced, 0.95, {2216, 2}, {1280, 1}},   {M::Resolution, 0.01, {640, 5}, {640, 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(apply_gif_shrink(c.mode, c.factor, c.from), c.to) << c.from.width;
}

TEST(GifRetryRules, AttemptLimitsAndModeFactors) {
    const std::pair<double, int> limits[] = {{3, 5}, {12, 7}, {60, 12}, {600, 12}, {0.5, 5}};
    for (auto [secs, n] : limits) EXPECT_EQ(gif_attempt_limit(secs), n) << secs;
    // Balanced expects the mean of the ratio and its square root: (0.3333 + 0.5774) / 2 = 0.4553.
    // Framerate takes the root alone because width changes both picture dimensions.
    EXPECT_NEAR(gif_mode_factor(M::Balanced, 1.0 / 3), 0.4553, 1e-4);
    EXPECT_DOUBLE_EQ(gif_mode_factor(M::Resolution, 0.25), 0.25);
    EXPECT_DOUBLE_EQ(gif_mode_factor(M::Framerate, 0.25), 0.5);
    // The same mean would be about 0.016 here, so this row pins the floor of 0.1.
    EXPECT_DOUBLE_EQ(gif_mode_factor(M::Balanced, 0.001), 0.1);
}

TEST(GifExport, ShrinksUntilTheFileFits) {
    testing::TempDir dir;
    EncodeJob job;
    // Noise compresses badly, so the first estimate is far too large and the loop must retry.
    job.clip_file = testing::make_media(dir / "clip.mp4",
                                        "testsrc2=size=480x270:rate=15:duration=3,noise=alls=60:allf=t");
    job.output_file = dir / "out/a.gif";
    job.scratch_dir = dir / "temp";
    job.format = ExportFormat::Gif;
    job.fps = 15;
    job.video_width = 480;
    job.video_height = 270;
    job.duration_secs = 3;
    job.target_bytes = 150'000;
    auto [sender, receiver] = progress_channel();
    job.progress = sender;
    std::vector<EncodeProgress> seen;
    std::thread reader([&, rx = std::move(receiver)]() mutable {
        while (auto p = rx.recv()) seen.push_back(*p);
    });
    auto r = run_encode_job(testing::kTestFfmpeg, job);
    // Both copies of the sender must go before the join, or the reader could wait forever for
    // another message. The join also comes before the first ASSERT, since returning with a
    // joinable thread would terminate the program.
    job.progress.reset();
    sender = {};
    reader.join();
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_LE(fs::file_size(job.output_file), 150'000u);
    std::uint8_t last_pass = 0;
    for (auto& p : seen) {
        // Five is the attempt limit for a 3 second clip.
        EXPECT_EQ(p.total_passes, 5);
        last_pass = std::max(last_pass, p.pass);
    }
    EXPECT_GE(last_pass, 2) << "a retry was needed";
    EXPECT_FALSE(fs::exists(job.scratch_dir / "gif-calib-sample.gif"));
}

TEST(GifExport, GrowsAFirstEncodeFarUnderItsTarget) {
    testing::TempDir dir;
    EncodeJob job;
    // A mostly static screen costs far fewer bytes per pixel than the model assumes.
    job.clip_file = testing::make_media(
        dir / "clip.mp4",
        "testsrc2=size=960x540:rate=15:duration=3,drawbox=x=0:y=0:w=960:h=400:color=white:t=fill");
    job.output_file = dir / "a.gif";
    job.scratch_dir = dir / "temp";
    job.fps = 15;
    job.video_width = 960;
    job.video_height = 540;
    job.duration_secs = 3;
    job.target_bytes = 4'000'000;
    const auto first = estimate_gif_settings(job.target_bytes, 3, 15, 256, M::Balanced, 960, 540);
    auto outcome = encode_gif(testing::kTestFfmpeg, job, ScaleColorOptions::Unavailable, GifPath::Baseline);
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_LE(fs::file_size(job.output_file), job.target_bytes);
    EXPECT_EQ(outcome->attempts, 2);
    // Either value may grow, since Balanced mode can spend spare bytes on width or rate.
    EXPECT_TRUE(outcome->settings.width > first.width || outcome->settings.fps > first.fps);
    EXPECT_FALSE(fs::exists(dir / "a.gif.fit"));
}

TEST(GifExport, UnreachableTargetStillSucceedsWithTheSmallestFile) {
    testing::TempDir dir;
    EncodeJob job;
    job.clip_file = testing::make_media(dir / "clip.mp4",
                                        "testsrc2=size=320x240:rate=10:duration=1,noise=alls=80:allf=t");
    job.output_file = dir / "a.gif";
    job.scratch_dir = dir / "temp";
    job.fps = 10;
    job.video_width = 320;
    job.video_height = 240;
    job.duration_secs = 1;
    job.target_bytes = 500;
    ASSERT_TRUE(run_encode_job(testing::kTestFfmpeg, job));
    EXPECT_GT(fs::file_size(job.output_file), 500u);

    // Cancelling comes last because the job is reused and its first run has to finish.
    job.cancel.cancel();
    EXPECT_EQ(run_encode_job(testing::kTestFfmpeg, job).error().to_string(), "export cancelled");
}

}  // namespace
}  // namespace marbloft
