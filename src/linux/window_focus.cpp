#include "linux/window_focus.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace tarvel {

namespace {

// The moment to claim the focus with. A show comes from the tray, from another copy or from the
// reminder, not from an input event of this window, so GTK would use the time of the window's last
// input, and an X server ignores focus requests older than its latest focus change.
guint32 focus_time(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    if (surface != nullptr && GDK_IS_X11_WINDOW(surface)) {
        return gdk_x11_get_server_time(surface);
    }
#endif
    return GDK_CURRENT_TIME;
}

}  // namespace

void present_with_focus(GtkWindow* window, const std::string& activation_token) {
    gtk_widget_show(GTK_WIDGET(window));
    gtk_window_deiconify(window);
#ifdef GDK_WINDOWING_WAYLAND
    // Used by the focus request that present() makes: a token serves once.
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    if (GDK_IS_WAYLAND_DISPLAY(display) && !activation_token.empty()) {
        gdk_wayland_display_set_startup_notification_id(display, activation_token.c_str());
    }
#else
    (void)activation_token;
#endif
    gtk_window_present_with_time(window, focus_time(window));
}

// GTK learns of a focus change from an event that may still wait in its queue when a tray click
// arrives over D-Bus, and would then hide a window that has just lost the focus instead of bringing
// it forward; the X server knows at once.
bool has_focus_now(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    if (surface != nullptr && GDK_IS_X11_WINDOW(surface)) {
        Display* display = GDK_WINDOW_XDISPLAY(surface);
        Window focus = None;
        int revert_to = 0;
        XGetInputFocus(display, &focus, &revert_to);
        // Under a window manager GTK gives the focus to a small child window of its own.
        while (focus != None && focus != PointerRoot) {
            if (focus == GDK_WINDOW_XID(surface)) {
                return true;
            }
            Window root = None;
            Window parent = None;
            Window* children = nullptr;
            unsigned int count = 0;
            if (XQueryTree(display, focus, &root, &parent, &children, &count) == 0) {
                return false;
            }
            if (children != nullptr) {
                XFree(children);
            }
            focus = parent == root ? None : parent;
        }
        return false;
    }
#endif
    return gtk_window_is_active(window);
}

}  // namespace tarvel
