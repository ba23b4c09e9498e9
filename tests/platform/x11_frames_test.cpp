// The X11 frame source on a real X display: frames read in damaged parts hold the same pixels as
// a whole read of the screen, and every pixel that changed lies in the parts the frame names.
// Skipped without a display.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <thread>

#include "platform/linux-x11/capture_backends.hpp"

// Last: the X headers define macros such as None and Bool.
#include <X11/Xlib.h>

namespace marbloft {
namespace {

using namespace std::chrono_literals;

struct Picture {
    std::vector<std::uint8_t> bgr;  // three bytes a pixel, rows without padding
    std::uint32_t width = 0, height = 0;
};

Picture copy_of(const FrameView& f) {
    Picture p{{}, f.width, f.height};
    for (std::uint32_t y = 0; y < f.height; ++y)
        for (std::uint32_t x = 0; x < f.width; ++x)
            p.bgr.insert(p.bgr.end(), f.pixels + y * f.stride + x * 4, f.pixels + y * f.stride + x * 4 + 3);
    return p;
}

bool inside(const std::vector<CaptureRect>& parts, std::uint32_t x, std::uint32_t y) {
    for (const auto& r : parts)
        if (std::int64_t{x} >= r.x && std::int64_t{x} < r.x + std::int64_t{r.width} &&
            std::int64_t{y} >= r.y && std::int64_t{y} < r.y + std::int64_t{r.height})
            return true;
    return false;
}

struct X11Frames : ::testing::Test {
    Display* d = nullptr;
    Window root = 0;
    std::unique_ptr<FrameSource> source = make_x11_frame_source();
    std::optional<Monitor> monitor;

    void SetUp() override {
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name || !(d = XOpenDisplay(nullptr))) GTEST_SKIP() << "no X display";
        root = DefaultRootWindow(d);
        auto monitors = make_x11_displays()->monitors();
        ASSERT_TRUE(monitors && !monitors->empty());
        monitor = monitors->front();
    }
    void TearDown() override {
        if (d) XCloseDisplay(d);
    }

    Window window(int x, int y, unsigned w, unsigned h, unsigned long rgb) {
        XSetWindowAttributes a{};
        a.background_pixel = rgb;
        a.override_redirect = True;
        const Window win = XCreateWindow(d, root, x, y, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                                         CWBackPixel | CWOverrideRedirect, &a);
        XMapRaised(d, win);
        return win;
    }
    void fill(Window win, int x, int y, unsigned w, unsigned h, unsigned long rgb) {
        GC gc = XCreateGC(d, win, 0, nullptr);
        XSetForeground(d, gc, rgb);
        XFillRectangle(d, win, gc, x, y, w, h);
        XFreeGC(d, gc);
    }
    void settle() {
        XSync(d, False);
        std::this_thread::sleep_for(60ms);
    }
};

TEST_F(X11Frames, FramesReadInDamagedPartsEqualWholeReads) {
    const CaptureRect area{200, 150, 301, 201};
    const Window backdrop = window(150, 100, 420, 320, 0x203040);
    settle();
    for (const bool cursor : {false, true}) {
        SCOPED_TRACE(cursor ? "with the cursor" : "without the cursor");
        XWarpPointer(d, None, root, 0, 0, 0, 0, 5, 5);  // outside the area
        settle();
        auto grabber = source->open({*monitor, area, cursor});
        ASSERT_TRUE(grabber) << grabber.error().to_string();
        auto first = (*grabber)->next_frame(200ms);
        ASSERT_TRUE(first && *first);
        Picture before = copy_of(**first);

        Window moving = window(100, 300, 80, 60, 0xFF8000);
        const std::vector<std::function<void()>> changes = {
            [&] { fill(backdrop, 60, 70, 33, 17, 0x00FF00); },           // inside the area
            [&] { fill(backdrop, 30, 0, 40, 300, 0xFFFFFF); },           // across its left edge
            [&] { XMoveWindow(d, moving, 260, 200); },                   // a window moved into it
            [&] { XWarpPointer(d, None, root, 0, 0, 0, 0, 300, 250); },  // the pointer in it
            [&] { fill(backdrop, 130, 130, 90, 90, 0x8000FF); },         // under the pointer
            [&] { XWarpPointer(d, None, root, 0, 0, 0, 0, 500, 350); },  // to its last pixel
            [&] { XUnmapWindow(d, moving); },
            [&] { fill(backdrop, 0, 0, 420, 320, 0x102030); },  // all of it
        };
        for (std::size_t step = 0; step < changes.size(); ++step) {
            SCOPED_TRACE(testing::Message() << "change " << step);
            changes[step]();
            settle();
            auto frame = (*grabber)->next_frame(300ms);
            ASSERT_TRUE(frame) << frame.error().to_string();
            if (!*frame) {
                // Without the cursor a pointer movement is no change.
                EXPECT_FALSE(cursor);
                continue;
            }
            const Picture now = copy_of(**frame);
            std::vector<CaptureRect> parts;
            if ((*frame)->changed) parts.assign((*frame)->changed->begin(), (*frame)->changed->end());
            // Every changed pixel lies in the named parts.
            if ((*frame)->changed) {
                int outside = 0;
                for (std::uint32_t y = 0; y < now.height; ++y)
                    for (std::uint32_t x = 0; x < now.width; ++x) {
                        const std::size_t at = (std::size_t{y} * now.width + x) * 3;
                        const bool same = std::equal(&now.bgr[at], &now.bgr[at] + 3, &before.bgr[at]);
                        outside += !same && !inside(parts, x, y);
                    }
                EXPECT_EQ(outside, 0) << "changed pixels outside the frame's parts";
            }
            // The same pixels as a whole read of the screen as it is now.
            auto fresh = source->open({*monitor, area, cursor});
            ASSERT_TRUE(fresh);
            auto whole = (*fresh)->next_frame(200ms);
            ASSERT_TRUE(whole && *whole);
            EXPECT_TRUE(copy_of(**whole).bgr == now.bgr) << "the frame differs from a whole read";
            before = now;
        }
        XDestroyWindow(d, moving);
        fill(backdrop, 0, 0, 420, 320, 0x203040);
        settle();
    }
    XDestroyWindow(d, backdrop);
    XSync(d, False);
}

}  // namespace
}  // namespace marbloft
