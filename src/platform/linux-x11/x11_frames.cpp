// Screen frames on X11: the monitor's pixels through MIT-SHM, the cursor from XFixes drawn on
// top, and a new frame only after XDamage reports a change (or the cursor moved).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/linux-x11/capture_backends.hpp"
#include "platform/linux-x11/x11_connection.hpp"

namespace marbloft {

namespace {

using SteadyClock = std::chrono::steady_clock;

// A shared-memory image the X server writes frames into.
class ShmImage {
  public:
    ~ShmImage() { release(); }

    // Can be called again on the same object: the first step gives up the previous segment and
    // image, which is how follow_resize changes the frame size. A failure part way leaves the
    // fields holding whatever was obtained, and the next create or the destructor frees that
    // through release.
    Result<> create(Display* d, std::uint32_t width, std::uint32_t height) {
        release();
        display_ = d;
        const int screen = DefaultScreen(d);
        image_ = XShmCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, nullptr,
                                 &info_, width, height);
        if (!image_) return fail("XShmCreateImage failed");
        // draw_cursor and the frame's readers rely on four bytes per pixel in the order blue,
        // green, red, unused. Another visual is refused here, because the blending code has no
        // conversion.
        if (image_->bits_per_pixel != 32 || image_->red_mask != 0xFF0000 || image_->green_mask != 0xFF00 ||
            image_->blue_mask != 0xFF || image_->byte_order != LSBFirst)
            return fail("the X screen is not 24-bit true colour (depth {}, {} bits per pixel)",
                        DefaultDepth(d, screen), image_->bits_per_pixel);
        // Uses bytes_per_line rather than width times 4, since Xlib may pad rows. A 1920x1080
        // image with unpadded rows needs 7680 * 1080 = 8294400 bytes.
        info_.shmid = shmget(IPC_PRIVATE, std::size_t(image_->bytes_per_line) * height, IPC_CREAT | 0600);
        if (info_.shmid < 0) return fail(os_error(errno).context("shmget"));
        // The same address is stored twice: the extension works from info_.shmaddr, while readers
        // of the XImage go through data.
        info_.shmaddr = image_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
        // shmat reports failure as -1, not as null. Both pointers go back to null so that release
        // does not try to unmap an address that was never mapped.
        if (info_.shmaddr == reinterpret_cast<char*>(-1)) {
            info_.shmaddr = image_->data = nullptr;
            return fail(os_error(errno).context("shmat"));
        }
        // The server writes the pixels into the segment, so it must not attach it read-only.
        info_.readOnly = False;
        if (!XShmAttach(d, &info_)) return fail("XShmAttach failed");
        // XShmAttach only queues a request. The round trip makes the server process it, so a
        // refusal has arrived by the time the error is checked, and the segment is not marked for
        // removal before the server holds it.
        XSync(d, False);
        attached_ = true;
        if (auto e = x11::take_error(d)) return fail("XShmAttach: {}", *e);
        // Removed once both sides are attached; the memory goes away with the last detach.
        shmctl(info_.shmid, IPC_RMID, nullptr);
        return {};
    }

    XImage* image() const { return image_; }

    // Reads the rows [first, first + count) of the image from the screen, the image's top-left
    // corner at (x, y) of `root`.
    bool read_rows(Window root, int x, int y, std::uint32_t first, std::uint32_t count) {
        if (first == 0 && count == static_cast<std::uint32_t>(image_->height))
            return XShmGetImage(display_, root, image_, x, y, AllPlanes);
        // A band of the same segment: a second image header over these rows.
        const int screen = DefaultScreen(display_);
        XImage* band =
            XShmCreateImage(display_, DefaultVisual(display_, screen), DefaultDepth(display_, screen),
                            ZPixmap, image_->data + std::size_t(first) * image_->bytes_per_line, &info_,
                            static_cast<unsigned>(image_->width), count);
        if (!band) return false;
        const bool read = band->bytes_per_line == image_->bytes_per_line &&
                          XShmGetImage(display_, root, band, x, y + static_cast<int>(first), AllPlanes);
        band->data = nullptr;  // the segment's memory stays with the image
        XDestroyImage(band);
        return read;
    }

  private:
    // Undoes create in reverse and copes with a half-finished one, because each step tests its own
    // field. The server is detached first, and the sync waits until it has let go before the
    // memory is unmapped here.
    void release() {
        if (attached_) {
            XShmDetach(display_, &info_);
            XSync(display_, False);
            attached_ = false;
        }
        if (info_.shmaddr) shmdt(info_.shmaddr);
        if (info_.shmid >= 0) shmctl(info_.shmid, IPC_RMID, nullptr);
        if (image_) {
            // The pixels were in the segment that has just been unmapped, so the image must not
            // keep a pointer to them when it is destroyed.
            image_->data = nullptr;
            XDestroyImage(image_);
        }
        image_ = nullptr;
        info_ = {};
        // Value-initialising info_ sets shmid to 0, which is a valid segment id. Without the -1,
        // the next release would try to remove a segment that is not ours.
        info_.shmid = -1;
    }

    // Borrowed from the caller of create. It must stay open until release has run, since detaching
    // talks to the server.
    Display* display_ = nullptr;
    XImage* image_ = nullptr;
    XShmSegmentInfo info_{0, -1, nullptr, False};
    bool attached_ = false;
};

class X11Grabber final : public FrameGrabber {
  public:
    Result<> open(const FrameSourceOptions& options) {
        options_ = options;
        display_ = MB_TRY(x11::open_display());
        Display* d = display_.get();
        root_ = DefaultRootWindow(d);
        if (!XShmQueryExtension(d)) return fail("the X server has no MIT-SHM extension");
        int error_base = 0;
        if (!XDamageQueryExtension(d, &damage_event_, &error_base))
            return fail("the X server has no DAMAGE extension");
        if (options.cursor && !XFixesQueryExtension(d, &fixes_event_, &error_base))
            return fail("the X server has no XFIXES extension");
        has_randr_ = XRRQueryExtension(d, &randr_event_, &error_base);
        if (has_randr_) XRRSelectInput(d, root_, RRScreenChangeNotifyMask);
        damage_ = XDamageCreate(d, root_, XDamageReportNonEmpty);
        // The damaged parts are read when the server can tell them (XFixes regions).
        if (options.cursor || XFixesQueryExtension(d, &fixes_event_, &error_base))
            parts_ = XFixesCreateRegion(d, nullptr, 0);
        MB_TRY_VOID(shm_.create(d, options.area.width, options.area.height));
        XSync(d, False);
        if (auto e = x11::take_error(d)) return fail("opening the screen capture: {}", *e);
        return {};
    }

    ~X11Grabber() override {
        if (display_ && parts_) XFixesDestroyRegion(display_.get(), parts_);
        if (display_ && damage_) XDamageDestroy(display_.get(), damage_);
    }

    Result<std::optional<FrameView>> next_frame(std::chrono::milliseconds wait) override {
        Display* d = display_.get();
        const auto deadline = SteadyClock::now() + wait;
        for (;;) {
            drain_events();
            if (first_ || damaged_ || cursor_moved()) break;
            const auto now = SteadyClock::now();
            if (now >= deadline) return std::optional<FrameView>{};
            // Short slices while the cursor is drawn, so its movement is seen without damage.
            auto slice = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
            if (options_.cursor) slice = std::min(slice, std::chrono::milliseconds(8));
            pollfd pfd{ConnectionNumber(d), POLLIN, 0};
            ::poll(&pfd, 1, static_cast<int>(std::max<std::int64_t>(slice.count(), 1)));
        }
        first_ = false;
        damaged_ = false;
        if (resized_) MB_TRY_VOID(follow_resize());
        MB_TRY_VOID(read_changes());
        const auto ticks = monotonic_ticks(SteadyClock::now());
        XImage* img = shm_.image();
        if (options_.cursor) draw_cursor(img);
        // A change elsewhere on the screen: nothing new in the area.
        if (!whole_ && changed_.empty()) return std::optional<FrameView>{};
        FrameView view{reinterpret_cast<const std::uint8_t*>(img->data),
                       static_cast<std::uint32_t>(img->width), static_cast<std::uint32_t>(img->height),
                       static_cast<std::size_t>(img->bytes_per_line), ticks};
        if (!whole_) view.changed = std::span<const CaptureRect>(changed_);
        whole_ = false;
        return std::optional<FrameView>(view);
    }

  private:
    void drain_events() {
        Display* d = display_.get();
        while (XPending(d)) {
            XEvent ev;
            XNextEvent(d, &ev);
            // Extension events have no fixed numbers: the server assigns a base at query time, and
            // the event's own offset is added to it.
            if (ev.type == damage_event_ + XDamageNotify) {
                damaged_ = true;
            } else if (has_randr_ && ev.type == randr_event_ + RRScreenChangeNotify) {
                // Xlib caches the screen size, and this call brings the cache up to date from the
                // event.
                XRRUpdateConfiguration(&ev);
                resized_ = true;
                damaged_ = true;
            }
        }
    }

    // Compares with the position from the previous call and stores the new one, so each move is
    // reported once. The start value of -1, -1 makes the first successful query count as a move
    // unless the pointer is really there.
    bool cursor_moved() {
        if (!options_.cursor) return false;
        Window r, child;
        int rx, ry, wx, wy;
        unsigned int mask;
        if (!XQueryPointer(display_.get(), root_, &r, &child, &rx, &ry, &wx, &wy, &mask)) return false;
        const bool moved = rx != pointer_x_ || ry != pointer_y_;
        pointer_x_ = rx;
        pointer_y_ = ry;
        return moved;
    }

    // Brings the image up to date: all of it the first time and after a mode change, else the
    // rows that the server reports damaged and those under the cursor drawn into the last frame.
    // What changed is kept, relative to the image, for the frame's view.
    Result<> read_changes() {
        Display* d = display_.get();
        changed_.clear();
        const auto width = static_cast<std::uint32_t>(shm_.image()->width),
                   height = static_cast<std::uint32_t>(shm_.image()->height);
        const std::int32_t left = options_.monitor.bounds.x + options_.area.x;
        const std::int32_t top = options_.monitor.bounds.y + options_.area.y;
        auto read = [&](std::uint32_t first, std::uint32_t count) -> Result<> {
            if (shm_.read_rows(root_, left, top, first, count)) return {};
            auto e = x11::take_error(d);
            return fail("XShmGetImage failed: {}", e.value_or("no reply"));
        };
        if (whole_ || !parts_) {
            whole_ = true;
            XDamageSubtract(d, damage_, None, None);
            return read(0, height);
        }
        XDamageSubtract(d, damage_, None, parts_);
        int count = 0;
        if (XRectangle* rects = XFixesFetchRegion(d, parts_, &count)) {
            for (int i = 0; i < count; ++i)
                add_changed({rects[i].x - left, rects[i].y - top, rects[i].width, rects[i].height}, width,
                            height);
            XFree(rects);
        }
        if (cursor_drawn_) changed_.push_back(*cursor_drawn_);
        // The rows to read, in bands; beyond a few, one band from the first row to the last.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> rows;
        for (const auto& r : changed_) rows.emplace_back(r.y, r.y + r.height);
        std::sort(rows.begin(), rows.end());
        std::vector<std::pair<std::uint32_t, std::uint32_t>> bands;
        for (const auto& band : rows) {
            if (!bands.empty() && band.first <= bands.back().second)
                bands.back().second = std::max(bands.back().second, band.second);
            else
                bands.push_back(band);
        }
        if (bands.size() > kMaxBands) bands = {{bands.front().first, bands.back().second}};
        for (const auto& [first, end] : bands) MB_TRY_VOID(read(first, end - first));
        return {};
    }

    // Keeps the part of `r` (relative to the image) inside the image.
    void add_changed(CaptureRect r, std::uint32_t width, std::uint32_t height) {
        if (const CaptureRect inside = clipped_to(r, {width, height}); inside.width != 0)
            changed_.push_back(inside);
    }

    // After a mode change the monitor may have a new size; frames then come at that size.
    Result<> follow_resize() {
        resized_ = false;
        whole_ = true;
        Display* d = display_.get();
        int count = 0;
        XRRMonitorInfo* mons = XRRGetMonitors(d, root_, True, &count);
        for (int i = 0; mons && i < count; ++i) {
            char* name = XGetAtomName(d, mons[i].name);
            const bool same = name && options_.monitor.name == name;
            if (name) XFree(name);
            if (!same) continue;
            const auto w = static_cast<std::uint32_t>(mons[i].width),
                       h = static_cast<std::uint32_t>(mons[i].height);
            const bool whole = options_.area.width == options_.monitor.bounds.width &&
                               options_.area.height == options_.monitor.bounds.height;
            options_.monitor.bounds = {mons[i].x, mons[i].y, w, h};
            if (whole && (w != options_.area.width || h != options_.area.height)) {
                options_.area = {0, 0, w, h};
                XRRFreeMonitors(mons);
                return shm_.create(d, w, h);
            }
        }
        if (mons) XRRFreeMonitors(mons);
        return {};
    }

    // Blends the cursor image (premultiplied ARGB) over the frame; where it went counts as
    // changed, and is read again for the next frame.
    void draw_cursor(XImage* img) {
        cursor_drawn_.reset();
        XFixesCursorImage* cur = XFixesGetCursorImage(display_.get());
        if (!cur) return;
        const int left = cur->x - cur->xhot - options_.monitor.bounds.x - options_.area.x;
        const int top = cur->y - cur->yhot - options_.monitor.bounds.y - options_.area.y;
        const std::size_t before = changed_.size();
        add_changed({left, top, cur->width, cur->height}, static_cast<std::uint32_t>(img->width),
                    static_cast<std::uint32_t>(img->height));
        if (changed_.size() > before) cursor_drawn_ = changed_.back();
        for (int cy = 0; cy < cur->height; ++cy) {
            const int y = top + cy;
            if (y < 0 || y >= img->height) continue;
            auto* row = reinterpret_cast<std::uint8_t*>(img->data) + std::size_t(y) * img->bytes_per_line;
            for (int cx = 0; cx < cur->width; ++cx) {
                const int x = left + cx;
                if (x < 0 || x >= img->width) continue;
                const auto argb = static_cast<std::uint32_t>(cur->pixels[cy * cur->width + cx]);
                const std::uint32_t a = argb >> 24;
                if (a == 0) continue;
                std::uint8_t* px = row + std::size_t(x) * 4;
                const std::uint32_t inv = 255 - a;
                px[0] = static_cast<std::uint8_t>((argb & 0xFF) + px[0] * inv / 255);
                px[1] = static_cast<std::uint8_t>(((argb >> 8) & 0xFF) + px[1] * inv / 255);
                px[2] = static_cast<std::uint8_t>(((argb >> 16) & 0xFF) + px[2] * inv / 255);
            }
        }
        XFree(cur);
    }

    FrameSourceOptions options_;
    x11::DisplayPtr display_;
    Window root_ = 0;
    Damage damage_ = 0;
    int damage_event_ = 0, fixes_event_ = 0, randr_event_ = 0;
    bool has_randr_ = false;
    ShmImage shm_;
    bool first_ = true, damaged_ = false, resized_ = false;
    int pointer_x_ = -1, pointer_y_ = -1;
    // The damaged parts fetched from the server; the image is read whole when there is none.
    XserverRegion parts_ = 0;
    bool whole_ = true;
    std::vector<CaptureRect> changed_;
    std::optional<CaptureRect> cursor_drawn_;
    // More bands of damaged rows than this are read as one.
    static constexpr std::size_t kMaxBands = 8;
};

class X11FrameSource final : public FrameSource {
  public:
    Result<std::unique_ptr<FrameGrabber>> open(const FrameSourceOptions& options) override {
        auto grabber = std::make_unique<X11Grabber>();
        // If opening fails, the local pointer destroys the half-opened grabber, so callers only
        // receive one that is ready for next_frame.
        MB_TRY_VOID(grabber->open(options));
        return std::unique_ptr<FrameGrabber>(std::move(grabber));
    }
};

class X11Input final : public Input {
  public:
    Result<PointerState> pointer() override {
        // Guards both the first opening of the connection and its use, so several threads may ask
        // for the pointer.
        std::lock_guard lock(mutex_);
        if (!display_) display_ = MB_TRY(x11::open_display());
        Window r, child;
        int rx, ry, wx, wy;
        unsigned int mask;
        if (!XQueryPointer(display_.get(), DefaultRootWindow(display_.get()), &r, &child, &rx, &ry, &wx, &wy,
                           &mask))
            return fail("the pointer is on another screen");
        // X numbers the buttons left 1, middle 2, right 3, so the order here is 1, 3, 2.
        return PointerState{rx, ry, (mask & Button1Mask) != 0, (mask & Button3Mask) != 0,
                            (mask & Button2Mask) != 0};
    }

  private:
    std::mutex mutex_;
    x11::DisplayPtr display_;
};

}  // namespace

std::unique_ptr<FrameSource> make_x11_frame_source() {
    return std::make_unique<X11FrameSource>();
}
std::unique_ptr<Input> make_x11_input() {
    return std::make_unique<X11Input>();
}

}  // namespace marbloft
