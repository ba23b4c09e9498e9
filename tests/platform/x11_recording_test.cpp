// Recording on a real X display and sound server: the X11 frame source, the PulseAudio monitor
// and XTest clicks, through the session commands. Skipped without a display or a sound server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "app/commands.hpp"
#include "capture/session.hpp"
#include "platform/fake/platform.hpp"
#include "platform/linux-x11/capture_backends.hpp"
#include "platform/process.hpp"
#include "support/test_support.hpp"

// Last: the X headers define macros such as None and Bool.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace marbloft {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An empty DISPLAY counts as unset. A name alone proves nothing, so a connection is opened and
// closed again; a DISPLAY that no server answers therefore also gives false.
bool has_display() {
    const char* d = std::getenv("DISPLAY");
    if (!d || !*d) return false;
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy) XCloseDisplay(dpy);
    return dpy != nullptr;
}

// False both when the run itself fails and when pactl exits with another code than 0.
bool has_sound_server() {
    ProcessOptions o;
    o.program = "/usr/bin/pactl";
    o.args = {"info"};
    auto r = run_captured(o);
    return r && r->exit_code == 0;
}

// Hands back the process still running, for the caller to keep. argv must hold at least the
// program, since front() of an empty vector is undefined.
Process start(std::vector<std::string> argv) {
    ProcessOptions o;
    o.program = argv.front();
    o.args.assign(argv.begin() + 1, argv.end());
    return Process::spawn(o).value();
}

// Waits for the program to end and returns its standard output. The exit code is not looked at, so
// a failing tool shows up as text that does not match.
std::string run_out(std::vector<std::string> argv) {
    ProcessOptions o;
    o.program = argv.front();
    o.args.assign(argv.begin() + 1, argv.end());
    o.out = Stdio::Pipe;
    return run_captured(o).value().out;
}

// dir is declared first and so destroyed last, after the app that works in it.
struct X11Recording : ::testing::Test {
    testing::TempDir dir;
    std::unique_ptr<App> app;
    std::vector<std::string> events;
    std::mutex events_mutex;
    std::optional<Process> moving, tone;

    void SetUp() override {
        if (!has_display()) GTEST_SKIP() << "no X display";
        // Starts from the fake platform and swaps in real displays, frames, input and audio;
        // whatever else the platform holds stays fake.
        Platform p = make_fake_platform();
        p.displays = make_x11_displays();
        p.frames = make_x11_frame_source();
        p.input = make_x11_input();
        p.audio = make_pulse_loopback();
        app = std::make_unique<App>(dir.path(), Config{}, std::move(p));
        // Events are kept as the name, a space and the payload as JSON text, such as
        // `audio-recovered null`. The mutex is there because a handler may run on another thread
        // than the test.
        app->events.subscribe([this](const std::string& name, const Json& payload) {
            std::lock_guard lock(events_mutex);
            events.push_back(name + " " + payload.dump());
        });
        fs::create_directories(dir / "bin");
        fs::create_symlink("/usr/bin/ffmpeg", dir / "bin/ffmpeg");
        // Moving content in the top-left corner of the screen.
        moving = start({"/usr/bin/ffplay", "-loglevel", "quiet", "-an", "-noborder", "-left", "0", "-top",
                        "0", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25"});
        // ffplay gives no sign here that its window is up, so the wait stands in for one.
        std::this_thread::sleep_for(1s);
    }

    Result<Json> call(std::string_view name, const nlohmann::json& args = nullptr) {
        return invoke_command(*app, name, args);
    }

    // Moves first, so that the press lands on the point. Xlib buffers requests: without the first
    // flush the press would wait out the sleep and reach the server together with the release.
    // Screen -1 means the one the pointer is on.
    void click_at(int x, int y) {
        Display* d = XOpenDisplay(nullptr);
        XTestFakeMotionEvent(d, -1, x, y, 0);
        XTestFakeButtonEvent(d, 1, True, 0);
        XFlush(d);
        std::this_thread::sleep_for(30ms);
        XTestFakeButtonEvent(d, 1, False, 0);
        XFlush(d);
        XCloseDisplay(d);
    }
};

TEST_F(X11Recording, MonitorsOfTheDisplay) {
    auto monitors = app->platform.displays->monitors();
    ASSERT_TRUE(monitors) << monitors.error().to_string();
    ASSERT_FALSE(monitors->empty());
    const Monitor* primary = primary_monitor(*monitors);
    ASSERT_TRUE(primary);
    EXPECT_GT(primary->bounds.width, 0u);
    EXPECT_FALSE(primary->name.empty());
    // A point outside the screen must fall back to the nearest monitor. This expects the primary
    // one to be nearest to the top-left corner.
    EXPECT_EQ(monitor_from_point(*monitors, -50, -50, MonitorDefault::Nearest), primary);
}

TEST_F(X11Recording, PausedSessionWithAudioAndClicks) {
    if (!has_sound_server()) GTEST_SKIP() << "no sound server";
    // Thirty seconds of tone outlast the session below, whose sleeps add up to 3.5 s.
    run_out({"/usr/bin/sox", "-n", "-r", "48000", "-c", "2", (dir / "tone.wav").string(), "synth", "30",
             "sine", "440"});
    tone = start({"/usr/bin/paplay", (dir / "tone.wav").string()});

    // The crop covers exactly the 320x240 ffplay window started in SetUp, so the picture changes
    // while it is recorded.
    const nlohmann::json request = {{"request",
                                     {{"crop", {{"x", 0}, {"y", 0}, {"width", 320}, {"height", 240}}},
                                      {"options",
                                       {{"capture_audio", true},
                                        {"capture_cursor", true},
                                        {"limit_capture_fps", true},
                                        {"default_fps", 25}}}}}};
    ASSERT_TRUE(call("start_capture", request));
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(call("pause_capture"));
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(call("resume_capture"));
    std::this_thread::sleep_for(300ms);
    click_at(100, 120);
    std::this_thread::sleep_for(700ms);
    ASSERT_TRUE(call("pause_capture"));
    // Read while the session is paused and still exists. The click comes 0.3 s after the first
    // resume, at about 1.3 s of recorded time, and is compared with this value below.
    const double first_segment = app->state.session.get()->segment_ends.at(1);
    ASSERT_TRUE(call("resume_capture"));
    std::this_thread::sleep_for(1s);
    auto clip = call("stop_capture");
    ASSERT_TRUE(clip) << clip.error().to_string();

    const double duration = (*clip)["duration_secs"];
    // Recorded time is 1 s, then 0.3 + 0.7 s, then 1 s: 3.0 s in all. With the pause counted it
    // would be 3.5 s and break the upper bound.
    EXPECT_GT(duration, 2.8);
    EXPECT_LT(duration, 3.4);  // the half second of pause is not in it
    ASSERT_EQ((*clip)["clicks"].size(), 1u) << clip->dump();
    // The crop starts at 0,0, so the clip's coordinates equal those given to click_at.
    EXPECT_EQ((*clip)["clicks"][0]["x"], 100);
    EXPECT_EQ((*clip)["clicks"][0]["y"], 120);
    EXPECT_GT((*clip)["clicks"][0]["time_secs"].get<double>(), first_segment);

    const std::string file = (*clip)["temp_path"];
    // ffprobe prints one line per stream. The audio line has no width or height, and a further
    // stream would add a line and fail the comparison.
    EXPECT_EQ(run_out({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "stream=codec_type,width,height",
                       "-of", "csv=p=0", file}),
              "video,320,240\naudio\n");
    // The tone was recorded: the track is far from silent.
    ProcessOptions o;
    o.program = "/usr/bin/ffmpeg";
    // volumedetect reports through the log at info level, so a quieter -v would hide it, and the
    // text arrives on the error stream.
    o.args = {"-v", "info", "-i", file, "-vn", "-af", "volumedetect", "-f", "null", "-"};
    o.err = Stdio::Pipe;
    auto volume = run_captured(o).value().err;
    auto at = volume.find("max_volume: ");
    ASSERT_NE(at, std::string::npos);
    // 12 is the length of `max_volume: `. stod stops at the unit behind the number.
    EXPECT_GT(std::stod(volume.substr(at + 12)), -20.0) << volume;
}

// Four blocks of known colours, recorded at the picture's own size and at an odd size (which
// the encoder scales to an even one): the clip decodes, by its colour tags, to the same colours
// in the same places.
TEST_F(X11Recording, AKnownPictureKeepsItsColoursAndPlaces) {
    const unsigned long colours[4] = {0xFF0000, 0x00FF00, 0x2080C0, 0xC8781E};  // 0xRRGGBB
    const int left = 700, top = 500, bw = 64, bh = 40;
    // This connection stays open until the end of the test, because closing it destroys the
    // windows it made.
    Display* d = XOpenDisplay(nullptr);
    for (int i = 0; i < 4; ++i) {
        XSetWindowAttributes a{};
        a.background_pixel = colours[i];  // a 24-bit true-colour screen takes the value as it is
        a.override_redirect = True;       // placed exactly, whatever the window manager does
        const Window w =
            XCreateWindow(d, DefaultRootWindow(d), left + i % 2 * bw, top + i / 2 * bh, bw, bh, 0,
                          CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect, &a);
        XMapRaised(d, w);
    }
    // XSync returns once the server has handled the requests; the sleep leaves time for the
    // windows to be painted.
    XSync(d, False);
    std::this_thread::sleep_for(300ms);

    for (const auto& [width, height] : {std::pair{128, 80}, std::pair{127, 79}}) {
        const nlohmann::json request = {
            {"request",
             {{"crop", {{"x", left}, {"y", top}, {"width", width}, {"height", height}}},
              {"options", {{"capture_cursor", false}, {"limit_capture_fps", true}, {"default_fps", 30}}}}}};
        ASSERT_TRUE(call("start_capture", request));
        std::this_thread::sleep_for(600ms);
        auto clip = call("stop_capture");
        ASSERT_TRUE(clip) << clip.error().to_string();
        const int w = (*clip)["width"], h = (*clip)["height"];
        // Clearing the lowest bit rounds down to even: 127 becomes 126 and 79 becomes 78, while
        // 128 and 80 stay.
        EXPECT_EQ(w, width & ~1);
        EXPECT_EQ(h, height & ~1);
        const std::string file = (*clip)["temp_path"];
        EXPECT_EQ(run_out({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "stream=pix_fmt,color_space",
                           "-of", "csv=p=0", file}),
                  "yuv420p,bt709\n");
        const std::string rgb = run_out({"/usr/bin/ffmpeg", "-v", "error", "-i", file, "-frames:v", "1", "-f",
                                         "rawvideo", "-pix_fmt", "rgb24", "-"});
        // Three bytes per pixel: 128x80 gives 30720 and 126x78 gives 29484. Checked before the
        // loop indexes into the buffer.
        ASSERT_EQ(rgb.size(), std::size_t(w) * h * 3);
        // Block centres are scaled from the crop to the encoded size. For block 3 at 127x79, x is
        // (64 + 32) * 126 / 127 = 95 and y is (40 + 20) * 78 / 79 = 59.
        for (int i = 0; i < 4; ++i) {
            // The middle of each block.
            const int x = (i % 2 * bw + bw / 2) * w / width, y = (i / 2 * bh + bh / 2) * h / height;
            const auto* px =
                reinterpret_cast<const unsigned char*>(rgb.data()) + (std::size_t(y) * w + x) * 3;
            // Shifts of 16, 8 and 0 pick red, green and blue: 0x2080C0 gives 32, 128 and 192. The
            // tolerance of 4 leaves room for YUV rounding and lossy encoding.
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(px[c], (colours[i] >> (16 - 8 * c)) & 0xFF, 4)
                    << "block " << i << " channel " << c << " at " << width << "x" << height;
        }
        ASSERT_TRUE(call("discard_clip"));
    }
    XCloseDisplay(d);
}

TEST_F(X11Recording, SoundServerGoneMidRecordingStillGivesAClip) {
    if (!has_sound_server()) GTEST_SKIP() << "no sound server";
    // A second sound server of our own, so stopping it leaves the shared one alone.
    const fs::path runtime = dir / "pulse";
    fs::create_directories(runtime);
    // Set after has_sound_server has asked the shared server, and before the capture starts, so
    // that its connection goes to the private socket.
    setenv("PULSE_SERVER", ("unix:" + (runtime / "native").string()).c_str(), 1);
    Process server = start({"/usr/bin/pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                            "--use-pid-file=no", "--load=module-null-sink sink_name=testsink",
                            "--load=module-native-protocol-unix socket=" + (runtime / "native").string()});
    // Waits up to 5 s for the socket to appear, since a capture started earlier would find no
    // server.
    for (int i = 0; i < 50 && !fs::exists(runtime / "native"); ++i) std::this_thread::sleep_for(100ms);

    ASSERT_TRUE(call("start_capture", {{"request",
                                        {{"crop", {{"x", 0}, {"y", 0}, {"width", 320}, {"height", 240}}},
                                         {"options", {{"capture_audio", true}}}}}}));
    std::this_thread::sleep_for(700ms);
    // The pause after this lets the running capture notice the loss before it is stopped.
    server.terminate();
    std::this_thread::sleep_for(700ms);
    auto clip = call("stop_capture");
    // Cleared before the assertion, which returns from the test on failure and would leave the
    // variable set for later tests.
    unsetenv("PULSE_SERVER");
    ASSERT_TRUE(clip) << clip.error().to_string();
    std::lock_guard lock(events_mutex);
    // Exactly two events, in this order. The failure text is compared by its beginning, as the
    // reason behind the colon is left open.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], "audio-recovered null");
    EXPECT_TRUE(events[1].starts_with(R"(audio-failed "audio capture stopped: GetNextPacketSize: )"))
        << events[1];
}

}  // namespace
}  // namespace marbloft
