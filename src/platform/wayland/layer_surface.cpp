#include "platform/wayland/layer_surface.hpp"

#include <gtk-layer-shell/gtk-layer-shell.h>
#include <wayland-client.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <tuple>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace marbloft::wayland {

namespace {

// The monitor the surface was placed on; the display's first where none was set.
GdkMonitor* monitor_of(GtkWindow* window) {
    auto* monitor = static_cast<GdkMonitor*>(g_object_get_data(G_OBJECT(window), "marbloft-layer-monitor"));
    return monitor ? monitor : gdk_display_get_monitor(gtk_widget_get_display(GTK_WIDGET(window)), 0);
}

GdkRectangle bounds_of(GdkMonitor* monitor) {
    GdkRectangle r{0, 0, 0, 0};
    if (monitor) gdk_monitor_get_geometry(monitor, &r);
    return r;
}

}  // namespace

bool layer_shell_available() {
#ifdef GDK_WINDOWING_WAYLAND
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_WAYLAND_DISPLAY(display) && gtk_layer_is_supported();
#else
    return false;
#endif
}

void make_layer_surface(GtkWindow* window) {
    gtk_layer_init_for_window(window);
    gtk_layer_set_namespace(window, "marbloft");
    gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_OVERLAY);
    gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_TOP, TRUE);
    gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_LEFT, TRUE);
    // Placed from the monitor's corner, whatever panels reserve.
    gtk_layer_set_exclusive_zone(window, -1);
    gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_ON_DEMAND);
}

void place_layer_surface(GtkWindow* window, int x, int y) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    if (monitor && monitor != monitor_of(window)) {
        g_object_set_data(G_OBJECT(window), "marbloft-layer-monitor", monitor);
        gtk_layer_set_monitor(window, monitor);
    }
    const GdkRectangle m = bounds_of(monitor_of(window));
    gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_LEFT, x - m.x);
    gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_TOP, y - m.y);
}

std::pair<int, int> layer_surface_position(GtkWindow* window) {
    const GdkRectangle m = bounds_of(monitor_of(window));
    return {m.x + gtk_layer_get_margin(window, GTK_LAYER_SHELL_EDGE_LEFT),
            m.y + gtk_layer_get_margin(window, GTK_LAYER_SHELL_EDGE_TOP)};
}

namespace {

// One drag of a layer surface. Pointer events come in surface coordinates, and compositors
// differ in which place of a moving surface they count from while the button is held: sway
// keeps the place at the press for the whole drag, others take the surface's current place.
// The first move tells them apart: it is committed, the compositor is asked for a round trip
// and motion is ignored until the answer (an event sent before the move is relative to the old
// place either way). Counted from the current place, the next event jumps back by the move;
// counted from the press, it goes on from the last one.
struct LayerDrag {
    enum class Frame { Unknown, AtPress, Current };
    GtkWindow* window = nullptr;
    GtkWidget* events = nullptr;
    PointerDrag drag;
    // The surface's place at the press, and as the compositor has it now (logical pixels).
    std::pair<int, int> start;
    std::pair<int, int> origin;
    Frame frame = Frame::Unknown;
    // The last event read, and the first move while the frame is unknown.
    std::optional<std::pair<int, int>> last_event;
    std::optional<std::pair<int, int>> first_move;
    bool settling = false;
    std::function<void()> stepped;
    gulong motion_handler = 0;
    gulong release_handler = 0;
};

constexpr const char* kDragKey = "marbloft-layer-drag";

std::shared_ptr<LayerDrag> drag_of(GtkWindow* window) {
    auto* held = static_cast<std::shared_ptr<LayerDrag>*>(g_object_get_data(G_OBJECT(window), kDragKey));
    return held ? *held : nullptr;
}

void end_drag(GtkWindow* window) {
    auto drag = drag_of(window);
    if (!drag) return;
    g_signal_handler_disconnect(drag->events, drag->motion_handler);
    g_signal_handler_disconnect(drag->events, drag->release_handler);
    g_object_set_data(G_OBJECT(window), kDragKey, nullptr);  // frees the window's reference
    if (drag->stepped) drag->stepped();
}

void settled(void* data, wl_callback* callback, std::uint32_t) {
    auto* weak = static_cast<std::weak_ptr<LayerDrag>*>(data);
    if (auto drag = weak->lock()) drag->settling = false;
    delete weak;
    wl_callback_destroy(callback);
}

const wl_callback_listener kSettledListener{settled};

int larger_side(int dx, int dy) {
    return std::max(std::abs(dx), std::abs(dy));
}

void follow(const std::shared_ptr<LayerDrag>& d, GdkWindow* from, double x, double y) {
    GdkWindow* top = gtk_widget_get_window(GTK_WIDGET(d->window));
    for (GdkWindow* w = from; w && w != top; w = gdk_window_get_parent(w))
        gdk_window_coords_to_parent(w, x, y, &x, &y);
    const int ex = static_cast<int>(std::lround(x)), ey = static_cast<int>(std::lround(y));
    if (d->frame == LayerDrag::Frame::Unknown && d->first_move && d->last_event) {
        const int jump_x = ex - d->last_event->first, jump_y = ey - d->last_event->second;
        const auto [mx, my] = *d->first_move;
        d->frame = larger_side(jump_x + mx, jump_y + my) < larger_side(jump_x, jump_y)
                       ? LayerDrag::Frame::Current
                       : LayerDrag::Frame::AtPress;
    }
    d->last_event = {ex, ey};
    const auto [fx, fy] = d->frame == LayerDrag::Frame::AtPress ? d->start : d->origin;
    const WindowRect r = dragged_rect(d->drag, fx + ex, fy + ey);

    int width = 0, height = 0;
    gtk_window_get_size(d->window, &width, &height);
    if (r.width() != width || r.height() != height) {
        gtk_widget_set_size_request(GTK_WIDGET(d->window), r.width(), r.height());
        gtk_window_resize(d->window, r.width(), r.height());
    }
    if (std::pair{r.left, r.top} != d->origin) {
        if (d->frame == LayerDrag::Frame::Unknown)
            d->first_move = std::pair{r.left - d->origin.first, r.top - d->origin.second};
        place_layer_surface(d->window, r.left, r.top);
        d->origin = {r.left, r.top};
#ifdef GDK_WINDOWING_WAYLAND
        GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(d->window));
        wl_surface* surface = gw ? gdk_wayland_window_get_wl_surface(gw) : nullptr;
        wl_display* display =
            gdk_wayland_display_get_wl_display(gtk_widget_get_display(GTK_WIDGET(d->window)));
        if (surface && display) {
            // The margins are the surface's pending state until a commit; the buffer stays.
            wl_surface_commit(surface);
            if (d->frame != LayerDrag::Frame::AtPress) {
                wl_callback_add_listener(wl_display_sync(display), &kSettledListener,
                                         new std::weak_ptr<LayerDrag>(d));
                d->settling = true;
            }
        }
#endif
    }
    if (d->stepped) d->stepped();
}

gboolean on_drag_motion(GtkWidget*, GdkEventMotion* event, gpointer window) {
    auto d = drag_of(GTK_WINDOW(window));
    if (!d) return FALSE;
    if (!(event->state & GDK_BUTTON1_MASK)) {
        end_drag(GTK_WINDOW(window));  // the release went elsewhere
        return TRUE;
    }
    if (!d->settling) follow(d, event->window, event->x, event->y);
    return TRUE;
}

gboolean on_drag_release(GtkWidget*, GdkEventButton* event, gpointer window) {
    auto d = drag_of(GTK_WINDOW(window));
    if (!d || event->button != 1) return FALSE;
    if (!d->settling) follow(d, event->window, event->x, event->y);
    end_drag(GTK_WINDOW(window));
    return TRUE;
}

}  // namespace

void begin_layer_drag(GtkWindow* window, GtkWidget* events, DragEdges edges, int min_width, int min_height,
                      std::optional<std::pair<double, double>> pressed_at, std::function<void()> stepped) {
    end_drag(window);
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window));
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window)));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!gw || !pointer) return;
    double x = 0, y = 0;
    GdkModifierType mask{};
    gdk_window_get_device_position_double(gw, pointer, &x, &y, &mask);
    if (!(mask & GDK_BUTTON1_MASK)) return;
    // The press itself, where the page saw it: the pointer may have moved on since.
    if (pressed_at) std::tie(x, y) = *pressed_at;

    auto d = std::make_shared<LayerDrag>();
    d->window = window;
    d->events = events;
    d->start = d->origin = layer_surface_position(window);
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    const auto [ox, oy] = d->origin;
    d->drag = {WindowRect{ox, oy, ox + width, oy + height},
               ox + static_cast<int>(std::lround(x)),
               oy + static_cast<int>(std::lround(y)),
               edges,
               min_width,
               min_height};
    d->stepped = std::move(stepped);
    d->motion_handler = g_signal_connect(events, "motion-notify-event", G_CALLBACK(on_drag_motion), window);
    d->release_handler =
        g_signal_connect(events, "button-release-event", G_CALLBACK(on_drag_release), window);
    g_object_set_data_full(G_OBJECT(window), kDragKey, new std::shared_ptr<LayerDrag>(std::move(d)),
                           [](gpointer p) { delete static_cast<std::shared_ptr<LayerDrag>*>(p); });
}

}  // namespace marbloft::wayland
