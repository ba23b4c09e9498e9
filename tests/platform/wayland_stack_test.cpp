// Recording on a Wayland desktop through the real desktop portal and PipeWire: a headless sway
// with its screen-cast backend, started by scripts/wayland/stack (scripts/test runs these there).
#include "support/wayland_stack.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "encode/output_details.hpp"
#include "platform/process.hpp"
#include "support/program_folder.hpp"
#include "support/test_support.hpp"

namespace marbloft {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A window of moving test pictures on the compositor.
class MovingWindow {
  public:
    MovingWindow() {
        ProcessOptions o;
        o.program = "/usr/bin/ffplay";
        o.args = {"-v", "quiet", "-an", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30"};
        o.env = {{"SDL_VIDEODRIVER", "wayland"}};
        auto spawned = Process::spawn(o);
        EXPECT_TRUE(spawned) << spawned.error().to_string();
        if (spawned) player_ = std::move(*spawned);
        std::this_thread::sleep_for(1500ms);  // mapped and playing
    }
    ~MovingWindow() {
        if (!player_) return;
        player_->terminate();
        (void)player_->wait();
    }

  private:
    std::optional<Process> player_;
};

// One frame of a video at `secs` (the first, or a picture's only one, at 0), as 8-bit grey.
std::string grey_frame(const fs::path& video, double secs) {
    ProcessOptions o;
    o.program = "/usr/bin/ffmpeg";
    o.args = {"-v", "error"};
    if (secs > 0) o.args.insert(o.args.end(), {"-ss", fmt::format("{}", secs)});
    o.args.insert(o.args.end(),
                  {"-i", video.string(), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    o.out = Stdio::Pipe;
    o.err = Stdio::Pipe;
    auto out = run_captured(o);
    EXPECT_TRUE(out && out->exit_code == 0) << (out ? out->err : out.error().to_string());
    return out ? out->out : std::string();
}

double spread(const std::string& grey) {
    if (grey.empty()) return 0;
    double sum = 0, sq = 0;
    for (unsigned char c : grey) sum += c, sq += double(c) * c;
    const double mean = sum / grey.size();
    return std::sqrt(std::max(0.0, sq / grey.size() - mean * mean));
}

double mean_difference(const std::string& a, const std::string& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double d = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        d += std::abs(int(static_cast<unsigned char>(a[i])) - int(static_cast<unsigned char>(b[i])));
    return d / a.size();
}

// How often the desktop's dialog has chosen what to share (the stack counts them).
std::size_t dialogs_shown() {
    const fs::path log = fs::path(testing::wayland_stack_folder()) / "chooser.log";
    if (!fs::exists(log)) return 0;
    const auto text = testing::read_text(log);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The clip shows the moving window: frames with detail that change over time.
void expect_moving_pictures(const fs::path& video, double secs) {
    const auto early = grey_frame(video, secs * 0.25), late = grey_frame(video, secs * 0.75);
    EXPECT_GT(spread(early), 10) << "a flat frame: " << video;
    EXPECT_GT(spread(late), 10) << "a flat frame: " << video;
    EXPECT_GT(mean_difference(early, late), 1.0) << "the frames do not change: " << video;
}

TEST(WaylandStack, TheDesktopIsWaylandAndNoXDisplay) {
    REQUIRE_WAYLAND_STACK();
    testing::ProgramFolder t;
    auto out = t.run({"--has-desktop"});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    EXPECT_EQ(out.out.rfind("yes: Wayland display ", 0), 0u) << out.out;
    auto none = t.run({"--has-desktop"}, {{"WAYLAND_DISPLAY", std::nullopt}});
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_NE(none.err.find("no graphical desktop"), std::string::npos) << none.err;
}

// A region of the moving window through the portal's stream into an MP4 and a GIF under a
// size: the crop and length are those asked for, and the frames move.
TEST(WaylandStack, RecordsARegionOfAMovingWindow) {
    REQUIRE_WAYLAND_STACK();
    MovingWindow window;
    testing::ProgramFolder t;
    const std::size_t dialogs_before = dialogs_shown();
    auto mp4 =
        t.run({"record", "-o", "clip.mp4", "--seconds", "2", "--region", "200,150,640,360", "--fps", "30"});
    ASSERT_EQ(mp4.exit_code, 0) << mp4.err;
    auto details = inspect_output("/usr/bin/ffmpeg", t.work / "clip.mp4");
    ASSERT_TRUE(details) << details.error().to_string();
    EXPECT_EQ(details->width, 640u);
    EXPECT_EQ(details->height, 360u);
    EXPECT_NEAR(details->duration_secs, 2.0, 1.0 / 30 + 1e-3) << mp4.out;
    expect_moving_pictures(t.work / "clip.mp4", details->duration_secs);
    // The desktop's permission was kept, for the next recording to skip its dialog.
    const auto config = testing::read_text(t.app / "config.toml");
    EXPECT_NE(config.find("[screen_cast]\nrestore_token = "), std::string::npos) << config;
    EXPECT_EQ(dialogs_shown(), dialogs_before + 1);

    auto gif = t.run({"record", "-o", "clip.gif", "--seconds", "3", "--target", "1MiB"});
    ASSERT_EQ(gif.exit_code, 0) << gif.err;
    EXPECT_EQ(dialogs_shown(), dialogs_before + 1) << "the saved permission did not skip the dialog";
    EXPECT_LE(fs::file_size(t.work / "clip.gif"), 1048576u);
    auto g = inspect_output("/usr/bin/ffmpeg", t.work / "clip.gif");
    ASSERT_TRUE(g) << g.error().to_string();
    EXPECT_NEAR(g->duration_secs, 3.0, 0.25);
    EXPECT_NEAR(double(g->width) / g->height, 1920.0 / 1080, 0.02);
    expect_moving_pictures(t.work / "clip.gif", g->duration_secs);
}

// Where no frame can be placed over the screen, the region is drawn on a picture of the screen
// the desktop shares: its dialog asks once, and the picture is of the screen in the pixels the
// recording's crop is given in.
TEST(WaylandStack, APictureOfTheSharedScreenToDrawTheRegionOn) {
    REQUIRE_WAYLAND_STACK();
    MovingWindow window;
    testing::ProgramFolder t;
    const std::size_t dialogs_before = dialogs_shown();
    for (int i = 0; i < 2; ++i) {
        auto out = t.run({"invoke", "shared_screen_still"});
        ASSERT_EQ(out.exit_code, 0) << out.err;
        const auto answer = nlohmann::json::parse(out.out);
        EXPECT_EQ(answer.at("x"), 0);
        EXPECT_EQ(answer.at("y"), 0);
        EXPECT_EQ(answer.at("width"), 1920);
        EXPECT_EQ(answer.at("height"), 1080);
        const auto bytes = answer.at("image").at("bytes").get<std::vector<std::uint8_t>>();
        const fs::path picture = t.work / "still.jpg";
        std::ofstream(picture, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        auto details = inspect_output("/usr/bin/ffmpeg", picture);
        ASSERT_TRUE(details) << details.error().to_string();
        EXPECT_EQ(details->width, 1280u);
        EXPECT_EQ(details->height, 720u);
        EXPECT_GT(spread(grey_frame(picture, 0)), 10) << "a flat picture";
    }
    EXPECT_EQ(dialogs_shown(), dialogs_before + 1) << "the kept permission did not skip the dialog";
    // The sharing ended with each picture: the recording after them asks no more either.
    auto clip = t.run({"record", "-o", "clip.mp4", "--seconds", "1", "--region", "200,150,640,360"});
    ASSERT_EQ(clip.exit_code, 0) << clip.err;
    EXPECT_EQ(dialogs_shown(), dialogs_before + 1);
}

// The desktop sends no picture while nothing changes, not even a first one: a recording that
// starts on a still screen and sees a change later still lasts as long as asked.
TEST(WaylandStack, AStillScreenThenAChangeGivesTheWholeLength) {
    REQUIRE_WAYLAND_STACK();
    testing::ProgramFolder t;
    std::optional<MovingWindow> window;
    std::thread later([&] {
        std::this_thread::sleep_for(1s);
        window.emplace();
    });
    auto out = t.run({"record", "-o", "still.mp4", "--seconds", "4", "--fps", "30"});
    later.join();
    ASSERT_EQ(out.exit_code, 0) << out.err;
    auto details = inspect_output("/usr/bin/ffmpeg", t.work / "still.mp4");
    ASSERT_TRUE(details) << details.error().to_string();
    EXPECT_NEAR(details->duration_secs, 4.0, 1.0 / 30 + 1e-3);
    EXPECT_EQ(details->width, 1920u);
}

}  // namespace
}  // namespace marbloft
