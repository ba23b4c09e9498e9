// The program's windows on Linux: GTK 3 windows each holding a WebKitGTK view. Pages load from
// the "marbloft" scheme (page assets) and "marbloft-file" (files of the application folder);
// they post messages through the "marbloft" script message handler and receive replies and
// events as evaluated script. Every GTK call happens on the thread that runs the loop; calls
// from other threads are carried there and waited for.
#include "platform/linux-x11/gtk_window_shell.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

#include "core/log.hpp"
#include "platform/wayland/layer_surface.hpp"
#include "platform/window_pages.hpp"

namespace marbloft {

namespace {

constexpr const char* kPageScheme = "marbloft";
constexpr const char* kFileScheme = "marbloft-file";

// One record per label, kept in windows_ and used on the loop's thread. The two widget pointers
// hold no reference of their own: the view belongs to the window it was added to.
struct Win {
    WindowDefinition definition;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::function<void()> geometry_changed;
    std::function<bool()> may_close;
    // What geometry_settled measured last, so that it can tell a real change from a repeated
    // notice. A last_scale of 0 means nothing was measured yet, and the first measurement then
    // reports no scale change.
    WindowRect last_rect;
    int last_scale = 0;
    // Geometry asked of the window manager and not yet confirmed by the X server, with the time
    // of asking: until it is confirmed (or given up on), measurements report what was asked, as
    // they would right after a synchronous move.
    std::optional<WindowRect> requested;
    gint64 requested_at = 0;
    // A Wayland layer surface, placed by the program (see wayland/layer_surface.hpp).
    bool layer = false;
};

// In microseconds, the unit of g_get_monotonic_time. A move asked at 1,000,000 is still reported
// as the rectangle at 1,400,000; from 1,500,000 on the measured one is reported, whether or not it
// matches.
constexpr gint64 kRequestPatienceUs = 500'000;

// The window manager's name for a resize by these edges.
GdkWindowEdge gdk_edge(DragEdges e) {
    // Corners need both tests in this order: top and left together give north-west, top alone
    // gives north. Edges with none of top, bottom or left set come out as east.
    if (e.top)
        return e.left    ? GDK_WINDOW_EDGE_NORTH_WEST
               : e.right ? GDK_WINDOW_EDGE_NORTH_EAST
                         : GDK_WINDOW_EDGE_NORTH;
    if (e.bottom)
        return e.left    ? GDK_WINDOW_EDGE_SOUTH_WEST
               : e.right ? GDK_WINDOW_EDGE_SOUTH_EAST
                         : GDK_WINDOW_EDGE_SOUTH;
    return e.left ? GDK_WINDOW_EDGE_WEST : GDK_WINDOW_EDGE_EAST;
}

// The window is on an X server (not a Wayland compositor), where the program reads and sets
// window geometry and shapes itself.
bool on_x11(GdkWindow* w) {
    return GDK_IS_X11_DISPLAY(gdk_window_get_display(w));
}

// Rounds to the nearest whole number, halves away from zero: 2.5 becomes 3 and -2.5 becomes -3,
// where a plain cast would give 2 and -2.
std::int32_t to_int(double v) {
    return static_cast<std::int32_t>(std::lround(v));
}

class GtkWindowShell;

// Queues `fn` on the loop's context. (g_main_context_invoke would run it at once on a thread
// that manages to acquire the context, which must never happen to GTK and WebKit calls.)
void post_to_loop(GSourceFunc fn, gpointer data) {
    // The null is the destroy callback: `fn` must free `data` itself and return G_SOURCE_REMOVE to
    // run once. Default priority runs ahead of the plain g_idle_add sources that quit and
    // on_configure use.
    g_idle_add_full(G_PRIORITY_DEFAULT, fn, data, nullptr);
}

// What a signal handler needs to find its window again. It carries the label and not a Win
// pointer, so a handler that runs before the record is stored simply finds nothing.
struct WindowSignalData {
    GtkWindowShell* shell;
    std::string label;
};

// Public methods wrap their work in on_loop, which brings it to the loop's thread, and look the
// window up there with find. Signal handlers are already on that thread and touch windows_
// directly. Scripts for pages take another way: run_script posts them and does not wait.
class GtkWindowShell final : public WindowShell {
  public:
    // Until run is called, the constructing thread counts as the loop's thread, so windows can be
    // created from it directly before the loop starts.
    explicit GtkWindowShell(Displays& displays)
        : displays_(displays), loop_thread_(std::this_thread::get_id()) {}
    // The timer's callback holds a bare pointer to this shell, so it must not fire after the shell
    // is gone.
    ~GtkWindowShell() override {
        if (show_timeout_) g_source_remove(show_timeout_);
    }

    // The calling thread becomes the loop's thread for on_loop. stopped_ is set after gtk_main
    // returns, which releases threads still waiting in on_loop and makes later calls from other
    // threads fail at once.
    void run() override {
        loop_thread_ = std::this_thread::get_id();
        running_ = true;
        gtk_main();
        running_ = false;
        stopped_ = true;
    }

    // Callable from any thread, since it only queues a source. Called before run, the request
    // stays queued and ends the loop soon after it starts. The level check keeps gtk_main_quit
    // from being called when no gtk_main is active.
    void quit() override {
        g_idle_add(
            [](gpointer) -> gboolean {
                if (gtk_main_level() > 0) gtk_main_quit();
                return G_SOURCE_REMOVE;
            },
            nullptr);
    }

    // The result is dropped, so a label with no window is ignored without notice. A second call
    // replaces the first function. The function is later called by on_delete on the loop's thread.
    void on_close_requested(const std::string& label, std::function<bool()> may_close) override {
        (void)on_loop([&]() -> Result<> {
            MB_TRY(find(label))->may_close = std::move(may_close);
            return {};
        });
    }

    // Stored at once on the calling thread, not through on_loop, while on_script_message reads it
    // on the loop's thread: set it before pages can post. With no handler, messages are dropped.
    void set_message_handler(MessageHandler handler) override { messages_ = std::move(handler); }
    // The same order applies here: pages are themselves served through this handler, and without
    // it each request is answered with "asset not found".
    void set_request_handler(RequestHandler handler) override { requests_ = std::move(handler); }

    Result<> create(const WindowDefinition& d) override {
        return on_loop([&]() -> Result<> { return create_on_loop(d); });
    }

    // Answers from a separate set of labels under a mutex, so any thread can ask without waiting
    // for the loop. windows_ itself may not be read here.
    bool exists(const std::string& label) override {
        std::lock_guard lock(labels_mutex_);
        return labels_.contains(label);
    }

    // On X11 the number is the window's XID, which other programs can use too. Otherwise it is the
    // address of the GdkWindow, which has a meaning only inside this process.
    Result<std::uint64_t> native_handle(const std::string& label) override {
        return on_loop([&]() -> Result<std::uint64_t> {
            Win& w = *MB_TRY(find(label));
            GdkWindow* gw = gtk_widget_get_window(w.window);
            if (!gw) return fail("the window has no native window yet");
            if (!on_x11(gw)) return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(gw));
            return static_cast<std::uint64_t>(GDK_WINDOW_XID(gw));
        });
    }

    Result<> set_icon_png(const std::string& label, const std::string& png) override {
        return on_loop([&]() -> Result<> {
            Win& w = *MB_TRY(find(label));
            GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
            GError* error = nullptr;
            if (!loader) return fail("no PNG loader");
            // The close is part of decoding: a truncated image may be noticed only there. When the
            // write fails the loader is already closed, so the second call is rightly skipped and
            // `error` is set only once.
            bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(),
                                              &error) &&
                      gdk_pixbuf_loader_close(loader, &error);
            if (!ok) {
                std::string text = error ? error->message : "unreadable icon";
                if (error) g_error_free(error);
                g_object_unref(loader);
                return fail("loading the icon: {}", text);
            }
            // The pixbuf is borrowed from the loader, so the loader may be released only after
            // both calls below have taken it.
            GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader);
            gtk_window_set_icon(GTK_WINDOW(w.window), icon);
            gtk_window_set_default_icon(icon);
            g_object_unref(loader);
            return {};
        });
    }

    // Takes the scale of the monitor under the window's centre, not GDK's whole-number scale. The
    // sum is made in 64 bits so that large coordinates cannot overflow: left 100 and right 1380
    // give 740.
    Result<double> scale_factor(const std::string& label) override {
        WindowRect rect = MB_TRY(outer_rect(label));
        return scale_at((std::int64_t{rect.left} + rect.right) / 2,
                        (std::int64_t{rect.top} + rect.bottom) / 2);
    }

    // A Wayland compositor places windows itself, except those on its layer shell where it has one.
    bool places_windows() const override {
        return GDK_IS_X11_DISPLAY(gdk_display_get_default()) || wayland::layer_shell_available();
    }

    Result<WindowRect> outer_rect(const std::string& label) override {
        return on_loop([&]() -> Result<WindowRect> { return current_rect(*MB_TRY(find(label))); });
    }

    // Coordinates are device pixels, while GTK takes logical ones: at a GDK scale of 2, x 300 is
    // passed on as 150. The request is recorded in device pixels, the unit in which measurements
    // are made.
    Result<> move(const std::string& label, std::int32_t x, std::int32_t y) override {
        return on_loop([&]() -> Result<> {
            Win& w = *MB_TRY(find(label));
            const int gs = gdk_scale(w);
            // Read before the move for its size. It may itself be a request not yet confirmed, so
            // a move right after a resize keeps the new size and not the server's old one.
            WindowRect now = MB_TRY(current_rect(w));
            if (w.layer)
                wayland::place_layer_surface(GTK_WINDOW(w.window), x / gs, y / gs);
            else
                gtk_window_move(GTK_WINDOW(w.window), x / gs, y / gs);
            request(w, {x, y, x + now.width(), y + now.height()});
            return {};
        });
    }

    Result<> resize(const std::string& label, std::int32_t width, std::int32_t height) override {
        return on_loop([&]() -> Result<> {
            Win& w = *MB_TRY(find(label));
            // A width or height of zero or less is refused before anything is changed.
            if (width <= 0 || height <= 0) return fail("invalid window size {}x{}", width, height);
            const int gs = gdk_scale(w);
            // Only the position is used. Through current_rect it is the position just asked for,
            // when the server has not caught up with a preceding move.
            WindowRect now = MB_TRY(current_rect(w));
            // A layer surface takes its size from its content's request.
            if (!w.definition.resizable || w.layer)
                gtk_widget_set_size_request(w.window, width / gs, height / gs);
            // The division can reach zero, which GTK does not accept as a size: a width of 1 at
            // scale 2 gives 0 and is raised to 1.
            gtk_window_resize(GTK_WINDOW(w.window), std::max(1, width / gs), std::max(1, height / gs));
            request(w, {now.left, now.top, now.left + width, now.top + height});
            return {};
        });
    }

    // Works as two steps that add up, because resize starts from the rectangle move has just
    // requested. From {0, 0, 100, 100} to {50, 60, 250, 360}, move records {50, 60, 150, 160} and
    // resize then records the full target. A failed move leaves the size alone.
    Result<> set_outer_rect(const std::string& label, const WindowRect& r) override {
        MB_TRY_VOID(move(label, r.left, r.top));
        return resize(label, r.width(), r.height());
    }

    // Turns logical pixels into device pixels with the monitor's scale: 400 by 300 at 1.5 becomes
    // 600 by 450. resize then divides by GDK's own scale where that is above 1.
    Result<> resize_logical(const std::string& label, double width, double height) override {
        const double s = MB_TRY(scale_factor(label));
        return resize(label, to_int(width * s), to_int(height * s));
    }

    Result<> show(const std::string& label) override {
        return on_loop([&]() -> Result<> {
            Win& w = *MB_TRY(find(label));
            // While the window is hidden its request does not expire, so it may be far older than
            // the patience allowed. Without a new start time, current_rect would give it up at
            // once and report the old geometry.
            if (w.requested) w.requested_at = g_get_monotonic_time();  // applied from now on
            gtk_widget_show_all(w.window);
            return {};
        });
    }

    Result<> hide(const std::string& label) override {
        return on_loop([&]() -> Result<> {
            GtkWidget* window = MB_TRY(find(label))->window;
            gtk_widget_hide(window);
            // Waits until the display server has handled the hiding, so a caller that looks at the
            // screen next does not race with it.
            gdk_display_sync(gtk_widget_get_display(window));
            return {};
        });
    }

    Result<> focus(const std::string& label) override {
        return on_loop([&]() -> Result<> {
            Win& w = *MB_TRY(find(label));
            // Presenting also shows a hidden window and raises it; the direct focus request below
            // is made in addition. Neither has a user event to refer to, hence GDK_CURRENT_TIME.
            gtk_window_present_with_time(GTK_WINDOW(w.window), GDK_CURRENT_TIME);
            if (GdkWindow* gw = gtk_widget_get_window(w.window)) gdk_window_focus(gw, GDK_CURRENT_TIME);
            // Keys go to the page, not to the window around it.
            if (w.view) gtk_widget_grab_focus(GTK_WIDGET(w.view));
            return {};
        });
    }

    Result<> set_accepts_focus(const std::string& label, bool accepts) override {
        return on_loop([&]() -> Result<> {
            GtkWindow* gw = GTK_WINDOW(MB_TRY(find(label))->window);
            gtk_window_set_accept_focus(gw, accepts);
            // Both settings go together: without this one, a window that should not take focus
            // could still be given it when it appears.
            gtk_window_set_focus_on_map(gw, accepts);
            return {};
        });
    }

    Result<bool> is_visible(const std::string& label) override {
        // This is GTK's own shown or hidden state. A window that is minimized or covered by others
        // still counts as visible.
        return on_loop(
            [&]() -> Result<bool> { return gtk_widget_get_visible(MB_TRY(find(label))->window) != FALSE; });
    }

    Result<> set_always_on_top(const std::string& label, bool on_top) override {
        return on_loop([&]() -> Result<> {
            gtk_window_set_keep_above(GTK_WINDOW(MB_TRY(find(label))->window), on_top);
            return {};
        });
    }

    Result<> set_ignore_cursor(const std::string& label, bool ignore) override {
        return on_loop([&]() -> Result<> {
            Win& w = *MB_TRY(find(label));
            // An empty region means no point takes the pointer, so clicks reach what lies beneath.
            // A null region is the opposite: it removes the limit and the whole window takes input
            // again. The drawing is unchanged either way.
            if (ignore) {
                cairo_region_t* empty = cairo_region_create();
                gtk_widget_input_shape_combine_region(w.window, empty);
                cairo_region_destroy(empty);
            } else {
                gtk_widget_input_shape_combine_region(w.window, nullptr);
            }
            return {};
        });
    }

    // The shape goes to the X server directly: GDK applies a toplevel's shape region one call late
    // (each call left the server with the previous region), so a frame told to drop its corner
    // handles kept them on the screen. GDK is never told of this shape and so never replaces it.
    Result<> set_shape(const std::string& label, const std::vector<WindowRect>& parts) override {
        return on_loop([&]() -> Result<> {
            Win& w = *MB_TRY(find(label));
            // A shape needs a native window. This makes one if there is none and does nothing to a
            // window already realized.
            gtk_widget_realize(w.window);
            GdkWindow* gdk_window = gtk_widget_get_window(w.window);
            if (!gdk_window) return fail("the window {} has no native window", label);
            if (!on_x11(gdk_window)) {
                // On Wayland the shape is the input region alone, in logical pixels: the page is
                // transparent where nothing is drawn. With GDK's drawing shape too, the frame's
                // last rows stayed clear although the shape held them (no bottom edge).
                const int gs = gdk_scale(w);
                cairo_region_t* region = nullptr;
                // With no parts, `region` stays null, which lifts the limit. An empty region would
                // instead make the window ignore the pointer everywhere.
                if (!parts.empty()) {
                    region = cairo_region_create();
                    for (const auto& p : parts) {
                        // Parts arrive in device pixels. At scale 2, a part at (20, 40) of 600 by
                        // 400 becomes (10, 20) of 300 by 200.
                        const cairo_rectangle_int_t r{p.left / gs, p.top / gs, p.width() / gs,
                                                      p.height() / gs};
                        cairo_region_union_rectangle(region, &r);
                    }
                }
                gtk_widget_input_shape_combine_region(w.window, region);
                if (region) cairo_region_destroy(region);
                return {};
            }
            Display* x = GDK_WINDOW_XDISPLAY(gdk_window);
            const ::Window xid = GDK_WINDOW_XID(gdk_window);
            // Setting a mask of 0, X's None, removes the shape and the window is its full
            // rectangle again. An empty list of rectangles would leave nothing of the window
            // visible.
            if (parts.empty()) {
                XShapeCombineMask(x, xid, ShapeBounding, 0, 0, 0, ShapeSet);
            } else {
                std::vector<XRectangle> rects;
                // X rectangles hold 16-bit numbers, and a bare cast would wrap around. Clamped, a
                // left of -40000 becomes -32768, a width of 70000 becomes 65535 and a negative
                // width becomes 0.
                for (const auto& p : parts)
                    rects.push_back({static_cast<short>(std::clamp(p.left, SHRT_MIN, SHRT_MAX)),
                                     static_cast<short>(std::clamp(p.top, SHRT_MIN, SHRT_MAX)),
                                     static_cast<unsigned short>(std::clamp(p.width(), 0, USHRT_MAX)),
                                     static_cast<unsigned short>(std::clamp(p.height(), 0, USHRT_MAX))});
                XShapeCombineRectangles(x, xid, ShapeBounding, 0, 0, rects.data(),
                                        static_cast<int>(rects.size()), ShapeSet, Unsorted);
            }
            // The server has the new shape when this returns: a caller may capture the screen next.
            XSync(x, False);
            return {};
        });
    }

    // The function runs on the loop's thread, from geometry_settled, before the page is told of
    // the same change. A later call replaces it, and an unknown label is ignored.
    void on_geometry_changed(const std::string& label, std::function<void()> fn) override {
        (void)on_loop([&]() -> Result<> {
            MB_TRY(find(label))->geometry_changed = std::move(fn);
            return {};
        });
    }

    // Returns before the script has run and reports nothing back. Scripts posted one after another
    // are started in that order, since their sources have equal priority.
    void run_script(const std::string& label, const std::string& script) override {
        struct Job {
            GtkWindowShell* shell;
            std::string label, script;
        };
        // The job holds copies, because the caller's strings may be gone when the loop reaches it.
        // The callback takes ownership and frees it.
        auto* job = new Job{this, label, script};
        post_to_loop(
            [](gpointer p) -> gboolean {
                std::unique_ptr<Job> j(static_cast<Job*>(p));
                // Looked up when the job runs, not when it is posted, so a script for a label
                // without a window is dropped quietly.
                auto it = j->shell->windows_.find(j->label);
                if (it != j->shell->windows_.end() && it->second.view)
                    webkit_web_view_evaluate_javascript(it->second.view, j->script.c_str(), -1, nullptr,
                                                        nullptr, nullptr, nullptr, nullptr);
                return G_SOURCE_REMOVE;
            },
            job);
    }

    // The caller waits for the answer, and for the dialog operations that lasts until the user
    // closes the dialog.
    Result<Json> page_operation(const std::string& label, const std::string& op, const Json& args) override {
        return on_loop(
            [&]() -> Result<Json> { return page_operation_on_loop(*MB_TRY(find(label)), op, args); });
    }

  private:
    // Runs `fn` on the loop's thread and returns its result.
    template <typename Fn>
    auto on_loop(Fn&& fn) -> decltype(fn()) {
        using R = decltype(fn());
        // On the loop's own thread the call must run directly: posting it and then waiting would
        // block the very loop that has to run it.
        if (std::this_thread::get_id() == loop_thread_) return fn();
        if (stopped_) return fail("the window shell has stopped");
        // std::function needs something it can copy and a packaged_task can only be moved, so the
        // task is shared by pointer.
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<Fn>(fn));
        auto future = task->get_future();
        auto* job = new std::function<void()>([task] { (*task)(); });
        post_to_loop(
            [](gpointer p) -> gboolean {
                // Frees the posted function once it has run, and also when it throws.
                std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(p));
                (*f)();
                return G_SOURCE_REMOVE;
            },
            job);
        // Waits in slices of 100 ms rather than without limit, so that a loop that ends before
        // reaching the call is noticed.
        while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
            // The loop is gone: nothing will run the call any more.
            if (stopped_) return fail("the window shell has stopped");
        }
        // Also raises again, on the calling thread, an exception thrown by `fn` inside the task.
        return future.get();
    }

    // For the loop's thread only. The pointer stays valid when other windows are added, because a
    // std::map does not move its entries.
    Result<Win*> find(const std::string& label) {
        auto it = windows_.find(label);
        if (it == windows_.end()) return fail("no window labelled {}", label);
        return &it->second;
    }

    // GDK's whole-number factor between logical and device pixels. Callers divide by it, so it is
    // kept at 1 or more. It can differ from the monitor's scale, which may be a fraction such as
    // 1.5.
    int gdk_scale(const Win& w) const { return std::max(1, gtk_widget_get_scale_factor(w.window)); }

    // Answers 1.0 when the monitors cannot be listed, none is found or the scale is not positive,
    // so callers can multiply and divide by it. A point outside all monitors takes the nearest
    // one.
    double scale_at(std::int64_t x, std::int64_t y) {
        auto found = displays_.monitors();
        if (!found) return 1.0;
        const Monitor* m = monitor_from_point(*found, static_cast<std::int32_t>(x),
                                              static_cast<std::int32_t>(y), MonitorDefault::Nearest);
        return m && m->scale > 0 ? m->scale : 1.0;
    }

    // Replaces an earlier request and restarts its clock, so `r` must be the whole rectangle
    // wanted, not just the part that changed.
    void request(Win& w, const WindowRect& r) {
        w.requested = r;
        w.requested_at = g_get_monotonic_time();
    }

    // The rectangle last asked for while the server has not caught up with it, else the server's.
    Result<WindowRect> current_rect(Win& w) {
        // Measured even when a request is pending: a window that cannot be measured is reported as
        // a failure, not answered with the request.
        WindowRect server = MB_TRY(rect_on_loop(w));
        // A hidden window takes its new geometry when it is shown.
        if (w.requested && *w.requested != server &&
            (!gtk_widget_get_visible(w.window) ||
             g_get_monotonic_time() - w.requested_at < kRequestPatienceUs))
            return *w.requested;
        // Confirmed or out of time: the request is forgotten, so a later move by the user is not
        // masked by it.
        w.requested.reset();
        return server;
    }

    // The window's rectangle as the X server has it now.
    Result<WindowRect> rect_on_loop(Win& w) {
        GdkWindow* gw = gtk_widget_get_window(w.window);
        if (!gw) return fail("the window has no native window yet");
        if (!on_x11(gw)) {
            // A Wayland window knows its size only; the compositor places it.
            const int gs = gdk_scale(w);
            int x = 0, y = 0, width = 0, height = 0;
            if (w.layer)
                std::tie(x, y) = wayland::layer_surface_position(GTK_WINDOW(w.window));
            else
                gtk_window_get_position(GTK_WINDOW(w.window), &x, &y);
            gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
            // GTK's logical values go back to device pixels here. Position (10, 20) and size 300
            // by 200 at scale 2 give {20, 40, 620, 440}.
            return WindowRect{x * gs, y * gs, (x + width) * gs, (y + height) * gs};
        }
        Display* d = GDK_WINDOW_XDISPLAY(gw);
        ::Window xid = GDK_WINDOW_XID(gw), root = 0, child = 0;
        int x = 0, y = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        // A window that has vanished makes the server raise an error, which by default ends the
        // program. The trap catches it, and each push needs its pop on every path.
        gdk_x11_display_error_trap_push(gdk_window_get_display(gw));
        Status got = XGetGeometry(d, xid, &root, &x, &y, &width, &height, &border, &depth);
        // XGetGeometry gives a position relative to the parent, which may be the window manager's
        // frame. Translating the window's own corner (0, 0) to the root window gives the place on
        // the screen.
        Bool moved = got ? XTranslateCoordinates(d, xid, root, 0, 0, &x, &y, &child) : False;
        // The pop stands first in the condition so that it runs even when `got` or `moved` is
        // already false. Placed later, it could be skipped and the trap left in force.
        if (gdk_x11_display_error_trap_pop(gdk_window_get_display(gw)) != 0 || !got || !moved)
            return fail("the window cannot be measured");
        return WindowRect{x, y, x + static_cast<std::int32_t>(width), y + static_cast<std::int32_t>(height)};
    }

    Result<> create_on_loop(const WindowDefinition& d) {
        // Checked before anything is built, so a duplicate leaves the existing window untouched.
        if (windows_.contains(d.label)) return fail("a window labelled {} already exists", d.label);
        ensure_context();
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWindow* gw = GTK_WINDOW(window);
        gtk_window_set_title(gw, d.title.c_str());
        gtk_window_set_decorated(gw, d.decorations);
        gtk_window_set_keep_above(gw, d.always_on_top);
        gtk_window_set_skip_taskbar_hint(gw, d.skip_taskbar);
        gtk_window_set_skip_pager_hint(gw, d.skip_taskbar);
        gtk_window_set_resizable(gw, d.resizable);
        gtk_window_set_accept_focus(gw, d.focus);
        gtk_window_set_focus_on_map(gw, d.focus);
        gtk_window_set_deletable(gw, d.closable);
        // The frame and the picker lie over other programs' windows where the program puts them:
        // on Wayland that takes the compositor's layer shell.
        const bool layer = !d.decorations && d.always_on_top && wayland::layer_shell_available();
        if (layer) wayland::make_layer_surface(gw);
        if (d.transparent) {
            // The visual with an alpha channel has to be chosen before the window is realized.
            // Where the screen has none, the window keeps its ordinary visual.
            if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
                gtk_widget_set_visual(window, rgba);
            // Stops GTK from painting the theme's background behind the view, which would hide
            // what lies below.
            gtk_widget_set_app_paintable(window, TRUE);
        }

        // The window has no position of its own yet, so the scale of the monitor at the origin
        // stands in for it.
        const double s = scale_at(0, 0);
        const int gs = std::max(1, gtk_widget_get_scale_factor(window));
        // Logical size times monitor scale gives device pixels, and dividing by `gs` gives GTK's
        // unit. A width of 400 becomes 600 at s 1.5 and gs 1, and stays 400 when both are 2.
        gtk_window_set_default_size(gw, std::max(1, to_int(d.width * s) / gs),
                                    std::max(1, to_int(d.height * s) / gs));
        if (layer)
            gtk_widget_set_size_request(window, std::max(1, to_int(d.width * s) / gs),
                                        std::max(1, to_int(d.height * s) / gs));
        if (d.min_size) {
            GdkGeometry hints{};
            // The limits are in the same unit as the default size above, so they get the same
            // conversion.
            hints.min_width = to_int(d.min_size->first * s) / gs;
            hints.min_height = to_int(d.min_size->second * s) / gs;
            gtk_window_set_geometry_hints(gw, nullptr, &hints, GDK_HINT_MIN_SIZE);
        }

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        // This copy belongs to the signal connection and is deleted with it. The window gets a
        // copy of its own further down, since the two objects need not end together.
        auto* data = new WindowSignalData{this, d.label};
        g_signal_connect_data(
            content, "script-message-received::marbloft", G_CALLBACK(on_script_message), data,
            [](gpointer p, GClosure*) { delete static_cast<WindowSignalData*>(p); }, GConnectFlags{});
        // Connected first and registered second, so no message can arrive unheard. The name must
        // equal the detail after "::" in the signal above.
        webkit_user_content_manager_register_script_message_handler(content, "marbloft");
        // Every view after the first shares the first one's web process: three pages of one
        // program do not need three engines.
        auto* view =
            WEBKIT_WEB_VIEW(first_view_ ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first_view_,
                                                       "user-content-manager", content, nullptr)
                                        : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                                       "user-content-manager", content, nullptr));
        if (!first_view_) {
            first_view_ = view;
            // GLib sets first_view_ to null when that view is destroyed. The next window then
            // starts from context_ again and does not relate itself to a dead view.
            g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&first_view_));
        }
        // The view keeps its own reference to the content manager, so the one from its creation is
        // given up.
        g_object_unref(content);
        if (d.transparent) {
            GdkRGBA clear{0, 0, 0, 0};
            webkit_web_view_set_background_color(view, &clear);
        } else if (d.background) {
            // Takes one byte of the colour and scales it to 0 to 1. For 0x1e2a36, shift 16 gives
            // 0x1e, which is 30 or about 0.118; shift 8 gives 42 and shift 0 gives 54.
            const auto channel = [&](int shift) {
                return static_cast<double>((*d.background >> shift) & 0xff) / 255.0;
            };
            GdkRGBA colour{channel(16), channel(8), channel(0), 1.0};
            webkit_web_view_set_background_color(view, &colour);
        }
        // GTK already enlarges by `gs`, and the zoom supplies the rest: 1.5 for a monitor scale of
        // 1.5 with gs 1, but 1 for a scale of 2 with gs 2.
        webkit_web_view_set_zoom_level(view, s / gs);
        g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

        // Owned by the window as attached data and shared by the handlers connected below, so it
        // lives exactly as long as they can be called with it.
        auto* signal_data = new WindowSignalData{this, d.label};
        g_object_set_data_full(G_OBJECT(window), "marbloft-label", signal_data,
                               [](gpointer p) { delete static_cast<WindowSignalData*>(p); });
        g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), signal_data);
        g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), signal_data);
        g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), signal_data);
        g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), signal_data);

        // Creates the native window while it is still hidden, so native_handle and the
        // measurements work before it is first shown.
        gtk_widget_realize(window);
        gtk_widget_show(GTK_WIDGET(view));
        const std::string uri = std::string(kPageScheme) + "://localhost/" + d.page;
        // The pages share one web process: hidden windows load theirs once the first shown page
        // has loaded, so the page the user sees is not kept waiting.
        const bool shows_first_page = d.visible && !shown_page_loading_ && !shown_page_loaded_;
        // Three cases: the first visible window loads at once and is watched; a hidden one created
        // while that load is under way is put off; anything else loads now. A hidden window
        // created before any visible one therefore does not wait.
        if (shows_first_page) {
            shown_page_loading_ = true;
            g_signal_connect(view, "load-changed", G_CALLBACK(on_shown_page_load_changed), this);
            webkit_web_view_load_uri(view, uri.c_str());
        } else if (!d.visible && shown_page_loading_ && !shown_page_loaded_) {
            // The extra reference keeps the view alive while it waits in the list.
            // load_deferred_pages gives it back.
            deferred_loads_.emplace_back(GTK_WIDGET(g_object_ref(view)), uri);
        } else {
            webkit_web_view_load_uri(view, uri.c_str());
        }

        Win w;
        w.definition = d;
        w.window = window;
        w.view = view;
        w.layer = layer;
        windows_.emplace(d.label, std::move(w));
        {
            // Added after the record, so once exists says yes the window can be found. The lock
            // covers the set alone.
            std::lock_guard lock(labels_mutex_);
            labels_.insert(d.label);
        }
        // The window that shows the first page appears once that page has loaded. Drawn before,
        // the view holds the loop for a while waiting for the web process to paint, and the web
        // process waits for this loop to hand it the page: start-up took half a second longer.
        if (shows_first_page) {
            // Two events can show this window, the end of the page's load or the timer. Whichever
            // comes first clears the pointer, and the other then finds nothing to show.
            window_waiting_for_page_ = window;
            show_timeout_ = g_timeout_add(kShowWithoutPageMs, show_waiting_window, this);
        } else if (d.visible) {
            gtk_widget_show_all(window);
        }
        return {};
    }

    // Runs for the first window and returns at once after that. Views need the schemes registered
    // before they load, so create_on_loop calls this before it makes one.
    void ensure_context() {
        if (context_) return;
        // An ephemeral manager keeps website data in memory, so cookies and local storage of the
        // pages do not outlast the program.
        WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
        context_ = webkit_web_context_new_with_website_data_manager(data);
        g_object_unref(data);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
        for (const char* scheme : {kPageScheme, kFileScheme}) {
            // The context keeps a bare pointer to this shell and hands it to on_scheme_request
            // with each request.
            webkit_web_context_register_uri_scheme(context_, scheme, on_scheme_request, this, nullptr);
            webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
            // Pages and application files come from different schemes and so from different
            // origins. This allows requests from one to the other under the usual cross-origin
            // rules.
            webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
        }
    }

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
        auto* shell = static_cast<GtkWindowShell*>(self);
        const bool files = std::string_view(webkit_uri_scheme_request_get_scheme(request)) == kFileScheme;
        // The handler is given the decoded path: "/a%20b.png" arrives as "/a b.png". A broken
        // escape such as "%zz" makes this null, and the request is answered as not found.
        char* decoded = g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr);
        Result<ServedFile> served = decoded && shell->requests_ ? shell->requests_(files, decoded)
                                                                : Result<ServedFile>(fail("asset not found"));
        g_free(decoded);
        if (!served) {
            GError* error =
                g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().to_string().c_str());
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        // The body moves to the heap so that GLib can read its buffer without another copy. The
        // free function deletes the string when the last reference to the bytes goes, which may be
        // well after this method returns.
        auto* body = new std::string(std::move(served->body));
        GBytes* bytes = g_bytes_new_with_free_func(
            body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)),
                                         served->content_type.c_str());
        // The stream holds the bytes and the request holds the stream, so both local references
        // can go here.
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    // Pages stay on the program's own scheme: a link can never bring a foreign page into a view
    // that holds the bridge.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer) {
        // FALSE leaves the decision to WebKit's default. Other decision types, such as those about
        // a response, carry no navigation action, so they must leave before the cast below.
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string prefix = std::string(kPageScheme) + "://";
        // Only a navigation within the page scheme goes on. A request for a new window is refused
        // even for the program's own pages, and so is a navigation to the file scheme.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri &&
            std::string_view(uri).starts_with(prefix))
            return FALSE;
        log::app()->warn("a page tried to open {}; refused", uri ? uri : "");
        // Ignoring drops the navigation and leaves the current page in place; TRUE tells WebKit
        // that the decision has been made here.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    // Whatever the page posts is passed on as JSON text, so a posted string arrives with its
    // quotes. The label comes from the data attached to the view's content manager, not from the
    // message.
    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer p) {
        auto* data = static_cast<WindowSignalData*>(p);
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        char* json = jsc_value_to_json(value, 0);
        // A value that has no JSON form gives null here and is dropped.
        if (json && data->shell->messages_) data->shell->messages_(data->label, json);
        g_free(json);
    }

    static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer p) {
        auto* data = static_cast<WindowSignalData*>(p);
        auto it = data->shell->windows_.find(data->label);
        // With no function set, closing only hides the window and the program keeps running.
        if (it == data->shell->windows_.end() || !it->second.may_close) {
            gtk_widget_hide(widget);
            return TRUE;
        }
        // If the function agrees, the loop's end is queued and the window disappears at once; if
        // it declines, the window stays as it is. GTK does not destroy the window in either case,
        // because TRUE is returned.
        if (it->second.may_close()) {
            data->shell->quit();
            gtk_widget_hide(widget);
        }
        return TRUE;  // the window itself stays until the program ends
    }

    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer p) {
        auto* data = static_cast<WindowSignalData*>(p);
        // Let GTK apply the new geometry first, then tell the listeners.
        auto* copy = new WindowSignalData(*data);
        // The idle source gets its own copy of the data, as the original belongs to the window and
        // could be freed before the source runs.
        g_idle_add(
            [](gpointer q) -> gboolean {
                std::unique_ptr<WindowSignalData> d(static_cast<WindowSignalData*>(q));
                d->shell->geometry_settled(d->label);
                return G_SOURCE_REMOVE;
            },
            copy);
        // Passes the event on, so that GTK's own handling still takes place.
        return FALSE;
    }

    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer p) {
        auto* data = static_cast<WindowSignalData*>(p);
        data->shell->window_event(data->label, "focus-changed", Json(true));
        return FALSE;
    }

    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer p) {
        auto* data = static_cast<WindowSignalData*>(p);
        data->shell->window_event(data->label, "focus-changed", Json(false));
        return FALSE;
    }

    // Also called during a layer surface's drag. One change can bring several notices; those after
    // the first find nothing new and stop. From {0, 0, 800, 600} to {50, 0, 850, 600}, only
    // "moved" is sent, with x 50 and y 0.
    void geometry_settled(const std::string& label) {
        auto it = windows_.find(label);
        if (it == windows_.end()) return;
        Win& w = it->second;
        // Uses the measured rectangle and not current_rect, which could answer with a request that
        // has not been carried out. If measuring fails, the stored values stay as they were.
        auto rect = rect_on_loop(w);
        if (!rect) return;
        const int gs = gdk_scale(w);
        const bool moved = rect->left != w.last_rect.left || rect->top != w.last_rect.top;
        const bool resized = rect->width() != w.last_rect.width() || rect->height() != w.last_rect.height();
        const bool rescaled = gs != w.last_scale && w.last_scale != 0;
        // Stored before anyone is told, so a listener that leads back here compares with the new
        // geometry and does not report it twice.
        w.last_rect = *rect;
        w.last_scale = gs;
        if (!moved && !resized && !rescaled) return;
        if (w.geometry_changed) w.geometry_changed();
        if (moved) window_event(label, "moved", Json{{"x", rect->left}, {"y", rect->top}});
        if (resized)
            window_event(label, "resized", Json{{"width", rect->width()}, {"height", rect->height()}});
        if (rescaled) window_event(label, "scale-changed", Json(gs));
    }

    // Only queues the script, so a signal handler that calls this is not held up by the page.
    void window_event(const std::string& label, const char* kind, const Json& payload) {
        run_script(label, window_event_script(kind, payload));
    }

    Result<Json> page_operation_on_loop(Win& w, const std::string& op, const Json& args) {
        GtkWindow* gw = GTK_WINDOW(w.window);
        if (op == "close") {
            // Asks for closing as the title bar's button does, so it passes through on_delete and
            // the may_close function can still decline.
            gtk_window_close(gw);
            return Json(nullptr);
        }
        if (op == "minimize") {
            gtk_window_iconify(gw);
            return Json(nullptr);
        }
        if (op == "toggle_maximize") {
            if (gtk_window_is_maximized(gw))
                gtk_window_unmaximize(gw);
            else
                gtk_window_maximize(gw);
            return Json(nullptr);
        }
        // This must come before the general case below, which hands the drag to the window
        // manager; a layer surface is placed by the program instead.
        if ((op == "start_dragging" || op == "start_resize_dragging") && w.layer) {
            const auto edges =
                op == "start_dragging" ? kMoveDrag : resize_edges(args.value("direction", std::string()));
            if (!edges) return fail("unknown resize direction");
            const double s = scale_at(0, 0);
            const int gs = gdk_scale(w);
            const auto [min_w, min_h] = w.definition.min_size.value_or(std::pair{1, 1});
            // The page's pixels are the view's zoom times the surface's.
            std::optional<std::pair<double, double>> at;
            const Json a = args.value("at", Json());
            // The position is optional. Unless both coordinates are numbers, `at` stays empty and
            // the drag begins without one.
            if (a.is_object() && a.value("x", Json()).is_number() && a.value("y", Json()).is_number()) {
                // Page pixels become surface pixels here: x 100 at zoom 1.5 is 150.
                const double zoom = webkit_web_view_get_zoom_level(w.view);
                at = std::pair{a["x"].get<double>() * zoom, a["y"].get<double>() * zoom};
            }
            // The minimum size gets the conversion used at creation. The callback keeps its own
            // copy of the label and lets geometry_settled tell the listeners.
            wayland::begin_layer_drag(gw, GTK_WIDGET(w.view), *edges, to_int(min_w * s) / gs,
                                      to_int(min_h * s) / gs, at,
                                      [this, label = w.definition.label] { geometry_settled(label); });
            return Json(nullptr);
        }
        if (op == "start_dragging" || op == "start_resize_dragging") {
            GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w.window));
            int x = 0, y = 0;
            // GTK wants the pointer's place on the screen, and no button event is at hand here, so
            // the device is asked. The 1 in the calls below names the first mouse button as the
            // one held.
            gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
            if (op == "start_dragging") {
                gtk_window_begin_move_drag(gw, 1, x, y, GDK_CURRENT_TIME);
                return Json(nullptr);
            }
            const auto edges = resize_edges(args.value("direction", std::string()));
            if (!edges) return fail("unknown resize direction");
            gtk_window_begin_resize_drag(gw, gdk_edge(*edges), 1, x, y, GDK_CURRENT_TIME);
            return Json(nullptr);
        }
        if (op == "scale_factor") {
            WindowRect r = MB_TRY(current_rect(w));
            return Json(scale_at((std::int64_t{r.left} + r.right) / 2, (std::int64_t{r.top} + r.bottom) / 2));
        }
        // Inner and outer give the same answer: what is measured is the program's own window,
        // without a frame that a window manager adds.
        if (op == "inner_position" || op == "outer_position") {
            WindowRect r = MB_TRY(current_rect(w));
            return Json{{"x", r.left}, {"y", r.top}};
        }
        if (op == "inner_size" || op == "outer_size") {
            WindowRect r = MB_TRY(current_rect(w));
            return Json{{"width", r.width()}, {"height", r.height()}};
        }
        if (op == "current_monitor" || op == "monitor_from_point") {
            // Stays all zero for "monitor_from_point", where the window is not measured.
            WindowRect r{};
            if (op == "current_monitor") r = MB_TRY(current_rect(w));
            return monitor_answer(displays_, r, op, args);
        }
        if (op == "is_maximized") return Json(gtk_window_is_maximized(gw) != FALSE);
        if (op == "is_visible") return Json(gtk_widget_get_visible(w.window) != FALSE);
        if (op == "is_focused") return Json(gtk_window_is_active(gw) != FALSE);
        if (op == "title") return Json(gtk_window_get_title(gw) ? gtk_window_get_title(gw) : "");
        if (op == "dialog_open" || op == "dialog_save") return file_dialog(gw, op == "dialog_save", args);
        if (op == "dialog_message") {
            const std::string text = args.value("text", std::string());
            // The text goes in through "%s", so a percent sign in it is shown and not read as a
            // format.
            GtkWidget* dialog = gtk_message_dialog_new(
                gw, GTK_DIALOG_MODAL,
                args.value("kind", std::string()) == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO,
                GTK_BUTTONS_OK, "%s", text.c_str());
            gtk_window_set_title(GTK_WINDOW(dialog), args.value("title", std::string("Marbloft")).c_str());
            // Runs a nested loop until the user answers. Posted calls, signals and page messages
            // are still handled meanwhile, so other methods of this shell can run before this one
            // returns.
            gtk_dialog_run(GTK_DIALOG(dialog));
            gtk_widget_destroy(dialog);
            return Json(nullptr);
        }
        return fail("unknown window operation: {}", op);
    }

    // Returns the chosen path, or null when the user cancels. "directory" counts only for opening,
    // since saving is decided first.
    static Result<Json> file_dialog(GtkWindow* parent, bool save, const Json& args) {
        const bool directory = args.value("directory", false);
        const std::string title = args.value("title", std::string(save ? "Save" : "Open"));
        GtkFileChooserAction action =
            save ? GTK_FILE_CHOOSER_ACTION_SAVE
                 : (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
        GtkWidget* dialog =
            gtk_file_chooser_dialog_new(title.c_str(), parent, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                        save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        const std::string initial = args.value("defaultPath", std::string());
        // The default path is read as a file when saving and as a folder when opening.
        if (!initial.empty()) {
            if (save)
                gtk_file_chooser_set_filename(chooser, initial.c_str());
            else
                gtk_file_chooser_set_current_folder(chooser, initial.c_str());
        }
        Json result = nullptr;
        if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
            // Can be null although the user accepted, when the choice has no local path; the
            // result is then null, as for a cancel.
            if (char* name = gtk_file_chooser_get_filename(chooser)) {
                result = name;
                g_free(name);
            }
        }
        gtk_widget_destroy(dialog);
        return result;
    }

    // Held by reference and used for each scale lookup, so it must outlive the shell.
    Displays& displays_;
    std::thread::id loop_thread_;
    std::atomic<bool> running_{false};
    // Set once, on the loop's thread, and read by threads waiting in on_loop, hence atomic.
    std::atomic<bool> stopped_{false};
    MessageHandler messages_;
    RequestHandler requests_;
    WebKitWebContext* context_ = nullptr;
    WebKitWebView* first_view_ = nullptr;  // cleared when that view goes
    // "Loading" stays true after the load ends, so both are needed: loading without loaded is the
    // time in which hidden pages are put off.
    bool shown_page_loading_ = false, shown_page_loaded_ = false;
    GtkWidget* window_waiting_for_page_ = nullptr;
    // 0 when no timer is pending. Each path that ends the timer resets it, so a source is not
    // removed a second time.
    guint show_timeout_ = 0;
    // Hidden windows' pages waiting for the first shown page (each view holds a reference here).
    std::vector<std::pair<GtkWidget*, std::string>> deferred_loads_;

    static void on_shown_page_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
        // WebKit also reports a finish after a failed load, so an error does not hold the other
        // pages back.
        if (event != WEBKIT_LOAD_FINISHED) return;
        // One load is enough: without this, a later reload of the page would bring the handler
        // here again. The function and the data must both match those given when connecting.
        g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_shown_page_load_changed),
                                             self);
        static_cast<GtkWindowShell*>(self)->load_deferred_pages();
    }

    // A page that never finishes loading does not keep its window hidden.
    static constexpr guint kShowWithoutPageMs = 3000;
    static gboolean show_waiting_window(gpointer self) {
        auto* shell = static_cast<GtkWindowShell*>(self);
        // Returning G_SOURCE_REMOVE ends the source, so its number is cleared first;
        // load_deferred_pages would otherwise try to remove it later. Only the window is shown
        // here, and the deferred pages go on waiting for the load.
        shell->show_timeout_ = 0;
        shell->show_window_waiting_for_page();
        return G_SOURCE_REMOVE;
    }

    void show_window_waiting_for_page() {
        // Takes the pointer and clears it in one step, so a second call does not show a window
        // that has been hidden since.
        if (window_waiting_for_page_) gtk_widget_show_all(std::exchange(window_waiting_for_page_, nullptr));
    }

    void load_deferred_pages() {
        // Set first, so hidden windows created from now on load their page directly and are not
        // added to a list that is emptied only here.
        shown_page_loaded_ = true;
        if (auto id = std::exchange(show_timeout_, 0)) g_source_remove(id);
        show_window_waiting_for_page();
        // The load is started before the list's reference is given up, as that reference may be
        // the last one.
        for (auto& [widget, uri] : deferred_loads_) {
            webkit_web_view_load_uri(WEBKIT_WEB_VIEW(widget), uri.c_str());
            g_object_unref(widget);
        }
        deferred_loads_.clear();
    }
    std::map<std::string, Win> windows_;  // touched only on the loop's thread
    std::mutex labels_mutex_;
    std::set<std::string> labels_;
};

}  // namespace

// The caller owns the shell. GTK must be initialized before the first window is created, and
// nothing here does that.
std::unique_ptr<WindowShell> make_gtk_window_shell(Displays& displays) {
    return std::make_unique<GtkWindowShell>(displays);
}

}  // namespace marbloft
