/*
 * Drives thumbnails, timeline frames, colour picking, display previews and GIF estimates, some as
 * plain functions and others through the command table with JSON arguments. The clip tests share a
 * fixture that puts FFmpeg and a rendered clip into a temporary application folder, and the
 * commands find the clip through the application's state, not through an argument. Page folders
 * made by one call stay on disk for the next, so the order of calls inside the paging test
 * matters. The last test runs an estimate, then the export it predicts, and compares the two.
 */
#include "encode/previews.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/commands.hpp"
#include "encode/output_details.hpp"
#include "ffmpeg_fixtures.hpp"
#include "platform/fake/capture_devices.hpp"
#include "platform/linux-x11/capture_backends.hpp"
#include "support/test_app.hpp"

namespace marbloft {
namespace {

namespace fs = std::filesystem;
using testing::TestApp;

// The arguments go through text to get from one JSON type to the other. A number that is not
// finite would arrive as null this way.
Result<Json> call(TestApp& t, std::string_view name, const Json& args) {
    return invoke_command(*t.app, name, nlohmann::json::parse(args.dump()));
}

// A success becomes marked text too, so a call that should have failed shows up as a readable
// mismatch instead of a read of an error that is not there.
std::string error_of(const Result<Json>& r) {
    return r ? "(success) " + r->dump() : r.error().to_string();
}

// In these cases the seek lands on the whole second below the start, less one more, and
// first_frame is counted from there. Start 25 at 10 fps is 2.5 s, so the seek goes to 1 s and the
// wanted frame is 25 - 10 = 15. Start 15 would seek to 0, so there is no seek and the frame number
// stays 15.
TEST(Thumbnails, SeekAndFirstFrameOfAPage) {
    struct Case {
        std::uint32_t fps, start;
        bool seek;
        std::uint32_t seek_secs;
        std::uint64_t first_frame;
    } cases[] = {{10, 0, false, 0, 0}, {10, 25, true, 1, 15}, {10, 15, false, 0, 15}, {30, 95, true, 2, 35}};
    for (const auto& c : cases) {
        auto s = thumbnail_seek(c.fps, c.start);
        EXPECT_EQ(s.seek, c.seek) << c.start;
        EXPECT_EQ(s.seek_secs, c.seek_secs) << c.start;
        EXPECT_EQ(s.first_frame, c.first_frame) << c.start;
    }
}

// Folder names are rate-start. A page stays when its rate matches and its start is at most 160
// frames from the current one, before or after it: for 400, the page at 240 stays and the one at 0
// goes. Names that do not parse are not kept, and a signed number such as +5 is one of them.
TEST(Thumbnails, PagesKeptWhenPruning) {
    const std::pair<const char*, bool> cases[] = {
        {"10-0", true},  {"10-160", true}, {"10-161", false}, {"5-0", false},
        {"10-x", false}, {"10", false},    {"-10-0", false},  {"10-+5", false},
    };
    for (auto [name, stays] : cases) EXPECT_EQ(thumbnail_page_stays(name, 10, 0), stays) << name;
    EXPECT_TRUE(thumbnail_page_stays("10-240", 10, 400));
    EXPECT_FALSE(thumbnail_page_stays("10-0", 10, 400));
}

// An application with bin/ffmpeg and a recorded 10-second 160x120 clip at 10 fps.
struct PreviewFixture : ::testing::Test {
    TestApp t;
    fs::path clip_file;
    // The temp folder is made before the clip is rendered into it. The clip is then registered by
    // hand, with the length and size it was rendered at, because no recording takes place that
    // would do so.
    void SetUp() override {
        testing::place_test_ffmpeg(t.dir.path());
        fs::create_directories(t.dir / "temp");
        clip_file =
            testing::make_media(t.dir / "temp/recording-7.mp4", "testsrc2=size=160x120:rate=10:duration=10");
        t.app->state.clip.set(testing::recorded_clip(clip_file, 10, 160, 120));
    }
    // Pages are grouped under the clip's full file name, extension included, so pages of different
    // clips stay apart.
    fs::path clip_dir() const { return t.dir / "temp/thumbs/recording-7.mp4"; }
};

TEST_F(PreviewFixture, ThumbnailPagesStartAtTheirFrameAndPruneFarPages) {
    // The clip has 10 s * 10 fps = 100 frames. A full page from frame 5 covers frames 5 to 84, so
    // 15 frames are left and has_more must be true.
    auto page0 = call(t, "extract_thumbnails", {{"fps", 10}, {"start", 5}});
    ASSERT_TRUE(page0) << page0.error().to_string();
    EXPECT_EQ((*page0)["paths"].size(), 80u);  // 81 frames made, the last only tells there are more
    EXPECT_EQ((*page0)["has_more"], true);
    EXPECT_EQ((*page0)["paths"][0], (clip_dir() / "10-5/thumb-001.png").string());
    EXPECT_FALSE(fs::exists(clip_dir() / "10-5/thumb-081.png"));

    // Frame 25 through a seek (k = 2) is the same picture as the 21st thumbnail of the page at 5.
    auto page25 = call(t, "extract_thumbnails", {{"fps", 10}, {"start", 25}});
    ASSERT_TRUE(page25);
    // The PNG files are compared byte by byte. The test picture changes from frame to frame, so a
    // seek that is off by one frame would show here.
    EXPECT_EQ(testing::read_text((*page25)["paths"][0].get<std::string>()),
              testing::read_text((*page0)["paths"][20].get<std::string>()));
    EXPECT_EQ((*page25)["paths"].size(), 75u);  // frames 25 to 99
    EXPECT_EQ((*page25)["has_more"], false);
    EXPECT_TRUE(fs::exists(clip_dir() / "10-5"));

    ASSERT_TRUE(call(t, "extract_thumbnails", {{"fps", 10}, {"start", 90}}));
    EXPECT_TRUE(fs::exists(clip_dir() / "10-25"));
    // Start 200 lies past the clip's 100 frames, yet the call succeeds and still prunes. The page
    // at 90 is 110 frames away, inside the limit of 160, and stays.
    ASSERT_TRUE(call(t, "extract_thumbnails", {{"fps", 10}, {"start", 200}}));
    EXPECT_FALSE(fs::exists(clip_dir() / "10-5"));  // 195 frames away
    EXPECT_TRUE(fs::exists(clip_dir() / "10-90"));
    ASSERT_TRUE(call(t, "extract_thumbnails", {{"fps", 5}, {"start", 0}}));
    EXPECT_FALSE(fs::exists(clip_dir() / "10-90"));  // another rate

    // Cleared so that the last check can show that a refused rate leaves no folder behind: the
    // rate has to be checked before anything is created.
    fs::remove_all(t.dir / "temp/thumbs");
    for (int fps : {0, 61})
        EXPECT_EQ(error_of(call(t, "extract_thumbnails", {{"fps", fps}, {"start", 0}})),
                  "thumbnail frame rate must be between 1 and 60");
    EXPECT_FALSE(fs::exists(clip_dir()));
}

TEST_F(PreviewFixture, TimelineHasEightFrames) {
    auto r = call(t, "timeline_thumbnails", Json::object());
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_EQ(r->size(), 8u);
    // File names count from 1, so index 7 is frame-08. The timeline has its own folder next to the
    // paged thumbnails, and pruning pages must not touch it.
    EXPECT_EQ((*r)[7], (t.dir / "temp/thumbs/timeline/recording-7.mp4/frame-08.jpg").string());
    // Both commands need a recorded clip and report its absence in the same words.
    t.app->state.clip.set(nullptr);
    EXPECT_EQ(error_of(call(t, "timeline_thumbnails", Json::object())), "no recorded clip available");
    EXPECT_EQ(error_of(call(t, "extract_thumbnails", {{"fps", 1}, {"start", 0}})),
              "no recorded clip available");
}

TEST_F(PreviewFixture, SamplesTheColourOfOnePixel) {
    // Left half blue, right half orange, stored as BT.709 limited range like a recording; the round
    // trip through YUV moves each channel by a few steps.
    const fs::path two = testing::make_media(
        t.dir / "temp/recording-8.mp4",
        "color=c=0x2050c0:size=64x48:rate=10:duration=1[a];color=c=0xf08020:size=64x48:rate=10:duration=1[b];"
        "[a][b]hstack,scale=out_color_matrix=bt709:out_range=tv,format=yuv420p");
    // The size given is that of the stacked picture, 64 + 64 = 128 wide, so the edge cases below
    // meet its true last column.
    t.app->state.clip.set(testing::recorded_clip(two, 1, 128, 48));
    // Expects one leading character and six hex digits. The channels are compared one by one,
    // because in the whole number a step of red weighs 65536 times as much as a step of blue. The
    // size check leaves only this lambda when it fails, not the test.
    auto near = [](const std::string& hex, unsigned expected) {
        ASSERT_EQ(hex.size(), 7u);
        unsigned v = static_cast<unsigned>(std::stoul(hex.substr(1), nullptr, 16));
        for (int shift : {16, 8, 0})
            EXPECT_NEAR(static_cast<int>((v >> shift) & 0xFF), static_cast<int>((expected >> shift) & 0xFF),
                        8)
                << hex;
    };
    auto left = call(t, "sample_gif_key_color", {{"x", 10}, {"y", 20}, {"seconds", 0.5}});
    ASSERT_TRUE(left) << left.error().to_string();
    near(left->get<std::string>(), 0x2050c0);
    // Past the end samples the last frame.
    auto right = call(t, "sample_gif_key_color", {{"x", 127}, {"y", 47}, {"seconds", 99}});
    ASSERT_TRUE(right) << right.error().to_string();
    near(right->get<std::string>(), 0xf08020);
    // The pixel at 127, 47 above is in the last column and row, so x = 128 is the first one
    // outside. A negative time gets the same message, unlike a time past the end, which is
    // accepted.
    for (auto args : {Json{{"x", 128}, {"y", 0}, {"seconds", 0}}, Json{{"x", -1}, {"y", 0}, {"seconds", 0}},
                      Json{{"x", 0}, {"y", 0}, {"seconds", -0.1}}})
        EXPECT_EQ(error_of(call(t, "sample_gif_key_color", args)), "choose a pixel inside the recording");
}

TEST(PreviewDisplay, GrabsTheChosenDisplayAsJpeg) {
    const char* display = std::getenv("DISPLAY");
    // Grabbing a screen needs a running X server, so the test is skipped where DISPLAY is unset or
    // empty.
    if (!display || !*display) GTEST_SKIP() << "no X display";
    TestApp t;
    testing::place_test_ffmpeg(t.dir.path());
    // Without a still of its own the desktop offers no preview.
    EXPECT_EQ(error_of(call(t, "preview_display", {{"x", 0}, {"y", 0}})),
              "opening display preview: this desktop offers no still of its screen");
    // Only the source of displays is swapped for the X11 one; the rest of the test application
    // stays as it was.
    t.app->platform.displays = make_x11_displays();
    auto jpeg = preview_display(*t.app, 0, 0);
    ASSERT_TRUE(jpeg) << jpeg.error().to_string();
    ASSERT_GT(jpeg->size(), 100u);
    // FF D8 is the marker that opens a JPEG stream.
    EXPECT_EQ(jpeg->substr(0, 2), "\xFF\xD8");
    auto r = call(t, "preview_display", {{"x", 0}, {"y", 0}});
    ASSERT_TRUE(r);
    // Through the command the picture comes back as a binary value, not as a string or a path, so
    // callers have to handle it as such.
    EXPECT_TRUE(r->is_binary());
    EXPECT_EQ(error_of(call(t, "preview_display", {{"x", 5}, {"y", 0}})), "display is no longer available");
}

TEST(GifEstimates, ParamsAndTable) {
    PreviewRequest r;
    r.fps = 15;
    r.target_bytes = 2 * 1024 * 1024;
    r.duration_secs = 10;
    r.clip_width = 1920;
    r.clip_height = 1080;
    // 822 * 1080 / 1920 is 462.4, which becomes 462. Comparing the dumped text also fixes the
    // order of the members.
    EXPECT_EQ(estimate_gif_params(r).dump(),
              R"({"width":822,"fps":6,"height":462,"dims_label":"822x462 @ 6fps"})");
    r.clip_height = 0;  // 16:9 assumed
    EXPECT_EQ(estimate_gif_params(r)["height"], gif_height_for(estimate_gif_params(r)["width"], 1920, 1080));
    EXPECT_EQ(gif_height_for(0, 100, 100), 0u);
    EXPECT_EQ(gif_height_for(101, 100, 100), 100u);  // 101 made even

    for (auto mode : {GifBudgetMode::Balanced, GifBudgetMode::Framerate}) {
        GifTableRequest table{30, mode, 256, 1920, 1080, 4.0};
        auto points = estimate_gif_params_table(table)["points"];
        ASSERT_EQ(points.size(), 11u);
        EXPECT_EQ(points[0]["target_bytes"], 100000);
        EXPECT_EQ(points[10]["target_bytes"], 209715200);
        // A larger target must not give a narrower picture, in either budget mode. Equal widths
        // are fine, for instance once a size limit is reached.
        for (std::size_t i = 1; i < points.size(); ++i)
            EXPECT_GE(points[i]["width"].get<int>(), points[i - 1]["width"].get<int>()) << i;
    }
    GifTableRequest zero{15, GifBudgetMode::Balanced, 256, 640, 360, 0.0};
    GifTableRequest tenth{15, GifBudgetMode::Balanced, 256, 640, 360, 0.1};
    GifTableRequest absent{15, GifBudgetMode::Balanced, 256, 640, 360, std::nullopt};
    // A length of zero, or none at all, gives the same table as 0.1 s, so a request without a
    // usable length still gets an answer.
    EXPECT_EQ(estimate_gif_params_table(zero), estimate_gif_params_table(tenth));
    EXPECT_EQ(estimate_gif_params_table(absent), estimate_gif_params_table(tenth));

    // Through the command table, with defaults and a malformed request.
    TestApp t;
    // The same numbers as in the first request, with 2097152 = 2 * 1024 * 1024, so the label must
    // come out the same.
    auto via = call(t, "estimate_gif_params",
                    {{"request",
                      {{"format", "gif"},
                       {"fps", 15},
                       {"target_bytes", 2097152},
                       {"clip_width", 1920},
                       {"clip_height", 1080},
                       {"duration_secs", 10}}}});
    ASSERT_TRUE(via) << via.error().to_string();
    EXPECT_EQ((*via)["dims_label"], "822x462 @ 6fps");
    EXPECT_EQ(error_of(call(t, "estimate_gif_params", {{"request", {{"format", "gif"}, {"fps", 15}}}})),
              "missing field `target_bytes`");
}

}  // namespace
}  // namespace marbloft

namespace marbloft {
namespace {

// The measured estimate names what the export then produces, within 15 % in width and frame rate:
// a short clip the export does not calibrate (its first encode far under the target grows), a
// longer one it calibrates, and a cropped one with a smaller palette.
TEST(GifExportEstimate, MatchesTheExportItEstimates) {
    struct Case {
        const char* video;  // a lavfi graph; {} is the duration
        double secs;
        std::uint32_t width, height;
        // Laid over the common request below. The third case crops 640x360 to its left half, so
        // the estimate has to start from 320x360 and not from the size of the clip.
        Json edits;
    };
    const Case cases[] = {
        {"testsrc2=size=640x360:rate=30:duration={},drawbox=x=0:y=0:w=640:h=250:color=white:t=fill",
         3,
         640,
         360,
         {{"target_bytes", 500'000}, {"fps", 30}}},
        {"testsrc2=size=320x240:rate=15:duration={}", 6, 320, 240, {{"target_bytes", 400'000}, {"fps", 15}}},
        {"testsrc2=size=640x360:rate=20:duration={}",
         5,
         640,
         360,
         {{"target_bytes", 300'000},
          {"fps", 20},
          {"gif_colors", 64},
          {"crop", {{"x", 0}, {"y", 0}, {"width", 320}, {"height", 360}}}}},
    };
    for (const auto& c : cases) {
        TestApp t;
        testing::place_test_ffmpeg(t.dir.path());
        fs::create_directories(t.dir / "temp");
        // The pattern comes from the table and is not a compile-time constant, so fmt::runtime is
        // needed to let it through. The same length fills the pattern and is registered with the
        // clip.
        const fs::path clip =
            testing::make_media(t.dir / "temp/recording-1.mp4", fmt::format(fmt::runtime(c.video), c.secs));
        t.app->state.clip.set(testing::recorded_clip(clip, c.secs, c.width, c.height));
        Json request = {
            {"format", "gif"}, {"keep_audio", false}, {"output_path", (t.dir / "out.gif").string()}};
        // Adds the members of the case and would replace those of the same name, so target_bytes
        // and fps have to come from each case.
        request.update(c.edits);

        // Both commands get the same request. The estimate runs first, while there is no finished
        // export that it could draw on.
        auto estimate = call(t, "estimate_gif_export", {{"request", request}});
        ASSERT_TRUE(estimate) << estimate.error().to_string();
        auto exported = call(t, "export", {{"request", request}});
        ASSERT_TRUE(exported) << exported.error().to_string();
        auto gif = inspect_output(testing::kTestFfmpeg, t.dir / "out.gif");
        ASSERT_TRUE(gif) << gif.error().to_string();
        const double width = (*estimate)["width"], fps = (*estimate)["fps"];
        // The allowed difference grows with the estimate: an estimated width of 400 accepts 340 to
        // 460.
        EXPECT_NEAR(gif->width, width, width * 0.15) << c.video << " estimate " << estimate->dump();
        EXPECT_NEAR(gif->fps, fps, fps * 0.15) << c.video << " estimate " << estimate->dump();
        // No sample may stay in the temp folder once both commands are done.
        EXPECT_FALSE(fs::exists(t.dir / "temp/gif-estimate-sample.gif"));
    }
}

}  // namespace
}  // namespace marbloft
