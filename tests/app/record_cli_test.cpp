#include "app/record_cli.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "encode/ffmpeg_fixtures.hpp"
#include "encode/output_details.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "state/guards.hpp"
#include "support/program_folder.hpp"
#include "support/test_support.hpp"

namespace marbloft {
namespace {

namespace fs = std::filesystem;

TEST(RecordCli, OptionsAndTheirErrors) {
    testing::TempDir dir;
    testing::write_text(dir / "taken.mp4", "x");
    const std::string out = (dir / "clip.gif").string();
    const std::string taken = (dir / "taken.mp4").string();
    const std::string nowhere = (dir / "missing/clip.mp4").string();
    const std::string region_help = "--region needs X,Y,WIDTH,HEIGHT in pixels, for example 0,0,1280,720";
    // The arguments and the text shown for them ("" when they are fine).
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-o", out, "--region", "-10,20,640,480", "--fps", "30", "--target", "1MiB"}, ""},
        {{"-o", out, "--region", "0,0,0,480"}, region_help},
        {{"-o", out, "--region", "0,0,640"}, region_help},
        {{"-o", out, "--region", "0,0,640,480", "--monitor", "1"},
         "--region and --monitor cannot be used together"},
        {{"-o", out, "--fps", "61"}, "--fps needs a whole number from 1 to 60"},
        {{"-o", out, "--seconds", "0"}, "--seconds needs a number of seconds above 0"},
        {{"-o", out, "--target", "lots"},
         "--target needs a size from 1KiB to 4096MiB, such as 1MiB, 500KB or 2MB"},
        {{"-o", out, "--target", "1000B"},
         "--target needs a size from 1KiB to 4096MiB, such as 1MiB, 500KB or 2MB"},
        {{"-o", (dir / "clip.avi").string()}, "name the output .mp4, .gif or .webm, or give --format"},
        {{"-o", taken}, taken + " already exists (pass --overwrite to replace it)"},
        {{"-o", taken, "--overwrite"}, ""},
        {{"-o", nowhere}, "the folder of " + nowhere + " does not exist"},
        {{"--seconds", "3"}, "record needs -o <file.mp4>"},
        {{"-o", out, "--wat"}, "unknown option for record: --wat"},
    };
    for (const auto& [args, expected] : cases) {
        RecordOptions o;
        EXPECT_EQ(parse_record_options(args, o).value_or(""), expected) << ::testing::PrintToString(args);
    }

    RecordOptions o;
    ASSERT_FALSE(parse_record_options({"-o", out, "--region", "-10,20,640,480", "--target", "1MiB"}, o));
    EXPECT_EQ(o.region, (CaptureRect{-10, 20, 640, 480}));
    EXPECT_EQ(o.format, ExportFormat::Gif);  // from the extension
    EXPECT_EQ(o.target, 1048576u);
}

bool has_display() {
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

// What went wrong, in this system's words: the FFmpeg file the folder lacks and how to get it, sound
// that cannot be recorded, and a region that was clipped to its monitor.
TEST(RecordCli, SaysWhatWentWrongInThisSystemsWords) {
    if (!has_display()) GTEST_SKIP() << "needs an X display";
    const std::string missing_ffmpeg = busy::ffmpeg_missing_text();
    testing::ProgramFolder bare(false);
    testing::make_media(bare.work / "clip.mp4", "testsrc2=size=160x120:rate=10:duration=1");
    for (const auto& args : {std::vector<std::string>{"record", "-o", "x.mp4", "--seconds", "1"},
                             std::vector<std::string>{"export", "clip.mp4", "-o", "x.gif"},
                             std::vector<std::string>{"invoke", "start_capture"}}) {
        auto out = bare.run(args);
        EXPECT_EQ(out.exit_code, 1) << args[0];
        EXPECT_NE(out.err.find(missing_ffmpeg), std::string::npos) << out.err;
    }

    // The sound fails, and the recording goes on silent. On Linux the sound server cannot be
    // reached; under Wine the output's sound cannot be recorded at all (it has no loopback
    // capture), and the warning names the step of the system's sound API that refused.
    const bool windows = this_os() == OsFamily::Windows;
    const std::string sound_failed = "warning: audio capture initialization failed: ";
    const std::string cause = windows ? "IAudio" : "could not connect to the sound server";
    const std::vector<std::string> other_systems_words =
        windows ? std::vector<std::string>{"sound server"}
                : std::vector<std::string>{"IAudio", "GetDefaultAudioEndpoint"};
    testing::ProgramFolder t;
    auto out = t.run({"record", "-o", "a.mp4", "--audio", "--seconds", "1", "--region", "-100,0,320,240"},
                     {{"PULSE_SERVER", "unix:/nonexistent/pulse/native"}});
    ASSERT_EQ(out.exit_code, 0) << out.err;
    const auto warned = out.err.find(sound_failed);
    EXPECT_NE(warned, std::string::npos) << out.err;
    const std::string warning =
        warned == std::string::npos ? "" : out.err.substr(warned, out.err.find('\n', warned) - warned);
    EXPECT_NE(warning.find(cause), std::string::npos) << warning;
    for (const auto& words : other_systems_words)
        EXPECT_EQ(out.err.find(words), std::string::npos) << out.err;
    EXPECT_NE(out.err.find("warning: the region -100,0,320,240 reaches past the edge of its monitor; "
                           "recording 0,0,220,240 instead"),
              std::string::npos)
        << out.err;
    EXPECT_EQ(nlohmann::json::parse(out.out)["clip"]["width"], 220);
}

// The screen changes twice a second, but the GIF plays at the rate the screen was captured at
// (or what the size loop chose from it), never at the rate of the changes.
TEST(RecordCli, AGifTakesTheCaptureRateNotTheRateOfChanges) {
    if (!has_display()) GTEST_SKIP() << "needs an X display";
    // Under Wine a Linux program would be started through Wine's loader, without a Windows
    // process to end; the Windows record tests move a window of their own.
    if (this_os() != OsFamily::Linux || !fs::exists("/usr/bin/ffplay"))
        GTEST_SKIP() << "needs ffplay for a changing window";
    testing::ProgramFolder t;
    ProcessOptions picture;
    picture.program = "/usr/bin/ffplay";
    picture.args = {"-v",  "quiet",     "-f",    "lavfi", "-i",   "testsrc2=size=320x240:rate=2",
                    "-an", "-noborder", "-left", "0",     "-top", "0",
                    "-x",  "320",       "-y",    "240"};
    auto player = Process::spawn(picture).value();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the window is up and playing

    auto out =
        t.run({"record", "-o", "x.gif", "--region", "0,0,320,240", "--seconds", "3", "--target", "1MiB"});
    player.terminate();
    (void)player.wait();
    ASSERT_EQ(out.exit_code, 0) << out.err;
    auto gif = inspect_output(testing::test_ffmpeg(), t.work / "x.gif");
    ASSERT_TRUE(gif) << gif.error().to_string();
    EXPECT_GE(gif->fps, 10) << out.err;
    EXPECT_GE(gif->duration_secs, 2.5);
    EXPECT_LE(fs::file_size(t.work / "x.gif"), 1048576u);
}

}  // namespace
}  // namespace marbloft
