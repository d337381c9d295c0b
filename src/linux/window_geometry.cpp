#include "linux/window_geometry.h"

namespace tarvel {

namespace {

// Offers the window manager no maximise and no resize, only move, minimise and close.
void limit_window_functions(GtkWidget* window, gpointer) {
    gdk_window_set_functions(
        gtk_widget_get_window(window),
        static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_MINIMIZE | GDK_FUNC_CLOSE));
}

}  // namespace

// WebKit zooms the page by the screen's font resolution over 96 dpi, which is how GTK carries the
// desktop's text scale (Xft/DPI, GNOME's "Large Text", GDK_DPI_SCALE). The view asks for the size
// that keeps the page's own layout at that zoom, within the monitor's work area.
WindowSize scaled_content_size(GtkWindow* window) {
    GtkWidget* widget = GTK_WIDGET(window);
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkWindow* surface = gtk_widget_get_window(widget);
    GdkMonitor* monitor = surface != nullptr ? gdk_display_get_monitor_at_window(display, surface)
                                             : gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) {
        monitor = gdk_display_get_monitor(display, 0);
    }
    GdkRectangle area{};
    if (monitor != nullptr) {
        gdk_monitor_get_workarea(monitor, &area);
    }
    const double dpi = gdk_screen_get_resolution(gtk_widget_get_screen(widget));
    return content_size(dpi / 96.0, area.width, area.height);
}

void fit_to_text_scale(GtkWindow* window) {
    const WindowSize size = scaled_content_size(window);
    // While its page is released the window holds no view; the next one is fitted as it comes.
    if (GtkWidget* view = gtk_bin_get_child(GTK_BIN(window)); view != nullptr) {
        gtk_widget_set_size_request(view, size.width, size.height);
    }
    // Equal least and largest sizes keep the user from resizing it.
    GdkGeometry hints{};
    hints.min_width = hints.max_width = size.width;
    hints.min_height = hints.max_height = size.height;
    gtk_window_set_geometry_hints(
        window, nullptr, &hints,
        static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    gtk_window_resize(window, size.width, size.height);
}

void keep_fitted_to_text_scale(GtkWindow* window) {
    // Resizable for GTK only, so that it takes each size set by fit_to_text_scale: a window that
    // GTK may not resize keeps the natural size of its web view, which is the view's current size
    // and so never shrinks. The size hints and the window manager functions keep the user from
    // resizing it.
    g_signal_connect(window, "realize", G_CALLBACK(limit_window_functions), nullptr);
    fit_to_text_scale(window);
    // Again whenever the desktop's text scale changes (GTK updates the screen's resolution before
    // this handler runs).
    g_signal_connect_object(gtk_widget_get_settings(GTK_WIDGET(window)), "notify::gtk-xft-dpi",
                            G_CALLBACK(fit_to_text_scale), window, G_CONNECT_SWAPPED);
}

}  // namespace tarvel
