// The desktop program's windows on a real X display: a UI thread runs the window shell's loop
// as the program does; the test drives commands, the pointer and the keyboard from outside.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/commands.hpp"
#include "app/desktop.hpp"
#include "app/page_bridge.hpp"
#include "app/startup.hpp"
#include "platform/process.hpp"
#include "shell/overlay.hpp"
#include "support/test_support.hpp"
#include "support/x11_test_support.hpp"
// Last: Xlib's macros (None, Status) clash with names in the headers above.
#include <X11/Xlib.h>

namespace marbloft {
namespace {

class Desktop {
  public:
    Desktop() {
        std::promise<void> ready;
        auto started = ready.get_future();
        ui_ = std::thread([this, &ready] {
            if (!init_window_system()) {
                ready.set_value();
                return;
            }
            app_ = std::make_unique<App>(dir_.path(), Config{}, make_native_platform(true));
            app_->events.subscribe([this](const std::string& name, const Json& payload) {
                std::lock_guard lock(mutex_);
                events_.push_back(name + " " + payload.dump());
            });
            bridge_ = std::make_unique<PageBridge>(*app_);
            created_ = create_windows(*app_).has_value();
            install_overlay_chrome(*app_);
            passthrough_ = start_overlay_passthrough(*app_);
            ready.set_value();
            app_->platform.windows->run();
        });
        started.wait();
    }

    ~Desktop() {
        if (app_) {
            (void)invoke("close_window_picker");
            app_->state.shutdown->store(true);
            {
                std::lock_guard lock(app_->state.overlay_visible.mutex);
                app_->state.overlay_visible.changed.notify_all();
            }
            app_->platform.windows->quit();
        }
        ui_.join();
        if (passthrough_.joinable()) passthrough_.join();
    }

    bool ok() const { return app_ && created_; }
    const std::filesystem::path& dir() const { return dir_.path(); }
    App& app() { return *app_; }
    Result<Json> invoke(const std::string& cmd, const nlohmann::json& args = nullptr) {
        return invoke_command(*app_, cmd, args);
    }
    bool saw(const std::string& prefix) {
        return testing::eventually([&] {
            std::lock_guard lock(mutex_);
            for (const auto& e : events_)
                if (e.starts_with(prefix)) return true;
            return false;
        });
    }
    int count(const std::string& prefix) {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& e : events_) n += e.starts_with(prefix);
        return n;
    }
    // The payload of the first event called `name`.
    nlohmann::json payload_of(const std::string& name) {
        std::lock_guard lock(mutex_);
        for (const auto& e : events_)
            if (e.starts_with(name + " ")) return nlohmann::json::parse(e.substr(name.size() + 1));
        return nullptr;
    }
    void forget_events() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }
    bool mapped(const char* label, Display* d) {
        auto handle = app_->platform.windows->native_handle(label);
        if (!handle) return false;
        XWindowAttributes a{};
        return XGetWindowAttributes(d, static_cast<::Window>(*handle), &a) && a.map_state == IsViewable;
    }
    // Whether the keyboard goes to the window (or a window inside it).
    bool focused(const char* label, Display* d) {
        auto handle = app_->platform.windows->native_handle(label);
        if (!handle) return false;
        ::Window w = 0;
        int revert = 0;
        XGetInputFocus(d, &w, &revert);
        for (int depth = 0; w && w != PointerRoot && depth < 8; ++depth) {
            if (w == static_cast<::Window>(*handle)) return true;
            ::Window root = 0, parent = 0, *children = nullptr;
            unsigned n = 0;
            if (!XQueryTree(d, w, &root, &parent, &children, &n)) return false;
            if (children) XFree(children);
            if (parent == root) return false;
            w = parent;
        }
        return false;
    }

  private:
    testing::TempDir dir_;
    std::unique_ptr<App> app_;
    std::unique_ptr<PageBridge> bridge_;
    bool created_ = false;
    std::thread ui_, passthrough_;
    std::mutex mutex_;
    std::vector<std::string> events_;
};

TEST(DesktopX11, WindowsPagesFrameAndPicker) {
    testing::XTestDisplay x;
    if (!x) GTEST_SKIP() << "needs an X display";
    Desktop desktop;
    ASSERT_TRUE(desktop.ok());
    Display* d = x.get();

    // Only the main window shows at start; the other two exist to be found by label.
    ASSERT_TRUE(testing::eventually([&] { return desktop.mapped("main", d); }));
    EXPECT_FALSE(desktop.mapped("overlay", d));
    EXPECT_FALSE(desktop.mapped("picker", d));
    EXPECT_TRUE(desktop.app().platform.windows->exists("picker"));

    // The frame's page loads from the compiled assets, measures itself through the bridge and
    // tells every page.
    ASSERT_TRUE(desktop.saw("overlay-rect {"));

    // A plain client window under the frame records which presses reach it.
    ::Window under = x.client_window(200, 200, 900, 700, "underneath");
    ASSERT_TRUE(
        desktop.invoke("set_overlay_to_window", {{"x", 400}, {"y", 400}, {"width", 400}, {"height", 300}}));
    ASSERT_TRUE(desktop.invoke("show_overlay"));
    ASSERT_TRUE(testing::eventually([&] {
        auto r = desktop.invoke("get_overlay_rect");
        return desktop.mapped("overlay", d) && r && (*r)["x"] == 400 && (*r)["y"] == 400 &&
               (*r)["width"] == 400;
    }));
    auto press_at = [&](int px, int py) {
        x.move_pointer(px, py);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a few passthrough polls
        x.pressed(under);
        x.button(true);
        x.button(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return x.pressed(under);
    };
    EXPECT_FALSE(press_at(398, 500)) << "the outline takes the press while idle";
    EXPECT_TRUE(press_at(600, 550)) << "the region passes presses through";
    // While recording only the toolbar takes the pointer.
    auto session = std::make_shared<int>(0);
    desktop.app().state.session.set(
        std::shared_ptr<CaptureSession>(session, reinterpret_cast<CaptureSession*>(session.get())));
    EXPECT_TRUE(press_at(398, 500)) << "the outline passes presses through while recording";
    desktop.app().state.session.set(nullptr);
    ASSERT_TRUE(desktop.invoke("hide_overlay"));

    // The picker outlines the window under the pointer, skipping a 30x30 one on top.
    ::Window tiny = x.client_window(700, 600, 30, 30, "tiny");
    (void)tiny;
    x.move_pointer(710, 610);
    desktop.forget_events();
    ASSERT_TRUE(desktop.invoke("open_window_picker"));
    ASSERT_TRUE(testing::eventually([&] { return desktop.mapped("picker", d); }));
    ASSERT_TRUE(desktop.saw("picker-hover {"));
    {
        x.move_pointer(720, 620);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_EQ(desktop.count("picker-hover {"), 1) << "hover is sent only on change";
    }
    // The picker reads the button's state every 30 ms: hold it as a hand would, long enough for a
    // poll on a busy machine.
    auto hold = [](auto press) {
        press(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        press(false);
    };
    hold([&](bool down) { x.button(down); });
    ASSERT_TRUE(desktop.saw("picker-pick {"));
    // The frame's page snaps the frame onto the picked window, reports it and closes the picker.
    ASSERT_TRUE(desktop.saw("overlay-window-selected {"));
    EXPECT_TRUE(testing::eventually([&] { return !desktop.mapped("picker", d); }));
    {
        auto picked = desktop.payload_of("picker-pick");
        auto region = *desktop.invoke("get_overlay_rect");
        EXPECT_EQ(region["x"], picked["x"]);
        EXPECT_EQ(region["y"], picked["y"]);
        EXPECT_EQ(region["width"], picked["width"].get<int>() & ~1);
    }

    auto listed = desktop.invoke("list_windows");
    ASSERT_TRUE(listed);
    bool found_under = false, found_tiny = false;
    for (const auto& w : *listed) {
        found_under |= w["title"] == "underneath";
        found_tiny |= w["title"] == "tiny";
    }
    EXPECT_TRUE(found_under);
    EXPECT_FALSE(found_tiny);
}

// Whether a pixel is the frame's idle guide colour (#d8f578), allowing for the encoder's changes.
bool is_guide(const unsigned char* p) {
    return std::abs(p[0] - 0xd8) < 40 && std::abs(p[1] - 0xf5) < 30 && std::abs(p[2] - 0x78) < 50;
}

// Pixels of the guide colour in the four corner squares (side `n`) of an RGB picture.
int guide_in_corners(const unsigned char* rgb, int width, int height, int n) {
    int found = 0;
    for (int cy : {0, height - n})
        for (int cx : {0, width - n})
            for (int y = cy; y < cy + n; ++y)
                for (int x = cx; x < cx + n; ++x) found += is_guide(rgb + (std::size_t(y) * width + x) * 3);
    return found;
}

// Shows the frame idle, with its corner handles in the region's corners, over a white window,
// then records that region: no recorded frame may show the handles.
TEST(DesktopX11, RecordingStartsWithoutTheFramesIdleChrome) {
    testing::XTestDisplay x;
    if (!x) GTEST_SKIP() << "needs an X display";
    if (!std::filesystem::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "needs /usr/bin/ffmpeg";
    Desktop desktop;
    ASSERT_TRUE(desktop.ok());
    Display* d = x.get();
    std::filesystem::create_directories(desktop.dir() / "bin");
    std::filesystem::create_symlink("/usr/bin/ffmpeg", desktop.dir() / "bin/ffmpeg");
    ASSERT_TRUE(desktop.saw("overlay-rect {"));
    x.client_window(200, 200, 900, 700, "underneath");
    ASSERT_TRUE(
        desktop.invoke("set_overlay_to_window", {{"x", 400}, {"y", 400}, {"width", 400}, {"height", 300}}));
    ASSERT_TRUE(desktop.invoke("show_overlay"));
    ASSERT_TRUE(testing::eventually([&] { return desktop.mapped("overlay", d); }));
    const CaptureRect region{400, 400, 400, 300};
    // The handles are on the screen while idle (else this test would prove nothing).
    ASSERT_TRUE(testing::eventually([&] {
        auto still = desktop.app().platform.displays->grab_still(region);
        if (!still) return false;
        std::string rgb;
        for (std::size_t i = 0; i + 3 < still->bgra.size(); i += 4)
            rgb += {still->bgra[i + 2], still->bgra[i + 1], still->bgra[i]};
        return guide_in_corners(reinterpret_cast<const unsigned char*>(rgb.data()), 400, 300, 12) > 100;
    })) << "the idle frame shows no handles";

    auto crop = desktop.invoke("get_overlay_rect");
    ASSERT_TRUE(crop);
    const nlohmann::json request = {{"request",
                                     {{"crop", *crop},
                                      {"options",
                                       {{"capture_audio", false},
                                        {"capture_cursor", false},
                                        {"limit_capture_fps", true},
                                        {"default_fps", 30}}}}}};
    auto started = desktop.invoke("start_capture", request);
    ASSERT_TRUE(started) << started.error().to_string();
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    auto clip = desktop.invoke("stop_capture");
    ASSERT_TRUE(clip) << clip.error().to_string();

    ProcessOptions o;
    o.program = "/usr/bin/ffmpeg";
    o.args = {"-v",       "error", "-i", (*clip)["temp_path"].get<std::string>(), "-f", "rawvideo",
              "-pix_fmt", "rgb24", "-"};
    o.out = Stdio::Pipe;
    auto decoded = run_captured(o);
    ASSERT_TRUE(decoded && decoded->exit_code == 0);
    const int w = (*clip)["width"], h = (*clip)["height"];
    const std::size_t frame_bytes = std::size_t(w) * h * 3;
    // A still screen gives few frames; the first ones are those the handles would spoil.
    ASSERT_GE(decoded->out.size(), frame_bytes);
    int with_handles = 0, frames = 0;
    for (std::size_t at = 0; at + frame_bytes <= decoded->out.size(); at += frame_bytes, ++frames)
        with_handles +=
            guide_in_corners(reinterpret_cast<const unsigned char*>(decoded->out.data()) + at, w, h, 12) > 20;
    EXPECT_EQ(with_handles, 0) << "of " << frames << " frames";
    ASSERT_TRUE(desktop.invoke("hide_overlay"));
}

// The area selection driven as a user would: drag, nudge with the arrow keys, Enter places the
// frame there; a second selection left with Escape changes nothing.
TEST(DesktopX11, AreaSelectionPlacesTheFrameWhereTheUserDragged) {
    testing::XTestDisplay x;
    if (!x) GTEST_SKIP() << "needs an X display";
    Desktop desktop;
    ASSERT_TRUE(desktop.ok());
    Display* d = x.get();
    ASSERT_TRUE(desktop.saw("overlay-rect {"));
    x.client_window(200, 200, 900, 700, "underneath");
    // Keys at a typing pace (a loaded machine's page may take a moment for each).
    auto key = [&](const char* name) {
        x.key(name, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        x.key(name, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    };
    auto drag = [&](int x0, int y0, int x1, int y1) {
        x.move_pointer(x0, y0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        x.button(true);
        for (int i = 1; i <= 5; ++i) {
            x.move_pointer(x0 + (x1 - x0) * i / 5, y0 + (y1 - y0) * i / 5);
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        x.button(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    };

    ASSERT_TRUE(desktop.invoke("open_area_selection"));
    ASSERT_TRUE(testing::eventually([&] { return desktop.mapped("picker", d); }));
    ASSERT_TRUE(desktop.saw(R"(picker-open {"mode":"area","still":")")) << "a still of the desktop is taken";
    // The page shows the still, dimmed: the white window underneath stays light grey instead of
    // the dark of an empty, dimmed page (without a compositor nothing else is behind the page).
    EXPECT_TRUE(testing::eventually([&] {
        auto seen = desktop.app().platform.displays->grab_still({1000, 300, 8, 8});
        return seen && static_cast<unsigned char>(seen->bgra[1]) > 80;
    })) << "the desktop still is not shown under the selection";
    ASSERT_TRUE(testing::eventually([&] { return desktop.focused("picker", d); }))
        << "the selection takes the keys";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the page takes the pointer
    drag(350, 330, 751, 591);
    for (int i = 0; i < 3; ++i) key("Right");
    key("Return");
    ASSERT_TRUE(desktop.saw("area-selected {"));
    ASSERT_TRUE(
        testing::eventually([&] { return desktop.mapped("overlay", d) && !desktop.mapped("picker", d); }));
    auto placed = desktop.invoke("get_overlay_rect");
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->dump(), R"({"x":353,"y":330,"width":400,"height":260})");  // 401 x 261 measured even

    desktop.forget_events();
    ASSERT_TRUE(desktop.invoke("open_area_selection"));
    ASSERT_TRUE(testing::eventually([&] { return desktop.mapped("picker", d); }));
    ASSERT_TRUE(desktop.saw("picker-open {"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    drag(900, 300, 1000, 800);
    key("Escape");
    ASSERT_TRUE(desktop.saw("area-canceled"));
    EXPECT_TRUE(testing::eventually([&] { return !desktop.mapped("picker", d); }));
    EXPECT_EQ(desktop.count("area-selected"), 0);
    EXPECT_EQ(desktop.invoke("get_overlay_rect")->dump(), placed->dump());
}

}  // namespace
}  // namespace marbloft
