/*
 * Checks how an export request, a recorded clip and the configuration become an encode job: which
 * requests are refused and with what text, which source wins for a value, and where recorded
 * clicks land in the video. The tests start from one ten-second clip and change the fields they
 * are about. Requests go through build, which adds fixed paths, while clicks are passed with a
 * time window straight to clicks_in_video.
 */
#include "encode/job_checks.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace marbloft {
namespace {

// The monitor is three times the video's size in both directions, which the click test counts on
// when it expects 960 to become 320.
RecordedClip clip_10s() {
    RecordedClip clip;
    clip.temp_path = "/tmp/recording-1.mp4";
    clip.duration_secs = 10;
    clip.width = 640;
    clip.height = 360;
    clip.monitor_width = 1920;
    clip.monitor_height = 1080;
    return clip;
}

ExportRequest gif_request() {
    ExportRequest r;
    r.format = ExportFormat::Gif;
    r.target_bytes = 1'000'000;
    r.fps = 10;
    return r;
}

// A null clip stands for having no recording.
Result<EncodeJob> build(const ExportRequest& r, const RecordedClip* clip, const Config& config = {}) {
    return build_encode_job(r, clip, config, "/out/x.gif", "/app/temp", CancelToken());
}

TEST(JobChecks, RefusesBadRequestsWithTheFirstFailingCheck) {
    const RecordedClip clip = clip_10s();
    const std::string trim = "choose a valid trim range";
    const std::string crop = "choose an in-frame crop with even width and height of at least 2 pixels";
    const std::string key = "choose an RGB key color and a tolerance between 1% and 100%";
    const std::string restore = "restore frames or extend the trim to keep part of the GIF";
    // The case that expects this text removes 0 to 1.995 of a 2-second trim. The 0.005 seconds
    // left are far less than one frame at 10 fps, so a remainder above zero isn't enough to be
    // accepted.
    struct Case {
        const char* what;
        // Changes a fresh valid request, so an edit can't leak into the next case. Cases with two
        // bad fields show which check comes first.
        std::function<void(ExportRequest&)> edit;
        std::string error;  // empty: accepted
    } cases[] = {
        {"start equals end",
         [](auto& r) {
             r.trim_start_secs = 3;
             r.trim_end_secs = 3;
         },
         trim},
        {"negative start", [](auto& r) { r.trim_start_secs = -0.5; }, trim},
        {"end past the clip", [](auto& r) { r.trim_end_secs = 10.001; }, trim},
        {"NaN start", [](auto& r) { r.trim_start_secs = std::nan(""); }, trim},
        {"end equals the duration", [](auto& r) { r.trim_end_secs = 10; }, ""},
        {"odd crop width",
         [](auto& r) {
             r.crop = CaptureRect{0, 0, 101, 100};
         },
         crop},
        {"crop one pixel past the edge",
         [](auto& r) {
             r.crop = CaptureRect{2, 0, 640, 100};
         },
         crop},
        {"crop overflowing 32 bits",
         [](auto& r) {
             r.crop = CaptureRect{0x7FFFFFFF, 0, 4294967294u, 2};
         },
         crop},
        {"crop of the whole video",
         [](auto& r) {
             r.crop = CaptureRect{0, 0, 640, 360};
         },
         ""},
        {"trim checked before crop",
         [](auto& r) {
             r.trim_end_secs = 11;
             r.crop = CaptureRect{0, 0, 3, 3};
         },
         trim},
        {"zero fps", [](auto& r) { r.fps = 0; }, "choose an export frame rate from 1 to 120 fps (got 0)"},
        {"key tolerance 0",
         [](auto& r) {
             r.gif_color_key = GifColorKey{0x00FF00, 0};
         },
         key},
        {"key beyond RGB",
         [](auto& r) {
             r.gif_color_key = GifColorKey{0x1000000, 10};
         },
         key},
        {"key tolerance 0 ignored for mp4",
         [](auto& r) {
             r.format = ExportFormat::Mp4;
             r.gif_color_key = GifColorKey{0, 0};
         },
         ""},
        {"bad removal range",
         [](auto& r) {
             r.gif_removed_ranges = {{5, 4}};
         },
         "choose removed ranges of 0 seconds or more that end after they start (`gif_removed_ranges[0]` is 5 "
         "to "
         "4)"},
        {"everything removed",
         [](auto& r) {
             r.trim_end_secs = 2;
             r.gif_removed_ranges = {{0, 1.995}};
         },
         restore},
        {"removed ranges ignored for webm",
         [](auto& r) {
             r.format = ExportFormat::Webm;
             r.gif_removed_ranges = {{0, 10}};
         },
         ""},
    };
    for (const auto& c : cases) {
        ExportRequest r = gif_request();
        c.edit(r);
        auto job = build(r, &clip);
        if (c.error.empty()) {
            EXPECT_TRUE(job) << c.what << ": " << job.error().to_string();
        } else {
            ASSERT_FALSE(job) << c.what;
            // Compares the whole text, so a request refused for another reason than the expected
            // one fails the test.
            EXPECT_EQ(job.error().to_string(), c.error) << c.what;
        }
    }
    auto no_clip = build(gif_request(), nullptr);
    ASSERT_FALSE(no_clip);
    EXPECT_EQ(no_clip.error().to_string(), "no recorded clip available");
}

TEST(JobChecks, FillsTheJobFromRequestClipAndConfiguration) {
    const RecordedClip clip = clip_10s();
    Config config;
    config.export_.gif_dither = GifDither::Bayer;
    config.export_.mp4_codec = Mp4Codec::H265;
    ExportRequest r = gif_request();
    r.trim_start_secs = 1;
    r.trim_end_secs = 5;
    // Removes 1 of the 4 seconds between 1 and 5, so the job lasts 3.
    r.gif_removed_ranges = {{2, 3}};
    auto job = build(r, &clip, config);
    ASSERT_TRUE(job) << job.error().to_string();
    EXPECT_DOUBLE_EQ(job->duration_secs, 3);
    // The request names no colour count or dither here, so the count is the default and the dither
    // comes from the configuration.
    EXPECT_EQ(job->colors, 256);
    EXPECT_EQ(job->dither, GifDither::Bayer);
    EXPECT_EQ(job->mp4_codec, Mp4Codec::H265);
    EXPECT_EQ(job->video_width, 640u);
    EXPECT_EQ(job->clip_file, clip.temp_path);
    EXPECT_EQ(job->output_file, "/out/x.gif");

    // The same request as MP4 drops the removed range, so the duration is back to the full 4
    // seconds. The request's own dither and colour count now win over the configured Bayer and the
    // default of 256.
    r.format = ExportFormat::Mp4;
    r.gif_dither = GifDither::None;
    r.gif_colors = 32;
    job = build(r, &clip, config);
    ASSERT_TRUE(job);
    EXPECT_DOUBLE_EQ(job->duration_secs, 4);
    EXPECT_TRUE(job->removed_ranges.empty());
    EXPECT_EQ(job->dither, GifDither::None);
    EXPECT_EQ(job->colors, 32);
}

TEST(JobChecks, ClicksInsideTheTrimWindowMoveIntoVideoPixels) {
    RecordedClip clip = clip_10s();
    clip.clicks = {{0.5, 960, 540, MouseButton::Left},   // highlight ends before the window
                   {1.8, 960, 540, MouseButton::Left},   // highlight reaches 2.05
                   {4.04, 0, 1080, MouseButton::Right},  // starts 0.05 before its time: inside
                   {4.5, 10, 10, MouseButton::Left}};    // starts after the window
    // A highlight runs from 0.05 seconds before its click to 0.25 after, and is kept if it touches
    // the window from 2 to 4: 1.8 reaches 2.05 and 4.04 starts at 3.99. Kept clicks keep their
    // time in the clip and aren't shifted to the start of the trim.
    auto kept = clicks_in_video(clip, 2, 4);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0], (ClickEvent{1.8, 320, 180, MouseButton::Left}));
    EXPECT_EQ(kept[1], (ClickEvent{4.04, 0, 360, MouseButton::Right}));

    // With a recorded region the region is the reference; a zero size counts as 1.
    clip.crop = CaptureRect{100, 200, 1280, 720};
    // The region's origin is taken off before scaling: (740 - 100) * 640 / 1280 = 320 and (560 -
    // 200) * 360 / 720 = 180. The second click lies 50 left of and above the region and comes out
    // as -25, -25; it is kept, not dropped or moved to the edge.
    clip.clicks = {{1, 740, 560, MouseButton::Middle}, {1, 50, 150, MouseButton::Left}};
    kept = clicks_in_video(clip, 0, 10);
    EXPECT_EQ(kept[0], (ClickEvent{1, 320, 180, MouseButton::Middle}));
    EXPECT_EQ(kept[1], (ClickEvent{1, -25, -25, MouseButton::Left}));
    clip.crop = CaptureRect{0, 0, 0, 0};
    clip.clicks = {{1, 2'000'000'000, 3, MouseButton::Left}};
    kept = clicks_in_video(clip, 0, 10);
    // Over a width of 1, x would be 2,000,000,000 * 640, so it stops at the largest 32-bit integer
    // instead of wrapping. The small y still scales normally, 3 * 360 = 1080.
    EXPECT_EQ(kept[0].x, 2147483647);
    EXPECT_EQ(kept[0].y, 1080);
}

}  // namespace
}  // namespace marbloft
