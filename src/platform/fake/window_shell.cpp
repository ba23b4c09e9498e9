/*
 * Keeps windows as records in a map keyed by label and carries out each request by editing the
 * record. Most setters go through change(), which takes the lock, finds the window and fails if
 * the label is unknown. run() blocks its thread until quit() is called from elsewhere. Messages
 * from a page are passed straight to the message handler on the caller's thread.
 */
#include "platform/fake/window_shell.hpp"

#include <cmath>

namespace marbloft {

namespace {

Error missing(const std::string& label) {
    return Error(fmt::format("no window labelled {}", label));
}

}  // namespace

void HeadlessWindowShell::run() {
    std::unique_lock lock(mutex_);
    // The predicate covers spurious wakeups and a quit() that came before run(), which then
    // returns at once.
    quit_cv_.wait(lock, [&] { return quit_; });
    // Clears the request so that a later run() blocks again.
    quit_ = false;
}

void HeadlessWindowShell::quit() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    quit_cv_.notify_all();
}

// The callback is dropped: no window here is ever closed by a user, so there is nothing to ask.
void HeadlessWindowShell::on_close_requested(const std::string&, std::function<bool()>) {}

void HeadlessWindowShell::set_message_handler(MessageHandler handler) {
    std::lock_guard lock(mutex_);
    messages_ = std::move(handler);
}

void HeadlessWindowShell::set_request_handler(RequestHandler handler) {
    std::lock_guard lock(mutex_);
    requests_ = std::move(handler);
}

Result<> HeadlessWindowShell::create(const WindowDefinition& d) {
    std::lock_guard lock(mutex_);
    // The label is the window's identity, so a duplicate is refused and the existing record stays
    // untouched.
    if (windows_.contains(d.label)) return fail("a window labelled {} already exists", d.label);
    Window w;
    w.definition = d;
    // The definition's size is logical and the record's is in pixels: a width of 800 at scale 1.25
    // becomes 1000. A later set_scale() leaves this rectangle as it is.
    w.rect = {0, 0, static_cast<std::int32_t>(std::lround(d.width * scale_)),
              static_cast<std::int32_t>(std::lround(d.height * scale_))};
    w.visible = d.visible;
    w.on_top = d.always_on_top;
    windows_.emplace(d.label, std::move(w));
    return {};
}

bool HeadlessWindowShell::exists(const std::string& label) {
    std::lock_guard lock(mutex_);
    return windows_.contains(label);
}

Result<std::uint64_t> HeadlessWindowShell::native_handle(const std::string& label) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return fail(missing(label));
    // The handle is the window's position in label order, counted from 1 so that it is never 0.
    // With windows "a" and "b", "b" gets 2.
    return static_cast<std::uint64_t>(std::distance(windows_.begin(), it) + 1);
}

Result<> HeadlessWindowShell::set_icon_png(const std::string& label, const std::string&) {
    // The empty edit still checks that the window exists, so an unknown label fails here as in the
    // other setters.
    return change(label, [](Window&) {});
}

Result<double> HeadlessWindowShell::scale_factor(const std::string& label) {
    std::lock_guard lock(mutex_);
    if (!windows_.contains(label)) return fail(missing(label));
    return scale_;
}

Result<WindowRect> HeadlessWindowShell::outer_rect(const std::string& label) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return fail(missing(label));
    return it->second.rect;
}

// Runs `fn` on the window's record with the lock held, so `fn` must not call back into the shell,
// which would lock the same mutex again. For an unknown label `fn` is not run.
template <typename Fn>
Result<> HeadlessWindowShell::change(const std::string& label, Fn&& fn) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return fail(missing(label));
    fn(it->second);
    return {};
}

Result<> HeadlessWindowShell::move(const std::string& label, std::int32_t x, std::int32_t y) {
    // The rectangle stores edges, so right and bottom must move along to keep the size: an 800x600
    // window moved to (100, 50) ends at (900, 650). The new value is built completely before it
    // replaces the old one.
    return change(label, [&](Window& w) { w.rect = {x, y, x + w.rect.width(), y + w.rect.height()}; });
}

Result<> HeadlessWindowShell::resize(const std::string& label, std::int32_t width, std::int32_t height) {
    return change(label, [&](Window& w) {
        // The top left corner stays in place; only the right and bottom edges move.
        w.rect = {w.rect.left, w.rect.top, w.rect.left + width, w.rect.top + height};
    });
}

Result<> HeadlessWindowShell::set_outer_rect(const std::string& label, const WindowRect& rect) {
    return change(label, [&](Window& w) { w.rect = rect; });
}

Result<> HeadlessWindowShell::resize_logical(const std::string& label, double width, double height) {
    double s = scale_;
    return change(label, [&](Window& w) {
        // Rounds to whole pixels: a logical width of 400 at scale 1.5 puts the right edge 600
        // pixels from the left.
        w.rect.right = w.rect.left + static_cast<std::int32_t>(std::lround(width * s));
        w.rect.bottom = w.rect.top + static_cast<std::int32_t>(std::lround(height * s));
    });
}

Result<> HeadlessWindowShell::show(const std::string& label) {
    return change(label, [](Window& w) { w.visible = true; });
}

Result<> HeadlessWindowShell::hide(const std::string& label) {
    return change(label, [](Window& w) {
        w.visible = false;
        // A hidden window cannot keep the focus, and show() does not give it back.
        w.focused = false;
    });
}

Result<> HeadlessWindowShell::focus(const std::string& label) {
    return change(label, [](Window& w) { w.focused = true; });
}

Result<bool> HeadlessWindowShell::is_visible(const std::string& label) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return fail(missing(label));
    return it->second.visible;
}

Result<> HeadlessWindowShell::set_always_on_top(const std::string& label, bool on_top) {
    return change(label, [&](Window& w) { w.on_top = on_top; });
}

Result<> HeadlessWindowShell::set_ignore_cursor(const std::string& label, bool ignore) {
    return change(label, [&](Window& w) { w.ignore_cursor = ignore; });
}

Result<> HeadlessWindowShell::set_shape(const std::string& label, const std::vector<WindowRect>& parts) {
    return change(label, [&](Window& w) { w.shape = parts; });
}

// The callback is dropped, so move() and the resize methods change the record without notifying
// anyone.
void HeadlessWindowShell::on_geometry_changed(const std::string&, std::function<void()>) {}

void HeadlessWindowShell::run_script(const std::string& label, const std::string& script) {
    (void)change(label, [&](Window& w) { w.scripts.push_back(script); });
}

Result<Json> HeadlessWindowShell::page_operation(const std::string& label, const std::string& op,
                                                 const Json&) {
    std::lock_guard lock(mutex_);
    if (!windows_.contains(label)) return fail(missing(label));
    // The one operation with a real answer. Any other name yields null for an existing window, and
    // neither the name nor the arguments are recorded.
    if (op == "scale_factor") return Json(scale_);
    return Json(nullptr);
}

void HeadlessWindowShell::set_scale(double scale) {
    std::lock_guard lock(mutex_);
    scale_ = scale;
}

std::optional<HeadlessWindowShell::Window> HeadlessWindowShell::window(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    return it->second;
}

void HeadlessWindowShell::post_from_page(const std::string& label, const std::string& message) {
    MessageHandler handler;
    {
        std::lock_guard lock(mutex_);
        // Copied so that the handler runs without the lock and may call back into the shell. The
        // label is not checked against the windows, and without a handler the message is lost.
        handler = messages_;
    }
    if (handler) handler(label, message);
}

}  // namespace marbloft
