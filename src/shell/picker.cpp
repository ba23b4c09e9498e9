/*
 * Lets the user choose a window or an area of the desktop through one picker window that covers
 * every monitor. Both uses measure the desktop, stop an earlier session, send the page a still and
 * then show the window. For a window pick, a thread polls pointer, window stack and Escape and
 * reports through events; for an area, the page gets a list of rectangles to snap to and no thread
 * runs. The session lives in the shared state's slot and is taken out before it is stopped. A pick
 * or cancel ends the thread but leaves the window up until close_window_picker hides it.
 */
#include "shell/picker.hpp"

#include <algorithm>
#include <chrono>

#include "core/log.hpp"
#include "shell/desktop_still.hpp"
#include "shell/overlay.hpp"

namespace marbloft {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(30);
// Both sides must reach this size for a window to be picked or snapped to.
constexpr std::int32_t kMinPickable = 40;
// Stricter than the picking limit: a 60 x 60 window can be picked but is not listed.
constexpr std::int32_t kMinListed = 80;

// The range from tab to carriage return also takes in line feed, vertical tab and form feed.
bool is_space(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// True when the text holds something besides white space (ASCII white space, no-break space,
// the Unicode spaces U+2000..U+200A, U+2028/2029, U+202F, U+205F, U+3000, U+1680, U+0085).
bool has_visible_text(const std::string& s) {
    // Skips one white space character per round, by its length in UTF-8, and stops at the first
    // thing that is not one. An empty string never enters the loop and has no visible text.
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (is_space(c)) {
            ++i;
            continue;
        }
        // Compares with what is left of the string, so a sequence cut off at the end simply does
        // not match.
        auto starts = [&](std::string_view seq) { return std::string_view(s).substr(i).starts_with(seq); };
        if (starts("\xC2\x85") || starts("\xC2\xA0")) {
            i += 2;
            continue;
        }
        if (starts("\xE1\x9A\x80") || starts("\xE2\x80\xA8") || starts("\xE2\x80\xA9") ||
            starts("\xE2\x80\xAF") || starts("\xE2\x81\x9F") || starts("\xE3\x80\x80")) {
            i += 3;
            continue;
        }
        if (starts("\xE2\x80") && i + 2 < s.size()) {
            unsigned char c3 = static_cast<unsigned char>(s[i + 2]);
            // The run U+2000..U+200A differs only in its third byte, 0x80 to 0x8A. Other
            // characters with the same first two bytes count as visible text.
            if (c3 >= 0x80 && c3 <= 0x8A) {
                i += 3;
                continue;
            }
        }
        return true;
    }
    return false;
}

// The result always holds a value, which is why pickable_windows may dereference it unchecked.
std::optional<PickedRect> as_picked(const WindowRect& r) {
    return PickedRect{r.left, r.top, r.width(), r.height()};
}

// Shown, not one of ours, not a helper, measurable and large enough to be picked.
bool pickable(const TopLevel& w, const std::vector<std::uint64_t>& excluded) {
    if (std::ranges::find(excluded, w.handle) != excluded.end()) return false;
    // Windows without bounds are turned away here; the size test below and the callers dereference
    // the bounds on the strength of that.
    if (!w.visible || w.minimized || w.helper_kind || !w.bounds) return false;
    return w.bounds->width() >= kMinPickable && w.bounds->height() >= kMinPickable;
}

// The rectangle around every monitor.
Result<WindowRect> desktop_bounds(App& app) {
    auto found = MB_TRY(displays_of(app.platform))->monitors();
    WindowRect desktop{};
    if (found && !found->empty()) {
        // Starts inside out so that the first monitor replaces all four edges. With 1920 x 1080 at
        // (0, 0) and 1280 x 1024 at (-1280, 0) the result runs from (-1280, 0) to (1920, 1080),
        // which is 3200 x 1080.
        desktop = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
        for (const auto& m : *found) {
            desktop.left = std::min(desktop.left, m.bounds.x);
            desktop.top = std::min(desktop.top, m.bounds.y);
            desktop.right =
                std::max<std::int32_t>(desktop.right, m.bounds.x + static_cast<std::int32_t>(m.bounds.width));
            desktop.bottom = std::max<std::int32_t>(desktop.bottom,
                                                    m.bounds.y + static_cast<std::int32_t>(m.bounds.height));
        }
    }
    // Also catches the case where no monitor could be read and the rectangle was never filled.
    if (desktop.width() <= 0 || desktop.height() <= 0) return fail("could not get virtual desktop bounds");
    return desktop;
}

std::vector<std::uint64_t> own_windows(App& app) {
    std::vector<std::uint64_t> excluded;
    // The picker has to be in this list: it covers the whole desktop, so it would otherwise be the
    // topmost hit at every point. Labels without a native handle are left out.
    for (const char* label : {"main", kOverlayLabel, kPickerLabel})
        if (auto h = app.platform.windows->native_handle(label)) excluded.push_back(*h);
    return excluded;
}

// Tells the picker page what it shows next: the use ("window" or "area"), the desktop's
// rectangle and a still of it taken now, before the picker covers it (null when the desktop
// cannot be read: the page then dims what is underneath).
void announce_picker(App& app, const char* mode, const WindowRect& desktop, Json extra) {
    const CaptureRect area{desktop.left, desktop.top, static_cast<std::uint32_t>(desktop.width()),
                           static_cast<std::uint32_t>(desktop.height())};
    Json still = nullptr;
    if (auto path = save_desktop_still(app, area))
        still = path->string();
    else
        log::app()->debug("no desktop still under the picker: {}", path.error().to_string());
    Json payload{{"mode", mode},     {"still", still},           {"x", desktop.left},
                 {"y", desktop.top}, {"width", desktop.width()}, {"height", desktop.height()}};
    // Copied last, so an extra entry replaces a standard one of the same name.
    for (auto& [key, value] : extra.items()) payload[key] = value;
    app.events.emit("picker-open", payload);
}

// Covers the desktop with the picker window and shows it.
Result<> cover_desktop(App& app, const WindowRect& desktop) {
    WindowShell& windows = *app.platform.windows;
    if (!windows.exists(kPickerLabel)) return fail("picker window not found");
    // Position and size are set before the window is shown, so it appears already covering the
    // desktop. A failure in either leaves it unshown.
    MB_TRY_VOID(context(windows.move(kPickerLabel, desktop.left, desktop.top), "setting picker position"));
    MB_TRY_VOID(
        context(windows.resize(kPickerLabel, desktop.width(), desktop.height()), "setting picker size"));
    // Clears the highlight of an earlier pick before the page becomes visible.
    app.events.emit("picker-hover", nullptr);
    (void)windows.set_ignore_cursor(kPickerLabel, false);
    (void)windows.set_always_on_top(kPickerLabel, true);
    MB_TRY_VOID(context(windows.show(kPickerLabel), "showing picker"));
    if (auto r = windows.outer_rect(kPickerLabel))
        log::app()->debug("picker window: rect=({},{},{},{})", r->left, r->top, r->right, r->bottom);
    return {};
}

// The session is held by reference only. It stays valid because stop, which the destructor also
// calls, waits for this thread.
void run_picker(App& app, PickerSession& session, std::vector<std::uint64_t> excluded) {
    std::optional<PickedRect> last;
    bool button_was_down = true, escape_was_down = true;  // a held button or key must be released first
    while (session.running.load()) {
        auto pointer = app.platform.input->pointer();
        // A failed reading skips the round and keeps the remembered button and key states, so a
        // press is still judged against the last good reading.
        if (!pointer) {
            std::this_thread::sleep_for(kPollInterval);
            continue;
        }
        std::optional<PickedRect> hover;
        if (auto windows = app.platform.top_level->top_first())
            hover = window_under(*windows, excluded, pointer->x, pointer->y);
        // Sent only when the rectangle changes, not at every poll. A null tells the page that no
        // window is under the pointer, which is also the result when the window list cannot be
        // read.
        if (hover != last)
            app.events.emit("picker-hover", hover ? picked_rect_to_json(*hover) : Json(nullptr));
        last = hover;

        const bool button = pointer->left;
        // A pick needs a fresh press over a window. The click that opened the picker may still be
        // held in the first round and is ignored until a round sees the button up; dragging a held
        // button onto a window does not pick it either.
        if (hover && button && !button_was_down) {
            app.events.emit("picker-pick", picked_rect_to_json(*hover));
            return;
        }
        auto escape = app.platform.keyboard->escape_down();
        // A keyboard that cannot be read counts as Escape not pressed.
        const bool esc = escape && *escape;
        if (esc && !escape_was_down) {
            app.events.emit("picker-cancel");
            return;
        }
        button_was_down = button;
        escape_was_down = esc;
        std::this_thread::sleep_for(kPollInterval);
    }
}

}  // namespace

void PickerSession::stop() {
    running.store(false);
    // A thread cannot join itself, so a call from the picker's own thread only clears the flag.
    // After a completed join the thread is no longer joinable, and another call does nothing.
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
}

PickerSession::~PickerSession() {
    // Destroying a std::thread that is still joinable would terminate the program.
    stop();
}

std::optional<PickedRect> window_under(const std::vector<TopLevel>& windows,
                                       const std::vector<std::uint64_t>& excluded, std::int32_t x,
                                       std::int32_t y) {
    for (const auto& w : windows) {
        if (!pickable(w, excluded)) continue;
        const WindowRect& b = *w.bounds;
        // Right and bottom edges are outside: a window from 100 to 300 holds x = 100 to 299, so of
        // two windows side by side only one holds the shared edge. The first match wins, so the
        // input must be topmost first.
        if (b.left <= x && x < b.right && b.top <= y && y < b.bottom) return as_picked(b);
    }
    return std::nullopt;
}

std::vector<PickedRect> pickable_windows(const std::vector<TopLevel>& windows,
                                         const std::vector<std::uint64_t>& excluded) {
    std::vector<PickedRect> out;
    for (const auto& w : windows)
        if (pickable(w, excluded)) out.push_back(*as_picked(*w.bounds));
    return out;
}

std::vector<ListedWindow> listable_windows(const std::vector<TopLevel>& windows) {
    std::vector<ListedWindow> out;
    for (const auto& w : windows) {
        // Unlike pickable, this takes no exclusion list and does not look at helper_kind.
        if (!w.visible || w.minimized || !w.bounds) continue;
        if (w.bounds->width() < kMinListed || w.bounds->height() < kMinListed) continue;
        if (!has_visible_text(w.title)) continue;
        out.push_back({w.title, w.bounds->left, w.bounds->top, w.bounds->width(), w.bounds->height()});
    }
    return out;
}

// The one form in which the hover and pick events and the snap list carry a rectangle.
Json picked_rect_to_json(const PickedRect& r) {
    return Json{{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}};
}

Result<> open_window_picker(App& app) {
    // Checked here because run_picker uses all three services without testing them.
    if (!app.platform.input || !app.platform.top_level || !app.platform.keyboard)
        return fail("this desktop does not let programs pick other windows");
    // Measured before the earlier session is stopped, so a failure here leaves that session
    // running.
    const WindowRect desktop = MB_TRY(desktop_bounds(app));

    // Stopped outside the slot's lock: stopping joins the picker's thread.
    if (auto previous = app.state.picker_session.exchange(nullptr)) previous->stop();

    std::vector<std::uint64_t> excluded = own_windows(app);
    if (!app.platform.windows->exists(kPickerLabel)) return fail("picker window not found");
    (void)app.platform.windows->set_accepts_focus(kPickerLabel, false);
    announce_picker(app, "window", desktop, Json::object());
    MB_TRY_VOID(cover_desktop(app, desktop));

    auto session = std::make_shared<PickerSession>();
    // The thread gets a plain pointer, since a shared one would let it keep its own session alive.
    // The slot filled below holds the owner, and the exclusion list is copied so it outlives this
    // call.
    session->thread = std::thread([&app, s = session.get(), excluded] { run_picker(app, *s, excluded); });
    app.state.picker_session.set(session);
    return {};
}

Result<> open_area_selection(App& app) {
    if (!app.platform.windows->places_windows())
        return fail("this desktop does not let programs place a selection over the screen");
    // The selection would cover the screen that is being recorded.
    if (app.state.session.get()) return fail("a recording is running");
    const WindowRect desktop = MB_TRY(desktop_bounds(app));
    if (auto previous = app.state.picker_session.exchange(nullptr)) previous->stop();
    if (!app.platform.windows->exists(kPickerLabel)) return fail("picker window not found");

    // The windows the selection snaps to, as they are stacked now.
    Json snap = Json::array();
    // Snapping is optional: without the service, or if the list cannot be read, the page gets an
    // empty array and the selection still opens.
    if (app.platform.top_level) {
        if (auto listed = app.platform.top_level->top_first())
            for (const auto& r : pickable_windows(*listed, own_windows(app)))
                snap.push_back(picked_rect_to_json(r));
    }
    announce_picker(app, "area", desktop, Json{{"windows", snap}});
    WindowShell& windows = *app.platform.windows;
    // The page takes the arrow keys, Enter and Escape itself.
    (void)windows.set_accepts_focus(kPickerLabel, true);
    MB_TRY_VOID(cover_desktop(app, desktop));
    (void)windows.focus(kPickerLabel);
    return {};
}

Result<> close_window_picker(App& app) {
    // Emptying the slot first means that a second close finds no session to stop.
    if (auto previous = app.state.picker_session.exchange(nullptr)) previous->stop();
    if (app.platform.windows->exists(kPickerLabel)) {
        (void)app.platform.windows->hide(kPickerLabel);
        (void)app.platform.windows->set_accepts_focus(kPickerLabel, false);
    }
    // Both events go out even if no picker was open, so the page ends in the closed state without
    // a highlight either way.
    app.events.emit("picker-closed");
    app.events.emit("picker-hover", nullptr);
    return {};
}

Result<std::vector<ListedWindow>> list_windows(App& app) {
    if (!app.platform.top_level) return std::vector<ListedWindow>{};  // the desktop does not tell
    auto windows = app.platform.top_level->top_first();
    // An unreadable window list gives an empty result, not an error, just as a missing service
    // does.
    if (!windows) return std::vector<ListedWindow>{};
    return listable_windows(*windows);
}

}  // namespace marbloft
