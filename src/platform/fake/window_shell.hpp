// A window shell without a display: windows are records of their geometry and state; page
// scripts and operations are collected for inspection.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>

#include "platform/window_shell.hpp"

namespace marbloft {

// Window shell whose windows exist only as records, guarded by one mutex. Tests act through the
// WindowShell methods and then read the outcome from window().
class HeadlessWindowShell final : public WindowShell {
  public:
    struct Window {
        // As passed to create(); later moves, resizes and state changes show up in the other
        // fields only.
        WindowDefinition definition;
        // In pixels, with the scale already applied. A new window starts at (0, 0).
        WindowRect rect;
        bool visible = false;
        bool focused = false;
        bool on_top = false;
        bool ignore_cursor = false;
        // The parts from the latest set_shape() call, which replaces the earlier ones; empty until
        // then.
        std::vector<WindowRect> shape;
        // Scripts in the order they were sent; they are stored, not executed.
        std::vector<std::string> scripts;
    };

    void run() override;
    void quit() override;
    void on_close_requested(const std::string& label, std::function<bool()> may_close) override;
    void set_message_handler(MessageHandler handler) override;
    // Stored for request_handler() to hand out; the shell itself does not call it.
    void set_request_handler(RequestHandler handler) override;
    Result<> create(const WindowDefinition& definition) override;
    bool exists(const std::string& label) override;
    Result<std::uint64_t> native_handle(const std::string& label) override;
    Result<> set_icon_png(const std::string& label, const std::string& png) override;
    Result<double> scale_factor(const std::string& label) override;
    Result<WindowRect> outer_rect(const std::string& label) override;
    Result<> move(const std::string& label, std::int32_t x, std::int32_t y) override;
    Result<> resize(const std::string& label, std::int32_t width, std::int32_t height) override;
    Result<> set_outer_rect(const std::string& label, const WindowRect& rect) override;
    Result<> resize_logical(const std::string& label, double width, double height) override;
    Result<> show(const std::string& label) override;
    Result<> hide(const std::string& label) override;
    Result<> focus(const std::string& label) override;
    Result<bool> is_visible(const std::string& label) override;
    Result<> set_always_on_top(const std::string& label, bool on_top) override;
    Result<> set_ignore_cursor(const std::string& label, bool ignore) override;
    Result<> set_shape(const std::string& label, const std::vector<WindowRect>& parts) override;
    void on_geometry_changed(const std::string& label, std::function<void()> fn) override;
    void run_script(const std::string& label, const std::string& script) override;
    Result<Json> page_operation(const std::string& label, const std::string& op, const Json& args) override;

    // Scale factor every window reports.
    void set_scale(double scale);
    // Returns a copy, so it does not follow later changes; empty for an unknown label.
    std::optional<Window> window(const std::string& label) const;
    // Delivers a message as if the page of `label` had posted it.
    void post_from_page(const std::string& label, const std::string& message);
    const RequestHandler& request_handler() const { return requests_; }

  private:
    // Shared path of the setters. It is defined in the source file, so it can be used only there.
    template <typename Fn>
    Result<> change(const std::string& label, Fn&& fn);

    // Mutable so that the const window() can lock it. It is not recursive, so a method holding it
    // must not call another that locks.
    mutable std::mutex mutex_;
    // The sorted order matters: native_handle() derives its number from a window's position.
    std::map<std::string, Window> windows_;
    MessageHandler messages_;
    RequestHandler requests_;
    // One factor for all windows; used when logical sizes are turned into pixels.
    double scale_ = 1.0;
    std::condition_variable quit_cv_;
    // Stays set until a run() consumes it, so a quit() is not lost when nobody is waiting yet.
    bool quit_ = false;
};

}  // namespace marbloft
