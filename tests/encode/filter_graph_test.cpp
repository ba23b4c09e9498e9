/*
 * Compares the FFmpeg filter text built for exports with exact strings, then runs some of the
 * graphs through a real FFmpeg and counts the frames that come out. The text tests go through the
 * graph in parts: removed time ranges, click highlights, crop and rate, time selection, scaling
 * with colour handling, and the palette. Most graph tests start from one plain GIF job and change
 * just the fields they are about. Because strings are compared whole, a change in the order of
 * filters or in number formatting shows up here.
 */
#include "encode/filter_graph.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "core/log.hpp"
#include "platform/process.hpp"
#include "support/log_capture.hpp"
#include "support/test_support.hpp"

namespace marbloft {
namespace {

using Ranges = std::vector<SourceRange>;

// The complete graph for a job trimmed to 1.5 to 4 seconds, 480 wide at 15 fps with 128 colours.
// split feeds the same frames to both palettegen and paletteuse, since the palette has to be known
// before it can be applied.
constexpr std::string_view kExampleGraph =
    "fps=15,trim=start=1.5:end=4,setpts=PTS-STARTPTS,fps=15,scale=480:-1:flags=lanczos:in_color_matrix=bt709:"
    "in_range=tv:out_range=pc:in_primaries=bt709:in_transfer=bt709:out_primaries=bt709:out_transfer=srgb,"
    "format=rgb24,split[s0][s1];[s0]palettegen=stats_mode=diff:max_colors=128:reserve_transparent=1[p];"
    "[s1][p]paletteuse=dither=floyd_steinberg";

// A job with no trim, removed ranges, clicks, crop or colour key set, so a test sees the effect of
// what it adds.
EncodeJob gif_job() {
    EncodeJob job;
    job.format = ExportFormat::Gif;
    job.video_width = 320;
    job.video_height = 240;
    job.fps = 10;
    job.colors = 256;
    job.dither = GifDither::FloydSteinberg;
    return job;
}

TEST(RemovedRanges, NormalisesIntoSortedDisjointRangesInsideTheWindow) {
    struct Case {
        const char* what;
        Ranges ranges;
        std::vector<std::uint32_t> frames;
        std::uint32_t fps;
        double m, o;
        Ranges expected;
    };
    // A deleted frame n covers n/fps to (n+1)/fps: frame 30 at 15 fps is 2 to 31/15 seconds.
    // Frames 29 to 31 cover 29/15 to 32/15, which overlaps the range 1 to 2, so together they
    // become 1 to 32/15. The last two numbers of a case are the window's start and end.
    const Case cases[] = {
        {"overlapping", {{1.5, 3}, {1, 2}}, {}, 30, 0, 10, {{1, 3}}},
        {"touching", {{2, 3}, {1, 2}}, {}, 30, 0, 10, {{1, 3}}},
        {"contained", {{1, 5}, {2, 3}}, {}, 30, 0, 10, {{1, 5}}},
        {"separate, sorted", {{6, 7}, {1, 2}}, {}, 30, 0, 10, {{1, 2}, {6, 7}}},
        {"before trim start drops, straddling trim end is cut", {{0.5, 1}, {3, 9}}, {}, 30, 2, 4, {{3, 4}}},
        {"straddling trim start is cut", {{1, 3}}, {}, 30, 2, 8, {{2, 3}}},
        {"deleted frame at clip rate", {}, {30}, 15, 0, 10, {{2, 31.0 / 15.0}}},
        {"deleted frames merge with each other and with ranges",
         {{1, 2}},
         {30, 31, 29},
         15,
         0,
         10,
         {{1, 32.0 / 15.0}}},
        {"deleted frame outside the window", {}, {0}, 10, 1, 2, {}},
    };
    for (const auto& c : cases) {
        auto r = normalize_removed_ranges(c.ranges, c.frames, c.fps, c.m, c.o);
        ASSERT_TRUE(r) << c.what;
        // Compares doubles exactly, which is why the expected ends are written as divisions such
        // as 31.0 / 15.0 and not as rounded decimals.
        EXPECT_EQ(*r, c.expected) << c.what;
    }
    EXPECT_DOUBLE_EQ(removed_secs({{1, 2}, {3, 4.5}}), 2.5);
}

TEST(RemovedRanges, RejectsInvalidRanges) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Covers empty, reversed, negative and non-finite ranges. In the last entry the first range is
    // fine, so the second has to be checked too.
    const Ranges bad[] = {{{1, 1}},   {{2, 1}},   {{-0.5, 1}},        {{nan, 1}},
                          {{1, nan}}, {{1, inf}}, {{1, 2}, {-inf, 1}}};
    for (const auto& ranges : bad) {
        auto r = normalize_removed_ranges(ranges, {}, 30, 0, 10);
        ASSERT_FALSE(r) << ranges.front().start_secs << ".." << ranges.front().end_secs;
        EXPECT_EQ(r.error().to_string(), "invalid GIF frame removal range");
    }
    // A frame rate of 0 would put deleted frames at infinity.
    EXPECT_FALSE(normalize_removed_ranges({}, {3}, 0, 0, 10));
    // Even a range outside the window is checked.
    EXPECT_FALSE(normalize_removed_ranges({{20, 19}}, {}, 30, 0, 10));
}

TEST(ClickHighlights, PlacesClampsAndSkipsBoxes) {
    auto one = [](ClickEvent c, std::uint32_t w = 640, std::uint32_t h = 480) {
        return click_highlight_filter({c}, w, h);
    };
    // The box is 24 pixels wide and centred on the click: 100 - 12 = 88 and 50 - 12 = 38. It shows
    // from 0.05 seconds before the click to 0.25 after, here 1.45 to 1.75.
    EXPECT_EQ(one({1.5, 100, 50, MouseButton::Left}),
              "drawbox=x=88:y=38:w=24:h=24:color=yellow@0.6:t=2:enable='between(t,1.450,1.750)'");
    // 0.02 - 0.05 would be negative, so the start is held at 0; the end stays 0.02 + 0.25.
    EXPECT_EQ(one({0.02, 100, 50, MouseButton::Right}),
              "drawbox=x=88:y=38:w=24:h=24:color=blue@0.6:t=2:enable='between(t,0.000,0.270)'");
    // Centring would give 627 and 467, but the box is pushed back inside: 640 - 24 = 616 and 480 -
    // 24 = 456.
    EXPECT_EQ(one({2, 639, 479, MouseButton::Middle}),
              "drawbox=x=616:y=456:w=24:h=24:color=green@0.6:t=2:enable='between(t,1.950,2.250)'");
    // x = -11 still touches the video and is drawn at the edge; x = -12 does not.
    EXPECT_EQ(one({1, -11, 50, MouseButton::Left}),
              "drawbox=x=0:y=38:w=24:h=24:color=yellow@0.6:t=2:enable='between(t,0.950,1.250)'");
    // Each click is the first position on its side where the box misses the video: 652 - 12 = 640
    // is just past the right edge, and 492 - 12 = 480 just past the bottom.
    for (ClickEvent outside :
         {ClickEvent{1, -12, 50}, ClickEvent{1, 652, 50}, ClickEvent{1, 50, -12}, ClickEvent{1, 50, 492}}) {
        EXPECT_EQ(one(outside), std::nullopt) << outside.x << "," << outside.y;
    }
    // A video narrower than the box keeps every box at the left edge.
    EXPECT_EQ(one({1, 15, 50, MouseButton::Left}, 20, 480),
              "drawbox=x=0:y=38:w=24:h=24:color=yellow@0.6:t=2:enable='between(t,0.950,1.250)'");
    // The first click misses the video and is dropped without leaving a stray comma before the
    // second.
    EXPECT_EQ(click_highlight_filter({{1, -100, 0}, {2, 30, 30}}, 640, 480),
              "drawbox=x=18:y=18:w=24:h=24:color=yellow@0.6:t=2:enable='between(t,1.950,2.250)'");
}

TEST(ClickHighlights, UsesOnlyTheFirstFiftyAndWarnsOnce) {
    // Has to exist before the filter is built, since the warning is logged during that call.
    testing::LogCapture logged(log::encode());
    std::vector<ClickEvent> clicks;
    // Click i gets its box at x = 10 * i + 8, so each box can be told from the others by its x.
    // The video is wide enough that none is clamped, which would make two of them share a
    // position.
    for (int i = 0; i < 51; ++i) clicks.push_back({static_cast<double>(i), 10 * i + 20, 20});
    auto text = click_highlight_filter(clicks, 1000, 100);

    ASSERT_TRUE(text);
    std::size_t boxes = 0;
    for (auto at = text->find("drawbox="); at != std::string::npos; at = text->find("drawbox=", at + 1))
        ++boxes;
    EXPECT_EQ(boxes, 50u);
    EXPECT_NE(text->find("x=498:"), std::string::npos);  // the 50th click
    EXPECT_EQ(text->find("x=508:"), std::string::npos);  // the 51st is left out
    EXPECT_EQ(logged.lines(), std::vector<std::string>{
                                  "warning 51 click events recorded, only first 50 will be highlighted"});
}

TEST(VideoFilterChain, JoinsHighlightsCropAndRate) {
    EXPECT_EQ(video_filter_chain({}, 640, 480, std::nullopt, 30), "fps=30");
    // A negative crop offset becomes 0, while the width stays 320.
    EXPECT_EQ(video_filter_chain({}, 640, 480, CaptureRect{-4, 8, 320, 200}, 24),
              "crop=320:200:0:8:exact=1,fps=24");
    // Highlights are drawn before the crop because click positions refer to the uncropped picture.
    EXPECT_EQ(
        video_filter_chain({{1, 100, 50, MouseButton::Left}}, 640, 480, CaptureRect{2, 4, 320, 200}, 60),
        "drawbox=x=88:y=38:w=24:h=24:color=yellow@0.6:t=2:enable='between(t,0.950,1.250)',"
        "crop=320:200:2:4:exact=1,fps=60");
    // Clicks that all miss the video leave no empty part behind.
    EXPECT_EQ(video_filter_chain({{1, -50, 50}}, 640, 480, std::nullopt, 30), "fps=30");
}

TEST(GifTimeSelection, TrimsOrSelectsAndShifts) {
    auto job = gif_job();
    EXPECT_EQ(gif_time_selection(job, 12), "fps=12");
    job.trim_start_secs = 0;
    // A start of 0 still counts as a trim; only an unset start and end give the plain rate filter.
    EXPECT_EQ(gif_time_selection(job, 12), "fps=12,trim=start=0,setpts=PTS-STARTPTS,fps=12");
    job.trim_start_secs.reset();
    job.trim_end_secs = 2.5;
    EXPECT_EQ(gif_time_selection(job, 12), "fps=12,trim=end=2.5,setpts=PTS-STARTPTS,fps=12");

    // Boundaries are compared half a microsecond early: select computes t = PTS / 1000000 a hair
    // below the exact time for many frames, which would drop a frame lying exactly on a boundary.
    job.trim_start_secs = 0.5;
    // The window of 7.5 seconds less the 1.25 removed leaves the 6.25 set as the duration.
    job.trim_end_secs = 8;
    job.removed_ranges = {{1, 2}, {3, 3.25}};
    job.duration_secs = 6.25;
    // select drops the removed frames and setpts closes the gaps, subtracting a range's length
    // from frames at or after its end. The STARTPTS term cancels that for a range which ended
    // before the first kept frame, because PTS-STARTPTS has already skipped it. The closing trim
    // limits the result to the job's duration.
    EXPECT_EQ(
        gif_time_selection(job, 10),
        "fps=10,settb=AVTB,select='not(gte(t,0.9999995)*lt(t,1.9999995)+gte(t,2.9999995)*lt(t,3.2499995))*"
        "gte(t,0.4999995)*lt(t,7.9999995)',setpts='PTS-STARTPTS-((gte(PTS*TB,1.9999995)-"
        "gte(STARTPTS*TB,1.9999995))*1+(gte(PTS*TB,3.2499995)-gte(STARTPTS*TB,3.2499995))*0.25)/TB',"
        "fps=10:eof_action=pass,trim=duration=6.25");
    job.trim_start_secs.reset();
    job.trim_end_secs.reset();
    // 31/15 less half a microsecond is written as 2.0666662, and the length taken off is 31/15 -
    // 0.2 = 1.866666666666667.
    job.removed_ranges = {{0.2, 31.0 / 15.0}};
    job.duration_secs = 1.9;
    EXPECT_EQ(
        gif_time_selection(job, 10),
        "fps=10,settb=AVTB,select='not(gte(t,0.1999995)*lt(t,2.0666662))',setpts='PTS-STARTPTS-((gte(PTS*TB,"
        "2.0666662)-gte(STARTPTS*TB,2.0666662))*1.866666666666667)/TB',fps=10:eof_action=pass,"
        "trim=duration=1.9");
}

TEST(GifFilterGraph, ExampleGraphWithAndWithoutColourConversion) {
    auto job = gif_job();
    job.trim_start_secs = 1.5;
    job.trim_end_secs = 4;
    job.colors = 128;
    // The width and rate come from the arguments, not from the job: the job says 10 fps and the
    // graph uses 15.
    EXPECT_EQ(gif_filter_graph(job, 480, 15, ScaleColorOptions::Available), kExampleGraph);

    std::string without(kExampleGraph);
    // Without the colour conversion options the graph must differ by exactly this piece, so the
    // expected text is the example with it cut out.
    const std::string options = ":in_primaries=bt709:in_transfer=bt709:out_primaries=bt709:out_transfer=srgb";
    without.erase(without.find(options), options.size());
    EXPECT_EQ(gif_filter_graph(job, 480, 15, ScaleColorOptions::Unavailable), without);
}

TEST(GifFilterGraph, ColourKeyPart) {
    const GifColorKey key{0x00ff00, 12};
    const std::string scale = "scale=200:-1:flags=lanczos:in_color_matrix=bt709:in_range=tv:out_range=pc";
    // The key is compared after the matrix and range conversion but before primaries and transfer
    // are changed, hence the second scale. rgba replaces rgb24 so that the keyed pixels keep their
    // transparency.
    EXPECT_EQ(gif_scale_and_color(200, key, ScaleColorOptions::Available),
              scale +
                  ",format=rgba,colorkey=0x00ff00:0.12:0,scale=in_primaries=bt709:in_transfer=bt709:"
                  "out_primaries=bt709:out_transfer=srgb,format=rgba");
    EXPECT_EQ(gif_scale_and_color(200, key, ScaleColorOptions::Unavailable),
              scale + ",format=rgba,colorkey=0x00ff00:0.12:0,format=rgba");
    // The tolerance is a percentage written as a fraction with two decimals, so 100 becomes 1.00
    // and 5 becomes 0.05. The colour is written in lower case and padded to six digits.
    EXPECT_EQ(gif_scale_and_color(200, GifColorKey{0xABCDEF, 100}, ScaleColorOptions::Unavailable),
              scale + ",format=rgba,colorkey=0xabcdef:1.00:0,format=rgba");
    EXPECT_EQ(gif_scale_and_color(200, GifColorKey{0x7, 5}, ScaleColorOptions::Unavailable),
              scale + ",format=rgba,colorkey=0x000007:0.05:0,format=rgba");
}

TEST(GifFilterGraph, PaletteStageFollowsRangesKeyAndColours) {
    struct Case {
        bool removed;
        bool keyed;
        std::uint16_t colors;
        GifDither dither;
        const char* palette;
    };
    // Removed ranges or a colour key switch the statistics from diff to full. Normally one palette
    // entry is reserved for transparency. With two colours that would leave one, so a keyed GIF
    // gets a third entry and an unkeyed one reserves none.
    const Case cases[] = {
        {false, false, 256, GifDither::FloydSteinberg,
         "stats_mode=diff:max_colors=256:reserve_transparent=1[p];[s1][p]paletteuse=dither=floyd_steinberg"},
        {true, false, 64, GifDither::Bayer,
         "stats_mode=full:max_colors=64:reserve_transparent=1[p];[s1][p]paletteuse=dither=bayer:bayer_scale="
         "3"},
        {false, true, 2, GifDither::None,
         "stats_mode=full:max_colors=3:reserve_transparent=1[p];[s1][p]paletteuse=dither=none"},
        {false, false, 2, GifDither::None,
         "stats_mode=diff:max_colors=2:reserve_transparent=0[p];[s1][p]paletteuse=dither=none"},
    };
    for (const auto& c : cases) {
        auto job = gif_job();
        if (c.removed) {
            job.removed_ranges = {{1, 2}};
            job.duration_secs = 1;
        }
        if (c.keyed) job.color_key = GifColorKey{0, 10};
        job.colors = c.colors;
        job.dither = c.dither;
        auto graph = gif_filter_graph(job, 120, 10, ScaleColorOptions::Unavailable);
        auto at = graph.find("palettegen=");
        ASSERT_NE(at, std::string::npos);
        // Skips the 11 characters of `palettegen=`, so the comparison covers the rest of the graph
        // from there.
        EXPECT_EQ(graph.substr(at + 11), c.palette) << graph;
    }
}

TEST(GifFilterGraph, HighlightsAndCropComeFirst) {
    auto job = gif_job();
    job.clicks = {{0.5, 40, 30, MouseButton::Right}};
    job.crop = CaptureRect{10, 20, 200, 100};
    EXPECT_EQ(
        gif_filter_graph(job, 120, 10, ScaleColorOptions::Unavailable),
        "drawbox=x=28:y=18:w=24:h=24:color=blue@0.6:t=2:enable='between(t,0.450,0.750)',"
        "crop=200:100:10:20:exact=1,fps=10,scale=120:-1:flags=lanczos:in_color_matrix=bt709:in_range=tv:"
        "out_range=pc,format=rgb24,split[s0][s1];[s0]palettegen=stats_mode=diff:max_colors=256:"
        "reserve_transparent=1[p];[s1][p]paletteuse=dither=floyd_steinberg");
}

TEST(KeyColorSampleFilter, ConvertsLikeTheGifFrames) {
    // The colour is sampled before any change of primaries or transfer, the same stage at which
    // colorkey compares it, so a picked colour matches the GIF frames. The position 5, 7 refers to
    // the picture already scaled to 1920.
    EXPECT_EQ(key_color_sample_filter(1920, 5, 7),
              "scale=1920:-1:flags=lanczos:in_color_matrix=bt709:in_range=tv:out_range=pc,format=rgba,"
              "crop=1:1:5:7:exact=1,format=rgb24");
}

// The tests' FFmpeg must accept the graphs built for it. Counting output frames also checks
// that the time selection keeps what it should.
class GifGraphWithFfmpeg : public ::testing::Test {
  protected:
    // Runs a 2-second 10 fps test pattern (or `source`) through the graph; returns the number of
    // frames out.
    int frames_out(const std::string& graph,
                   const std::string& source = "testsrc2=size=320x240:rate=10:duration=2") {
        // framecrc writes one line per frame and starts its header lines with '#', so counting the
        // other non-empty lines counts frames without writing a video.
        ProcessOptions options;
        options.program = testing::test_ffmpeg();
        options.args = {"-hide_banner", "-nostdin",        "-loglevel", "error", "-f",       "lavfi", "-i",
                        source,         "-filter_complex", graph,       "-f",    "framecrc", "-"};
        auto out = run_captured(options);
        EXPECT_TRUE(out) << out.error().to_string();
        // -1 can never equal an expected count, so the caller's check fails too.
        if (!out) return -1;
        EXPECT_EQ(out->exit_code, 0) << graph << "\n" << out->err;
        int frames = 0;
        std::istringstream lines(out->out);
        for (std::string line; std::getline(lines, line);) frames += !line.empty() && line[0] != '#';
        return frames;
    }
};

TEST_F(GifGraphWithFfmpeg, AcceptsGraphsWithoutColourConversion) {
    auto plain = gif_job();
    plain.trim_start_secs = 0.5;
    plain.trim_end_secs = 1.5;
    // One second at 10 fps gives 10 frames.
    EXPECT_EQ(frames_out(gif_filter_graph(plain, 160, 10, ScaleColorOptions::Unavailable)), 10);

    auto edited = gif_job();
    edited.trim_start_secs = 0.2;
    // Frame 15 at 10 fps is 1.5 to 1.6 seconds, so 0.5 + 0.1 seconds go from the window of 1.8.
    // The remaining 1.2 seconds make the 12 frames expected below.
    edited.removed_ranges = *normalize_removed_ranges({{0.5, 1}}, {15}, 10, 0.2, 2);
    edited.duration_secs = 1.8 - removed_secs(edited.removed_ranges);
    edited.clicks = {{0.3, 5, 5, MouseButton::Left}, {1.2, 300, 200, MouseButton::Middle}};
    edited.crop = CaptureRect{-2, 10, 200, 120};
    edited.color_key = GifColorKey{0x00ff00, 20};
    edited.colors = 16;
    edited.dither = GifDither::Bayer;
    EXPECT_EQ(frames_out(gif_filter_graph(edited, 120, 10, ScaleColorOptions::Unavailable)), 12);
}

// A recording holds a frame until the screen changes: a stretch without frames of its own still
// becomes a GIF of the held picture.
TEST_F(GifGraphWithFfmpeg, HeldFramesFillAStretchWithoutFramesOfItsOwn) {
    // Keeps frames 0, 4 and 39 of a 10 fps pattern, at 0, 0.4 and 3.9 seconds. The commas are
    // escaped so that they stay part of the expression and do not end the filter.
    const std::string sparse =
        "testsrc2=size=320x240:rate=10:duration=4,select='eq(n\\,0)+eq(n\\,4)+eq(n\\,39)'";
    auto trimmed = gif_job();
    trimmed.trim_start_secs = 0.5;
    trimmed.trim_end_secs = 3.5;
    // No source frame lies between 0.5 and 3.5 seconds. The rate filter ahead of the trim repeats
    // the picture from 0.4, which gives 3 seconds of 10 frames; trimming first would leave nothing
    // to repeat.
    EXPECT_EQ(frames_out(gif_filter_graph(trimmed, 160, 10, ScaleColorOptions::Unavailable), sparse), 30);

    auto removed = gif_job();
    removed.removed_ranges = *normalize_removed_ranges({{0, 0.5}}, {}, 10, 0, 4);
    removed.duration_secs = 3.5;
    // The removed range takes the frames at 0 and 0.4 seconds with it, yet copies of the second
    // one fill the time from 0.5 on, so the remaining 3.5 seconds give 35 frames.
    EXPECT_EQ(frames_out(gif_filter_graph(removed, 160, 10, ScaleColorOptions::Unavailable), sparse), 35);
}

}  // namespace
}  // namespace marbloft
