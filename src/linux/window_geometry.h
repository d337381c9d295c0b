// The main window's size: the page's own layout at the desktop's text scale, within the monitor's
// work area, and never resized by the user.
#pragma once

#include <gtk/gtk.h>

#include "shell/window_size.h"

namespace tarvel {

// The size the page's view asks for in `window` at the desktop's text scale.
WindowSize scaled_content_size(GtkWindow* window);

// Gives `window` and the view in it that size, which the user cannot change.
void fit_to_text_scale(GtkWindow* window);

// Fits `window` now and whenever the desktop's text scale changes, and offers the window manager
// no maximise and no resize.
void keep_fitted_to_text_scale(GtkWindow* window);

}  // namespace tarvel
