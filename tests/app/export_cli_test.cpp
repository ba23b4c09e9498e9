/*
 * Checks the export command at three depths: its parsers against tables of inputs and expected
 * values, the default frame rate against rows of declared rate and format, and the built program
 * against short generated clips. In the program tests, standard output carries the result as JSON
 * while standard error carries progress and refusals, so the two streams are checked apart.
 * progress_lines turns the error text into pass and percent pairs, from which the last test works
 * out whether every pass moved the bar.
 */
#include "app/export_cli.hpp"

#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "app/cli_values.hpp"
#include "encode/ffmpeg_fixtures.hpp"
#include "platform/process.hpp"
#include "support/program_folder.hpp"

namespace marbloft {
namespace {

namespace fs = std::filesystem;

// KiB and MiB count in steps of 1024, KB and MB in steps of 1000: 2MiB is 2,097,152 bytes but
// 1.5MB is 1,500,000. Letter case and a space before the unit make no difference, and a bare
// number means bytes. Empty text, a unit without a number, GB, a negative amount and zero all give
// no value.
TEST(ExportCli, SizesWithUnits) {
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {"2MiB", 2 * 1024 * 1024},
        {"1.5MB", 1'500'000},
        {"500KB", 500'000},
        {"3KiB", 3072},
        {"800B", 800},
        {"123456", 123456},
        {"2 mib", 2 * 1024 * 1024},
        {"", std::nullopt},
        {"MiB", std::nullopt},
        {"2GB", std::nullopt},
        {"-1MB", std::nullopt},
        {"0", std::nullopt},
    };
    for (auto [text, bytes] : cases) EXPECT_EQ(parse_size(text), bytes) << text;
}

TEST(ExportCli, ArgumentsAndTheirErrors) {
    // No --format is passed here, so the format comes from the upper-case extension of out.GIF.
    auto o = parse_export_args(
        {"in.mp4", "-o",       "out.GIF", "--target",    "1MiB",       "--fps",       "12",
         "--trim", "1.5:",     "--crop",  "0,0,640,360", "--gif-mode", "framerate",   "--colors",
         "64",     "--dither", "bayer",   "--key",       "#00ff00:20", "--overwrite", "--no-audio"});
    ASSERT_TRUE(o) << o.error().to_string();
    EXPECT_EQ(o->format, ExportFormat::Gif);
    EXPECT_EQ(o->target_bytes, 1048576u);
    EXPECT_EQ(o->fps, 12u);
    EXPECT_EQ(o->trim_start, 1.5);
    // Nothing follows the colon in "1.5:", which leaves the end unset; that is distinct from an
    // end of zero.
    EXPECT_FALSE(o->trim_end);
    EXPECT_EQ(o->crop, (CaptureRect{0, 0, 640, 360}));
    EXPECT_EQ(o->gif_mode, GifBudgetMode::Framerate);
    EXPECT_EQ(o->colors, 64);
    EXPECT_EQ(o->dither, GifDither::Bayer);
    // The part before the colon is read as hexadecimal, the tolerance after it as decimal, so 20
    // stays 20 and does not become 32.
    EXPECT_EQ(o->key, (GifColorKey{0x00FF00, 20}));
    EXPECT_TRUE(o->overwrite && o->no_audio);
    // An explicit --format settles the matter where the extension, here .bin, names no known
    // format.
    EXPECT_EQ(parse_export_args({"in.mp4", "-o", "x.bin", "--format", "webm"})->format, ExportFormat::Webm);

    // Messages are compared in full, so rewording one means changing its row. Several rows sit
    // just past a limit: 121 against 120 fps, 257 against 256 colours, 1000B against 1KiB, which
    // is 1024 bytes. The crop row has a reasonable size, but its right edge lands at 16000 + 640 =
    // 16640, beyond 16384.
    const std::pair<std::vector<std::string>, const char*> bad[] = {
        {{"-o", "x.gif"}, "name the video file to export"},
        {{"in.mp4"}, "name the output file with -o, e.g. -o clip.gif"},
        {{"in.mp4", "-o", "x.avi"},
         "cannot tell the format from \"x.avi\"; end it in .gif, .webm or .mp4 or pass --format"},
        {{"in.mp4", "-o", "x.gif", "--format", "png"},
         "--format must be one of gif, webm, mp4 (got \"png\")"},
        {{"in.mp4", "-o", "x.gif", "--target", "lots"},
         "--target takes a size such as 2MiB, 500KB or 800000 (got \"lots\")"},
        {{"in.mp4", "-o", "x.gif", "--trim", "1-2"}, "--trim takes START:END in seconds, e.g. 1.5:8"},
        {{"in.mp4", "-o", "x.gif", "--key", "00ff00:0"}, "--key tolerance must be between 1 and 100"},
        {{"in.mp4", "-o", "x.gif", "--crop", "1,2,3"},
         "--crop takes X,Y,WIDTH,HEIGHT in pixels, e.g. 0,0,640,360"},
        {{"in.mp4", "-o", "x.gif", "--fps"}, "--fps needs a value"},
        {{"in.mp4", "-o", "x.gif", "--fps", "0"}, "--fps takes a frame rate from 1 to 120 (got \"0\")"},
        {{"in.mp4", "-o", "x.gif", "--fps", "121"}, "--fps takes a frame rate from 1 to 120 (got \"121\")"},
        {{"in.mp4", "-o", "x.gif", "--fps", "2147483647"},
         "--fps takes a frame rate from 1 to 120 (got \"2147483647\")"},
        {{"in.mp4", "-o", "x.gif", "--target", "1000B"},
         "--target takes a size from 1KiB to 4096MiB (got \"1000B\")"},
        {{"in.mp4", "-o", "x.gif", "--target", "4097MiB"},
         "--target takes a size from 1KiB to 4096MiB (got \"4097MiB\")"},
        {{"in.mp4", "-o", "x.gif", "--trim", "-1:5"}, "--trim takes START:END in seconds, e.g. 1.5:8"},
        {{"in.mp4", "-o", "x.gif", "--crop", "16000,0,640,360"},
         "--crop must lie inside 16384 x 16384 pixels (got \"16000,0,640,360\")"},
        {{"in.mp4", "-o", "x.gif", "--colors", "257"}, "--colors takes 2 to 256 (got \"257\")"},
        {{"in.mp4", "-o", "x.gif", "--loud"}, "unknown option --loud"},
    };
    for (const auto& [args, error] : bad) {
        auto r = parse_export_args(args);
        // Has to stop the test when the arguments are accepted, because a result that holds a
        // value has no error to read on the next line.
        ASSERT_FALSE(r) << error;
        EXPECT_EQ(r.error().to_string(), error);
    }
}

TEST(ExportCli, ReadsFfmpegsStreamSummary) {
    auto m = parse_probe_output(
        "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'clip.mp4':\n"
        "  Duration: 00:01:02.50, start: 0.000000, bitrate: 7533 kb/s\n"
        "  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(progressive), 1280x720 "
        "[SAR 1:1 "
        "DAR 16:9], 7391 kb/s, 29.97 fps, 30 tbr, 15360 tbn (default)\n"
        "  Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, mono, fltp, 69 kb/s "
        "(default)\n"
        "At least one output file must be specified\n");
    ASSERT_TRUE(m) << m.error().to_string();
    EXPECT_EQ(m->width, 1280u);
    EXPECT_EQ(m->height, 720u);
    // 00:01:02.50 is 60 + 2.5 seconds.
    EXPECT_DOUBLE_EQ(m->duration_secs, 62.5);
    EXPECT_DOUBLE_EQ(m->fps, 30);  // the declared rate, not the average
    EXPECT_TRUE(m->has_audio);
    // A recording whose frames come only when the screen changes: its average is no frame rate.
    const std::pair<const char*, double> rates[] = {
        {"97 kb/s, 2.95 fps, 59 tbr, 16k tbn (default)", 59},
        {"25 fps, 1k tbr, 1k tbn", 1000},
        {"12.5 fps, 1k tbn", 12.5},
        {"1k tbn", 0},
    };
    // The tbr figure wins over fps even when it is far higher, and its "1k" reads as 1000. The fps
    // figure is used when tbr is absent, and with tbn alone the rate is 0, meaning not known.
    for (auto [tail, fps] : rates) {
        auto r = parse_probe_output(
            std::string("  Duration: 00:00:03.00\n  Stream #0:0: Video: h264, yuv420p, 320x240, ") + tail +
            "\n");
        ASSERT_TRUE(r) << tail;
        EXPECT_DOUBLE_EQ(r->fps, fps) << tail;
    }
    const std::tuple<double, ExportFormat, std::uint32_t> defaults[] = {
        {59, ExportFormat::Gif, 50}, {59, ExportFormat::Mp4, 59}, {1000, ExportFormat::Webm, 60},
        {0, ExportFormat::Gif, 30},  {0.4, ExportFormat::Gif, 1}, {29.97, ExportFormat::Mp4, 30},
    };
    // Declared rates are rounded and then kept within bounds: 29.97 becomes 30, 0.4 is raised to
    // 1, 59 is cut to 50 for a GIF but kept for MP4, and 1000 is cut to 60 for WebM. An unknown
    // rate of 0 falls back to 30.
    for (auto [declared, format, fps] : defaults)
        EXPECT_EQ(default_export_fps(declared, format), fps) << declared;
    // A readable duration is not enough: an input with sound alone is an error.
    EXPECT_EQ(parse_probe_output("  Duration: 00:00:01.00\n  Stream #0:0: Audio: mp3\n").error().to_string(),
              "no video stream found");
}

// The built program in its own folder with bin/ffmpeg, run from a working folder.
TEST(ExportCli, ExportsAGeneratedClipUnderItsTarget) {
    testing::ProgramFolder t;
    testing::make_media(t.work / "clip.mp4", "testsrc2=size=1280x720:rate=30:duration=10", true);

    auto out = t.run({"export", "clip.mp4", "-o", "out.gif", "--target", "1MiB"});
    ASSERT_EQ(out.exit_code, 0) << out.err;
    // Parsing the whole of standard output as one document also proves that no progress text
    // strayed into it.
    auto result = nlohmann::json::parse(out.out);
    EXPECT_EQ(result["output_path"], (t.work / "out.gif").string());
    EXPECT_EQ(result["target_bytes"], 1048576);
    EXPECT_EQ(result["met_target"], true);
    EXPECT_LE(fs::file_size(t.work / "out.gif"), 1048576u);
    EXPECT_EQ(result["size_bytes"], fs::file_size(t.work / "out.gif"));
    EXPECT_NE(out.err.find("encoding pass 1/"), std::string::npos) << out.err;

    // Relies on out.gif from the run above and leaves out --overwrite, so the program must refuse.
    out = t.run({"export", "clip.mp4", "-o", "out.gif"});
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_NE(out.err.find("marbloft export: the output file already exists"), std::string::npos) << out.err;
    EXPECT_TRUE(out.out.empty());
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(t.work)) left.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before the comparison. The
    // exact list shows that neither run left a temporary file in the working folder.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"clip.mp4", "out.gif"}));
}

// The progress lines the program writes to a log: "encoding pass P/T [...]  NN.N%".
struct ProgressLine {
    int pass = 0;
    double percent = 0;
};

std::vector<ProgressLine> progress_lines(const std::string& err) {
    std::vector<ProgressLine> lines;
    static const std::regex line(R"(encoding pass (\d+)/\d+ \[[#.]*\] +([\d.]+)%)");
    // The iterator refers to both the text and the pattern without copying them, so both must
    // outlive the loop.
    for (auto it = std::sregex_iterator(err.begin(), err.end(), line); it != std::sregex_iterator(); ++it)
        lines.push_back({std::stoi((*it)[1]), std::stod((*it)[2])});
    return lines;
}

// The whole job's progress only moves forward, moves while each pass runs and ends at 100 %: a
// WebM's analysis pass (which writes no output time) and a GIF that needs more than one encode.
TEST(ExportCli, ProgressMovesThroughEveryPassAndEndsFull) {
    testing::ProgramFolder t;
    testing::make_media(t.work / "small.mp4", "testsrc2=size=160x120:rate=30:duration=4");
    // Random noise that changes with every frame compresses badly, which makes the GIF's 150KB
    // target hard to reach in one encode.
    testing::make_media(t.work / "noise.mp4",
                        "testsrc2=size=480x270:rate=15:duration=3,noise=alls=60:allf=t");
    const std::vector<std::string> exports[] = {
        {"export", "small.mp4", "-o", "out.webm", "--target", "200KB"},
        {"export", "noise.mp4", "-o", "out.gif", "--target", "150KB", "--fps", "15"},
    };
    for (const auto& args : exports) {
        auto out = t.run(args);
        ASSERT_EQ(out.exit_code, 0) << out.err;
        const auto lines = progress_lines(out.err);
        // Guards the call to back() below, which is undefined on an empty vector.
        ASSERT_FALSE(lines.empty()) << out.err;
        EXPECT_EQ(lines.back().percent, 100) << out.err;
        std::map<int, std::pair<double, double>> passes;  // pass: (bar before it, furthest bar in it)
        double before = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i > 0) {
                EXPECT_LE(lines[i - 1].percent, lines[i].percent) << out.err;
            }
            auto it = passes.try_emplace(lines[i].pass, before, lines[i].percent).first;
            it->second.second = std::max(it->second.second, lines[i].percent);
            // Updated after the insertion above; done earlier, a pass's own first line would count
            // as the position before it.
            before = std::max(before, lines[i].percent);
        }
        EXPECT_GE(passes.size(), 2u) << out.err;
        // Strictly greater, so a pass that sits at 40 throughout gives (40, 40) and fails.
        for (const auto& [pass, bar] : passes) EXPECT_GT(bar.second, bar.first) << "pass " << pass << out.err;
    }
}

}  // namespace
}  // namespace marbloft
