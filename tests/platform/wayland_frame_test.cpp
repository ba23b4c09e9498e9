// The capture frame on a Wayland desktop: a layer-shell surface over the other windows whose
// toolbar takes the pointer while the region lets clicks through to the window below.
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/process.hpp"
#include "shell/frame_geometry.hpp"
#include "support/program_folder.hpp"
#include "support/test_support.hpp"
#include "support/wayland_stack.hpp"

namespace marbloft {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;

// A program that runs for the length of the test.
class Running {
  public:
    explicit Running(ProcessOptions o) {
        auto spawned = Process::spawn(o);
        EXPECT_TRUE(spawned) << spawned.error().to_string();
        if (spawned) process_ = std::move(*spawned);
    }
    ~Running() {
        if (!process_) return;
        process_->terminate();
        (void)process_->wait();
    }

  private:
    std::optional<Process> process_;
};

ProcessOutput run(const std::string& program, std::vector<std::string> args) {
    ProcessOptions o;
    o.program = program;
    o.args = std::move(args);
    o.out = Stdio::Pipe;
    o.err = Stdio::Pipe;
    auto out = run_captured(o);
    EXPECT_TRUE(out) << out.error().to_string();
    return out ? *out : ProcessOutput{-1, "", ""};
}

// A left click at (x, y) of the desktop, through the compositor's own seat.
void click(std::int32_t x, std::int32_t y) {
    for (const auto& command :
         {fmt::format("seat - cursor set {} {}", x, y), std::string("seat - cursor press button1"),
          std::string("seat - cursor release button1")}) {
        auto out = run("/usr/bin/swaymsg", {command});
        EXPECT_EQ(out.exit_code, 0) << command << ": " << out.out << out.err;
    }
    std::this_thread::sleep_for(300ms);
}

std::size_t presses(const fs::path& events) {
    const auto text = testing::read_text(events);
    std::size_t n = 0;
    for (auto at = text.find("(pressed)"); at != std::string::npos; at = text.find("(pressed)", at + 1)) ++n;
    return n;
}

TEST(WaylandStack, TheFrameTakesItsToolbarClicksAndLetsTheRegionsThrough) {
    REQUIRE_WAYLAND_STACK();
    // The headless compositor gives its seat no pointer device ("capabilities: none" in wev), so
    // the seat's cursor commands reach no client. The clicks need a virtual pointer first.
    GTEST_SKIP() << "the headless seat has no pointer: clicks need a virtual pointer client";
    testing::ProgramFolder t;
    ProcessOptions desktop;
    desktop.program = t.app / "marbloft";
    desktop.cwd = t.work;
    Running program(desktop);
    // A command for the running copy. Under load the copy can be slow to take the connection,
    // and the command then ends as if no copy answered; each command is idempotent, so ask again.
    const auto invoke = [&](const std::string& command, const std::string& args = "{}") {
        ProcessOutput out;
        (void)eventually([&] { return (out = t.run({"invoke", command, args})).exit_code == 0; }, 30s);
        return out;
    };
    const ProcessOutput caps = invoke("get_capabilities");
    ASSERT_EQ(caps.exit_code, 0) << caps.err;
    EXPECT_TRUE(nlohmann::json::parse(caps.out).at("window_placement").get<bool>()) << caps.out;

    // A window that prints the clicks it gets, over the whole screen.
    const fs::path events = t.work / "events.txt";
    ProcessOptions viewer;
    viewer.program = "/bin/sh";
    // Line-buffered: wev writes to a file in blocks otherwise.
    viewer.args = {"-c", "exec stdbuf -oL /usr/bin/wev > " + events.string()};
    Running window_below(viewer);
    ASSERT_TRUE(eventually(
        [&] { return run("/usr/bin/swaymsg", {"[app_id=wev] fullscreen enable"}).exit_code == 0; }, 10s));

    const std::int32_t x = 400, y = 300;
    const std::uint32_t w = 800, h = 450;
    auto placed = invoke("set_overlay_to_window",
                         fmt::format(R"({{"x":{},"y":{},"width":{},"height":{}}})", x, y, w, h));
    ASSERT_EQ(placed.exit_code, 0) << placed.err;
    auto shown = invoke("show_overlay");
    ASSERT_EQ(shown.exit_code, 0) << shown.err;
    auto rect = nlohmann::json::parse(invoke("get_overlay_rect").out);
    EXPECT_EQ(rect, (nlohmann::json{{"x", x}, {"y", y}, {"width", w}, {"height", h}}));
    std::this_thread::sleep_for(1500ms);  // the page drawn
    if (const char* shots = std::getenv("MARBLOFT_SHOTS"))
        (void)run("/usr/bin/grim", {(fs::path(shots) / "wayland-frame.png").string()});

    // The middle of the region: the window below gets the click.
    const auto before = presses(events);
    click(x + std::int32_t(w / 2), y + std::int32_t(h / 2));
    EXPECT_EQ(presses(events), before + 1) << testing::read_text(events);

    // The toolbar's close button (at its right end): the frame takes the click and goes, so the
    // same click again reaches the window below.
    const WindowRect frame = frame::frame_around(x, y, w, h, 1.0);
    const std::int32_t close_x = frame.left + std::int32_t(frame::kToolbarInset + frame::kToolbarWidth) - 16;
    const std::int32_t close_y = frame.top + std::int32_t(frame::kToolbarInset + frame::kToolbarHeight / 2);
    click(close_x, close_y);
    EXPECT_EQ(presses(events), before + 1) << "the toolbar's click reached the window below";
    std::this_thread::sleep_for(500ms);
    click(close_x, close_y);
    EXPECT_EQ(presses(events), before + 2) << "the frame did not close from its toolbar";
}

}  // namespace
}  // namespace marbloft
