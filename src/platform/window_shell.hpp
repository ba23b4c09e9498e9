// The program's own windows: each hosts one page and is found by its label ("main",
// "overlay", "picker"). Geometry is in physical pixels of the virtual desktop unless a name says
// logical. Every operation may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/events.hpp"

namespace marbloft {

// Edges of a rectangle; right and bottom are exclusive.
struct WindowRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    std::int32_t width() const { return right - left; }
    std::int32_t height() const { return bottom - top; }
    friend bool operator==(const WindowRect&, const WindowRect&) = default;
};

// How a window is built; sizes are logical pixels.
struct WindowDefinition {
    std::string label;
    std::string page;  // "index.html"
    std::string title;
    int width = 0;
    int height = 0;
    std::optional<std::pair<int, int>> min_size;
    bool visible = true;
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool focus = true;
    bool shadow = true;
    // The colour (0xRRGGBB) an opaque window shows before its page paints, so the first frame
    // matches the page's theme.
    std::optional<std::uint32_t> background;
};

// A page asset or a local file, ready to be sent.
struct ServedFile {
    std::string body;
    std::string content_type;
};

class WindowShell {
  public:
    // A message a page posted: its window's label and the message text (JSON).
    using MessageHandler = std::function<void(const std::string& label, const std::string& message)>;
    // Answers a request of a page for `path` on the page scheme (files = false) or the local-file
    // scheme (files = true).
    using RequestHandler = std::function<Result<ServedFile>(bool files, const std::string& path)>;

    virtual ~WindowShell() = default;

    // Runs the shell's event loop on the calling thread until quit() (which any thread may call).
    virtual void run() = 0;
    virtual void quit() = 0;
    // Asked when the user or the page closes the window; returning false keeps it open. Windows
    // without a handler are hidden instead of closed, so they can be found again by label.
    virtual void on_close_requested(const std::string& label, std::function<bool()> may_close) = 0;

    // Set before windows are created.
    virtual void set_message_handler(MessageHandler handler) = 0;
    virtual void set_request_handler(RequestHandler handler) = 0;

    virtual Result<> create(const WindowDefinition& definition) = 0;
    virtual bool exists(const std::string& label) = 0;
    // The system's handle of the window (an X window id on X11).
    virtual Result<std::uint64_t> native_handle(const std::string& label) = 0;
    virtual Result<> set_icon_png(const std::string& label, const std::string& png) = 0;

    // Device pixels per logical pixel where the window is now.
    virtual Result<double> scale_factor(const std::string& label) = 0;
    // Whether the program may place its windows at chosen desktop coordinates (not on Wayland,
    // where the compositor places them); without it move() and outer_rect() are not meaningful.
    virtual bool places_windows() const { return true; }
    virtual Result<WindowRect> outer_rect(const std::string& label) = 0;
    virtual Result<> move(const std::string& label, std::int32_t x, std::int32_t y) = 0;
    virtual Result<> resize(const std::string& label, std::int32_t width, std::int32_t height) = 0;
    virtual Result<> set_outer_rect(const std::string& label, const WindowRect& rect) = 0;
    virtual Result<> resize_logical(const std::string& label, double width, double height) = 0;

    virtual Result<> show(const std::string& label) = 0;
    virtual Result<> hide(const std::string& label) = 0;
    virtual Result<> focus(const std::string& label) = 0;
    virtual Result<bool> is_visible(const std::string& label) = 0;
    virtual Result<> set_always_on_top(const std::string& label, bool on_top) = 0;
    // Whether the window may take the keyboard focus (windows defined without focus never do
    // until this allows it).
    virtual Result<> set_accepts_focus(const std::string& label, bool accepts) {
        (void)label;
        (void)accepts;
        return {};
    }
    // Takes every border and frame the system would draw off the window, for good: also when the
    // shell changes its styles later. Where windows are undecorated already (GTK), nothing to do.
    virtual Result<> strip_native_frame(const std::string& label) {
        (void)label;
        return {};
    }
    // True: pointer events go to whatever is underneath.
    virtual Result<> set_ignore_cursor(const std::string& label, bool ignore) = 0;
    // Limits the drawn (and clickable) part of the window to `parts`, relative to its top-left
    // corner; an empty list gives the whole window back.
    virtual Result<> set_shape(const std::string& label, const std::vector<WindowRect>& parts) = 0;
    // `fn` runs on the shell's thread after every move, resize or scale change of the window.
    virtual void on_geometry_changed(const std::string& label, std::function<void()> fn) = 0;

    // Runs `script` in the window's page; returns at once.
    virtual void run_script(const std::string& label, const std::string& script) = 0;
    // A window operation a page asked for (close, minimize, start_dragging, scale_factor, a dialog
    // ...); which ones a page may use is decided by the page bridge.
    virtual Result<Json> page_operation(const std::string& label, const std::string& op,
                                        const Json& args) = 0;
};

}  // namespace marbloft
