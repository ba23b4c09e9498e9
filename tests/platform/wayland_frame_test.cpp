// The capture frame on a Wayland desktop: a layer-shell surface over the other windows whose
// toolbar takes the pointer while the region lets clicks through to the window below.
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/process.hpp"
#include "shell/frame_geometry.hpp"
#include "support/folder_lock.hpp"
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

// The pointer of the headless desktop, whose seat has none of its own: a virtual pointer device
// (support/virtual_pointer.cpp), one command a line, each answered once the compositor has it.
class Pointer {
  public:
    Pointer() {
        ProcessOptions o;
        o.program = testing::virtual_pointer();
        o.in = Stdio::Pipe;
        o.out = Stdio::Pipe;
        auto spawned = Process::spawn(o);
        if (!spawned) {
            ADD_FAILURE() << o.program << ": " << spawned.error().to_string();
            return;
        }
        process_ = std::move(*spawned);
        const std::string first = line();
        if (first.starts_with("unsupported: "))
            unsupported_ = first.substr(13);
        else
            EXPECT_TRUE(first.starts_with("ready ")) << first;
    }
    ~Pointer() {
        if (!process_) return;
        process_->close_input();
        (void)process_->wait();
    }
    // Why the compositor gives no virtual pointer; empty where it does.
    const std::string& unsupported() const { return unsupported_; }

    void move(std::int32_t x, std::int32_t y) { send(fmt::format("move {} {}", x, y)); }
    void click() { send("click"); }
    void press() { send("press"); }
    void release() { send("release"); }
    // Pressed at (x, y) and released after moving to (x + dx, y + dy) in steps, as a hand drags;
    // `over` tells when the pointer is over the part to drag.
    void drag(std::int32_t x, std::int32_t y, std::int32_t dx, std::int32_t dy,
              const std::function<bool()>& over) {
        move(x, y);
        ASSERT_TRUE(eventually(over, 5s)) << "the pointer did not reach the part at " << x << ", " << y;
        std::this_thread::sleep_for(200ms);  // the page sees the pointer over the part first
        press();
        // The page asks for the drag on the press; under load its request can take a while,
        // and a drag asked for after the release does nothing.
        std::this_thread::sleep_for(1s);
        constexpr int kSteps = 12;
        for (int i = 1; i <= kSteps; ++i) {
            std::this_thread::sleep_for(15ms);
            move(x + dx * i / kSteps, y + dy * i / kSteps);
        }
        std::this_thread::sleep_for(300ms);
        release();
    }

  private:
    void send(const std::string& command) {
        ASSERT_TRUE(process_);
        ASSERT_TRUE(process_->input()->write_all(command + "\n"));
        EXPECT_EQ(line(), "ok") << command;
    }
    std::string line() {
        std::string text;
        char c = 0;
        while (process_ && process_->output()->read(&c, 1) == 1 && c != '\n') text += c;
        return text;
    }

    std::optional<Process> process_;
    std::string unsupported_;
};

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::size_t presses(const fs::path& events) {
    return count(testing::read_text(events), "(pressed)");
}

TEST(WaylandStack, TheFrameTakesItsToolbarClicksAndLetsTheRegionsThrough) {
    REQUIRE_WAYLAND_STACK();
    // The headless compositor gives its seat no pointer device ("capabilities: none" in wev), so
    // the seat's cursor commands reach no client: the clicks come from a virtual pointer.
    Pointer pointer;
    if (!pointer.unsupported().empty())
        GTEST_SKIP() << "no pointer for the clicks: " << pointer.unsupported();
    testing::ProgramFolder t;
    ProcessOptions desktop;
    desktop.program = t.app / "marbloft";
    desktop.cwd = t.work;
    Running program(desktop);
    // Commands go to the running copy once it holds the folder (before, one would run on its own).
    ASSERT_TRUE(eventually([&] { return testing::folder_is_held(t.app); }, 30s));
    const auto invoke = [&](const std::string& command, const std::string& args = "{}") {
        return t.run({"invoke", command, args});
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

    // The clients learn of the new pointer from their seat; the window below has its own once
    // it sees the pointer move over it.
    const std::int32_t mid_x = x + std::int32_t(w / 2), mid_y = y + std::int32_t(h / 2);
    std::int32_t nudge = 0;
    ASSERT_TRUE(eventually(
        [&] {
            pointer.move(mid_x + (nudge++ % 2), mid_y);
            return testing::read_text(events).find("wl_pointer] enter") != std::string::npos;
        },
        10s))
        << testing::read_text(events);

    // The middle of the region: the window below gets the click.
    const auto before = presses(events);
    pointer.move(mid_x, mid_y);
    pointer.click();
    ASSERT_TRUE(eventually([&] { return presses(events) == before + 1; }, 5s)) << testing::read_text(events);

    // The compositor moves no layer surface: the frame follows its grip and its corner handle
    // itself, by exactly the pointer's way (an event read against the wrong place overshoots).
    const auto region_now = [&] { return nlohmann::json::parse(invoke("get_overlay_rect").out); };
    const auto region = [](std::int32_t rx, std::int32_t ry, std::uint32_t rw, std::uint32_t rh) {
        return nlohmann::json{{"x", rx}, {"y", ry}, {"width", rw}, {"height", rh}};
    };
    // Whether the window below has the pointer now (the frame's input region may follow a drag
    // after the pointer stopped, so the last event tells, not a count of new ones).
    const auto below_has_pointer = [&] {
        const std::string text = testing::read_text(events);
        return count(text, "wl_pointer] enter") > count(text, "wl_pointer] leave");
    };
    // The window below sees the pointer leave when the frame takes it.
    const auto frame_takes_pointer = [&] {
        const auto leaves_before = count(testing::read_text(events), "wl_pointer] leave");
        return [&, leaves_before] {
            return count(testing::read_text(events), "wl_pointer] leave") > leaves_before;
        };
    };
    const WindowRect before_drag = frame::frame_around(x, y, w, h, 1.0);
    pointer.drag(before_drag.left + 15, before_drag.top + 22, 120, 80, frame_takes_pointer());
    // Under heavy load the page now and then never asks for the first drag (seen with two busy
    // loops beside the test; not understood yet): that one drag is tried again, said aloud.
    if (!eventually([&] { return region_now() != region(x, y, w, h); }, 2s)) {
        std::printf("the first drag did not start; dragging again\n");
        pointer.drag(before_drag.left + 15, before_drag.top + 22, 120, 80, frame_takes_pointer());
    }
    EXPECT_TRUE(eventually([&] { return region_now() == region(x + 120, y + 80, w, h); }, 5s))
        << "dragged by its grip by (120, 80): " << region_now();
    const WindowRect moved = frame::frame_around(x + 120, y + 80, w, h, 1.0);
    pointer.move(x + 120 + std::int32_t(w / 2), y + 80 + std::int32_t(h / 2));  // over the region first
    ASSERT_TRUE(eventually(below_has_pointer, 5s)) << testing::read_text(events);
    pointer.drag(moved.right - 6, moved.bottom - 6, 40, 30, frame_takes_pointer());
    EXPECT_TRUE(eventually([&] { return region_now() == region(x + 120, y + 80, w + 40, h + 30); }, 5s))
        << "its bottom-right corner dragged by (40, 30): " << region_now();

    // Over the toolbar the frame has the pointer (the window below sees it leave), and its close
    // button (at the toolbar's right end) takes the click: the frame goes, and the same click
    // again reaches the window below.
    const WindowRect frame = frame::frame_around(x + 120, y + 80, w + 40, h + 30, 1.0);
    pointer.move(x + 120 + std::int32_t(w / 2),
                 y + 80 + std::int32_t(h / 2));  // off the handle, over the region
    ASSERT_TRUE(eventually(below_has_pointer, 5s))
        << "the region of the moved frame does not let the pointer through: " << testing::read_text(events);
    const std::int32_t close_x = frame.left + std::int32_t(frame::kToolbarInset + frame::kToolbarWidth) - 16;
    const std::int32_t close_y = frame.top + std::int32_t(frame::kToolbarInset + frame::kToolbarHeight / 2);
    const auto leaves = count(testing::read_text(events), "wl_pointer] leave");
    pointer.move(close_x, close_y);
    ASSERT_TRUE(
        eventually([&] { return count(testing::read_text(events), "wl_pointer] leave") > leaves; }, 5s))
        << "the toolbar does not take the pointer: " << testing::read_text(events);
    std::this_thread::sleep_for(300ms);  // the frame's page sees the pointer over the button
    if (const char* shots = std::getenv("MARBLOFT_SHOTS"))
        (void)run("/usr/bin/grim", {(fs::path(shots) / "wayland-frame.png").string()});
    pointer.click();
    std::this_thread::sleep_for(1500ms);  // the frame hidden through its page
    EXPECT_EQ(presses(events), before + 1) << "the toolbar's click reached the window below";
    pointer.move(close_x + 1, close_y);
    pointer.click();
    EXPECT_TRUE(eventually([&] { return presses(events) == before + 2; }, 5s))
        << "the frame did not close from its toolbar: " << testing::read_text(events);
}

}  // namespace
}  // namespace marbloft
