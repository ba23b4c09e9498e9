/*
 * Shows, sizes and shapes the capture frame window, and hides the main window on request. Commands
 * reach the windows through WindowShell, and the frame geometry functions convert between capture
 * regions and window rectangles. Showing the frame sets a flag that wakes the passthrough thread,
 * which polls the pointer, switches click-through and reshapes the window when the corner handles
 * should come or go. The session and the armed flag in app.state decide whether handles are drawn,
 * and the stored aspect ratio steers resizing. Arming has to finish before the first frame is
 * captured, because it waits for the handles to leave the screen.
 */
#include "shell/overlay.hpp"

#include <chrono>
#include <cmath>

#include "core/log.hpp"
#include "shell/frame_geometry.hpp"

namespace marbloft {

namespace {

Result<> require_overlay(App& app) {
    if (!app.platform.windows->exists(kOverlayLabel)) return fail("overlay window not found");
    return {};
}

// The flag changes under the mutex the passthrough thread waits with, so a change cannot slip
// between its test and its sleep. One notification is enough for that single waiter.
void set_visible_flag(App& app, bool visible) {
    auto& v = app.state.overlay_visible;
    {
        std::lock_guard lock(v.mutex);
        v.visible = visible;
    }
    v.changed.notify_one();
}

// At 60 Hz a frame lasts about 17 ms, so 40 ms spans two of them.
constexpr auto kCompositorFrame = std::chrono::milliseconds(40);

bool recording(App& app) {
    return app.state.session.get() != nullptr;
}

// The corner handles are drawn only while idle and not about to record.
bool handles_wanted(App& app) {
    return !recording(app) && !app.state.overlay_armed.load();
}

Result<std::vector<Monitor>> monitors(App& app) {
    return MB_TRY(displays_of(app.platform))->monitors();
}

// Frames larger than any screen, or placed far beyond any desktop, would overflow the window
// geometry (positions plus sizes in 32 bits).
constexpr std::uint32_t kMaxFrameSide = 32768;
// 1 << 20 is 1048576; with the largest side added the far edge is 1081344, well inside 32 bits.
constexpr std::int32_t kMaxFrameOffset = 1 << 20;

Result<> check_frame_size(std::uint32_t w, std::uint32_t h) {
    if (w == 0 || h == 0 || w > kMaxFrameSide || h > kMaxFrameSide)
        return fail("the capture frame must be 1 to {} pixels wide and high", kMaxFrameSide);
    return {};
}

// The frame window around the region, on the scale of the monitor the region is on.
Result<> place_frame(App& app, std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
    MB_TRY_VOID(check_frame_size(w, h));
    // Negative positions are valid, since a monitor left of or above the primary one has them: x =
    // -1920 passes.
    if (x < -kMaxFrameOffset || x > kMaxFrameOffset || y < -kMaxFrameOffset || y > kMaxFrameOffset)
        return fail("the capture frame must stay on the desktop");
    MB_TRY_VOID(require_overlay(app));
    auto found = monitors(app);
    // An unreadable monitor list does not stop the placement; the frame is then measured at scale
    // 1.
    const double scale = found ? frame::scale_for_region(*found, x, y, w, h) : 1.0;
    const WindowRect target = frame::frame_around(x, y, w, h, scale);
    WindowShell& windows = *app.platform.windows;
    // The handle itself is dropped. The call is made for its error, which ends the command before
    // anything moves.
    MB_TRY_VOID(context(windows.native_handle(kOverlayLabel), "hwnd"));
    MB_TRY_VOID(context(windows.set_outer_rect(kOverlayLabel, target), "SetWindowPos"));
    return {};
}

// The frame's shape for its current size and recording state.
void apply_shape(App& app, bool with_handles) {
    WindowShell& windows = *app.platform.windows;
    auto rect = windows.outer_rect(kOverlayLabel);
    auto scale = windows.scale_factor(kOverlayLabel);
    // Without a size or scale no shape can be computed, so the window keeps the one it has.
    if (!rect || !scale) return;
    auto parts = frame::visible_parts(rect->width(), rect->height(), *scale, with_handles);
    if (auto r = windows.set_shape(kOverlayLabel, parts); !r)
        log::app()->debug("could not shape the capture frame: {}", r.error().to_string());
}

}  // namespace

Result<> show_overlay(App& app) {
    MB_TRY_VOID(require_overlay(app));
    WindowShell& windows = *app.platform.windows;
    // Where the system cannot keep the frame out of captures (X11), its shape leaves the region
    // uncovered instead.
    if (auto excluded = windows.page_operation(kOverlayLabel, "exclude_from_capture", Json(nullptr));
        !excluded)
        log::app()->debug("the capture frame may appear in recordings: {}", excluded.error().to_string());
    // The thread may wake before the window is shown; it asks is_visible itself and touches
    // nothing until that is true.
    set_visible_flag(app, true);
    // A frame whose centre lies on no monitor, as after a display was unplugged, is moved while
    // still hidden, so that it appears where the user can reach it. Failing to measure or move it
    // does not keep it from being shown.
    if (auto rect = windows.outer_rect(kOverlayLabel)) {
        if (auto found = monitors(app)) {
            if (auto to = frame::rescue_position(*rect, *found))
                (void)windows.move(kOverlayLabel, to->first, to->second);
        }
    }
    MB_TRY_VOID(context(windows.show(kOverlayLabel), "showing overlay"));
    MB_TRY_VOID(context(windows.focus(kOverlayLabel), "setting focus"));
    return {};
}

Result<> hide_overlay(App& app) {
    MB_TRY_VOID(require_overlay(app));
    // Clearing the flag sends the passthrough thread back to its wait after the current round, so
    // it stops polling a hidden frame.
    set_visible_flag(app, false);
    MB_TRY_VOID(context(app.platform.windows->hide(kOverlayLabel), "hiding overlay"));
    return {};
}

Result<CaptureRect> get_overlay_rect(App& app) {
    MB_TRY_VOID(require_overlay(app));
    WindowShell& windows = *app.platform.windows;
    const double scale = MB_TRY(context(windows.scale_factor(kOverlayLabel), "getting scale factor"));
    MB_TRY_VOID(context(windows.native_handle(kOverlayLabel), "hwnd"));
    auto rect = windows.outer_rect(kOverlayLabel);
    if (!rect) return fail("could not measure capture frame");
    return frame::region_of(*rect, scale);
}

Result<> set_overlay_size(App& app, std::uint32_t width, std::uint32_t height) {
    MB_TRY_VOID(check_frame_size(width, height));
    MB_TRY_VOID(require_overlay(app));
    const auto aspect = app.state.overlay_aspect.get();  // not held while the window resizes
    // A stored ratio overrides the height passed in. With 16:9 and a width of 1600, h is 900 and
    // the window becomes 1608 x 952 logical units: 8 is twice kBorder, and 52 is kToolbarBand plus
    // twice kBorder.
    const double h = aspect ? width / *aspect : static_cast<double>(height);
    return context(app.platform.windows->resize_logical(kOverlayLabel, width + 8.0, h + 52.0),
                   "setting overlay size");
}

Result<> set_overlay_to_window(App& app, std::int32_t x, std::int32_t y, std::uint32_t width,
                               std::uint32_t height) {
    return place_frame(app, x, y, width, height);
}

// Records the ratio without resizing anything; set_overlay_size and enforce_overlay_aspect read it
// later. An empty value lifts the constraint, and NaN or infinity is refused before the range is
// tested.
Result<> set_overlay_aspect(App& app, std::optional<double> ratio) {
    if (ratio && !(std::isfinite(*ratio) && *ratio >= 0.1 && *ratio <= 10.0))
        return fail("invalid capture aspect ratio");
    app.state.overlay_aspect.set(ratio);
    return {};
}

std::optional<double> get_overlay_aspect(App& app) {
    auto ratio = app.state.overlay_aspect.get();
    if (ratio && !std::isfinite(*ratio)) return std::nullopt;
    return ratio;
}

// Keeps the region's corner and width and corrects the height alone. It does nothing during a
// recording, so the recorded region does not change size midway.
Result<> enforce_overlay_aspect(App& app) {
    if (recording(app)) return {};
    auto ratio = app.state.overlay_aspect.get();
    if (!ratio) return {};
    const CaptureRect r = MB_TRY(get_overlay_rect(app));
    const std::uint32_t h = frame::even(frame::scaled(r.width / *ratio, 1.0));
    // Rounding and the even height can shift the result slightly, so differences of up to 2 pixels
    // are left alone. For 1280 wide at 16:9 the target is 720: a height of 722 stays, 725 is
    // corrected.
    if (std::llabs(std::int64_t{h} - r.height) < 3) return {};
    return place_frame(app, r.x, r.y, r.width, h);
}

void install_overlay_chrome(App& app) {
    WindowShell& windows = *app.platform.windows;
    if (!windows.exists(kOverlayLabel)) return;
    if (auto stripped = windows.strip_native_frame(kOverlayLabel); !stripped)
        log::overlay_chrome()->warn("could not configure the capture frame's native styles: {}",
                                    stripped.error().to_string());
    // The callback holds a reference to app, so app must outlive the window's notifications. It
    // asks handles_wanted at each change, so resizing while armed does not bring the handles back.
    windows.on_geometry_changed(kOverlayLabel, [&app] { apply_shape(app, handles_wanted(app)); });
    apply_shape(app, true);
}

namespace {

// What the screen shows in each of `parts` (window-relative) of the frame at `window`.
std::vector<std::string> read_parts(App& app, const WindowRect& window,
                                    const std::vector<WindowRect>& parts) {
    std::vector<std::string> pixels;
    if (!app.platform.displays) return pixels;
    for (const auto& p : parts) {
        auto still = app.platform.displays->grab_still({window.left + p.left, window.top + p.top,
                                                        static_cast<std::uint32_t>(p.width()),
                                                        static_cast<std::uint32_t>(p.height())});
        // A failed grab leaves an empty string, keeping each entry at the index of its part.
        pixels.push_back(still ? std::move(still->bgra) : std::string());
    }
    return pixels;
}

// Longest wait for the windows under the handles to repaint before recording starts anyway.
constexpr auto kHandlesGoneWait = std::chrono::milliseconds(400);

}  // namespace

void arm_overlay_for_recording(App& app, bool armed) {
    // Stored before the shape changes, so that the passthrough thread and the geometry callback do
    // not draw the handles again. Disarming ends here: the thread restores them in a later round,
    // once no session exists either.
    app.state.overlay_armed.store(armed);
    WindowShell& windows = *app.platform.windows;
    if (!armed || !windows.exists(kOverlayLabel)) return;
    auto visible = windows.is_visible(kOverlayLabel);
    if (!visible || !*visible) return;
    auto rect = windows.outer_rect(kOverlayLabel);
    auto scale = windows.scale_factor(kOverlayLabel);
    if (!rect || !scale) return;
    // The screen under the handles changes only when the windows below (or a window manager's
    // frame, or a compositor) have repainted it, some time after the shape changed: the handles
    // are gone when every square shows something else than before.
    const auto squares = frame::handles_over_region(rect->width(), rect->height(), *scale);
    // Must be read before the shape changes, as it is the picture with the handles still on
    // screen.
    const auto before = read_parts(app, *rect, squares);
    apply_shape(app, false);
    const auto deadline = std::chrono::steady_clock::now() + kHandlesGoneWait;
    for (;;) {
        const auto now = read_parts(app, *rect, squares);
        bool gone = true;
        // An unreadable square counts as gone, and with no display service there are no entries,
        // so the loop ends on its first pass. A background that looks just like the handles never
        // differs and runs into the deadline.
        for (std::size_t i = 0; i < now.size(); ++i) gone &= now[i].empty() || now[i] != before[i];
        if (gone || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A compositor shows the new shape with its next frame.
    std::this_thread::sleep_for(kCompositorFrame);
}

namespace {
constexpr const char* kMainLabel = "main";
// Long enough for the windows underneath to repaint what the main window covered.
constexpr auto kRepaintAfterHide = std::chrono::milliseconds(150);
}  // namespace

Result<> conceal_main_window(App& app) {
    WindowShell& windows = *app.platform.windows;
    if (!windows.exists(kMainLabel)) return {};
    auto visible = windows.is_visible(kMainLabel);
    if (!visible || !*visible) return {};
    MB_TRY_VOID(context(windows.hide(kMainLabel), "hiding the main window"));
    // Set only after the hide succeeded, so a window the user had already hidden is not brought up
    // by restore_main_window.
    app.state.main_concealed.store(true);
    std::this_thread::sleep_for(kRepaintAfterHide);
    return {};
}

void restore_main_window(App& app) {
    // The exchange reads and clears the flag in one step, so a second call finds false and does
    // nothing.
    if (!app.state.main_concealed.exchange(false)) return;
    WindowShell& windows = *app.platform.windows;
    if (auto r = windows.show(kMainLabel); !r)
        log::app()->warn("could not show the main window again: {}", r.error().to_string());
    (void)windows.focus(kMainLabel);
}

// The thread refers to app, which must stay alive until the thread is joined.
std::thread start_overlay_passthrough(App& app) {
    return std::thread([&app] {
        std::optional<bool> last_ignore;   // last applied passthrough state
        std::optional<bool> last_handles;  // whether the applied shape holds the corner handles
        AppState& s = app.state;
        while (!s.shutdown->load()) {
            {
                std::unique_lock lock(s.overlay_visible.mutex);
                // Shutdown is part of the condition so that the thread can also end while the
                // frame is hidden. The lock is released before the polling below, leaving
                // set_visible_flag free to run.
                s.overlay_visible.changed.wait(
                    lock, [&] { return s.overlay_visible.visible || s.shutdown->load(); });
            }
            if (s.shutdown->load()) break;
            WindowShell& windows = *app.platform.windows;
            // Stays empty when the frame is hidden or the pointer, rectangle or scale cannot be
            // read; passthrough is then left as it is.
            std::optional<bool> ignore;
            auto visible = windows.is_visible(kOverlayLabel);
            if (visible && *visible) {
                const bool rec = recording(app);
                const bool handles = handles_wanted(app);
                auto pointer = app.platform.input ? app.platform.input->pointer() : fail("no pointer");
                auto rect = windows.outer_rect(kOverlayLabel);
                auto scale = windows.scale_factor(kOverlayLabel);
                if (pointer && rect && scale)
                    ignore = !frame::is_interactive(*rect, *scale, pointer->x, pointer->y, rec);
                // An empty optional differs from both true and false, so the first visible round
                // applies a shape.
                if (last_handles != handles) {
                    apply_shape(app, handles);
                    last_handles = handles;
                }
            }
            if (ignore && ignore != last_ignore) (void)windows.set_ignore_cursor(kOverlayLabel, *ignore);
            // An unknown state is remembered too, so the next known one is applied again even if
            // it equals the one before the gap.
            last_ignore = ignore;
            std::this_thread::sleep_for(std::chrono::milliseconds(80));
        }
    });
}

}  // namespace marbloft
