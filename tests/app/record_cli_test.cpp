#include "app/record_cli.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace marbloft
