// Windows of the program placed by it on a Wayland desktop: a window on the compositor's
// overlay layer (wlr-layer-shell, offered by wlroots compositors and KDE, not by GNOME) is
// anchored to a monitor's top-left corner and placed by its margins, above every other window.
#pragma once

#include <gtk/gtk.h>

#include <utility>

namespace marbloft::wayland {

// GTK runs on a Wayland display whose compositor offers the layer shell.
bool layer_shell_available();
// Makes `window` (not yet realized) an overlay-layer surface that takes the keyboard only
// when clicked.
void make_layer_surface(GtkWindow* window);
// Places the surface's top-left corner at (x, y), in logical desktop pixels: on the monitor
// under that point (the nearest one where none is), by its margins.
void place_layer_surface(GtkWindow* window, int x, int y);
// Where the surface's top-left corner is, in logical desktop pixels.
std::pair<int, int> layer_surface_position(GtkWindow* window);

}  // namespace marbloft::wayland
