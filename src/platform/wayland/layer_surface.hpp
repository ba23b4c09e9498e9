// Windows of the program placed by it on a Wayland desktop: a window on the compositor's
// overlay layer (wlr-layer-shell, offered by wlroots compositors and KDE, not by GNOME) is
// anchored to a monitor's top-left corner and placed by its margins, above every other window.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <utility>

#include "platform/pointer_drag.hpp"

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

// Moves the surface (or the given edges of it) with the pointer while the first button stays
// down, since the compositor moves no layer surface itself. Events reach the program through
// `events` (the widget that got the press); `stepped` runs after each change and at the end.
// Nothing happens when the button is already up. Minimum sizes and `pressed_at` (where the
// button went down in the surface, when known) are logical pixels.
void begin_layer_drag(GtkWindow* window, GtkWidget* events, DragEdges edges, int min_width, int min_height,
                      std::optional<std::pair<double, double>> pressed_at, std::function<void()> stepped);

}  // namespace marbloft::wayland
