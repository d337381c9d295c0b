// Bringing the main window forward with the keyboard focus, on X11 and on Wayland, and asking
// whether it holds the focus.
#pragma once

#include <string>

#include <gtk/gtk.h>

namespace tarvel {

// Shows, un-minimises and raises `window` with the focus. On Wayland the compositor lets it take
// the focus with the token a tray host or launcher gave for this show (empty: none).
void present_with_focus(GtkWindow* window, const std::string& activation_token);

// Whether `window`, or a window inside it, holds the keyboard focus at this moment.
bool has_focus_now(GtkWindow* window);

}  // namespace tarvel
