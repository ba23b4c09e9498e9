#include "platform/wayland/layer_surface.hpp"

#include <gtk-layer-shell/gtk-layer-shell.h>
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

}  // namespace marbloft::wayland
