#include "linux/gtk_main_window.h"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include "linux/window_focus.h"
#include "linux/window_geometry.h"
#include "shell/config.h"

namespace tarvel {

namespace {

gboolean put_away_on_close(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<MainWindow*>(self)->put_away();
    return TRUE;
}

bool on_wayland(GtkWindow* window) {
#ifdef GDK_WINDOWING_WAYLAND
    return GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)));
#else
    (void)window;
    return false;
#endif
}

}  // namespace

MainWindow::MainWindow(GtkApplication* application, bool automation, unsigned release_after_seconds,
                       std::function<void()> on_automation_end) {
    window_ = GTK_WINDOW(gtk_application_window_new(application));
    // The program's one window, labelled as the rest of the program calls it.
    gtk_widget_set_name(GTK_WIDGET(window_), "main");
    gtk_window_set_title(window_, std::string(config::kProductName).c_str());
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(&MainWindow::on_state), this);
    page_ =
        std::make_unique<PageHost>(window_, config::kWebDriver && automation, release_after_seconds,
                                   std::move(on_automation_end), [this] { present(); });
    keep_fitted_to_text_scale(window_);
}

void MainWindow::attach_close_handler() {
    g_signal_connect(window_, "delete-event", G_CALLBACK(put_away_on_close), this);
}

void MainWindow::shut_down() {
    if (window_ == nullptr) {
        return;
    }
    GtkWidget* window = GTK_WIDGET(window_);
    window_ = nullptr;
    page_->shut_down();
    gtk_widget_destroy(window);
}

void MainWindow::show() {
    if (window_ == nullptr || page_->state() == PageHost::State::reloading) {
        // Shut down; or loaded anew, appearing as soon as the new page is ready.
        return;
    }
    // Wayland gives a program no way to un-minimise its window, nor word that the user did. A
    // window minimised in place of hiding is mapped afresh instead, which every compositor
    // shows; the page in it stays as it was.
    if (minimised_for_no_tray_ && on_wayland(window_)) {
        gtk_widget_hide(GTK_WIDGET(window_));
    }
    minimised_for_no_tray_ = false;
    if (page_->state() == PageHost::State::released) {
        page_->reload_off_screen();
        return;
    }
    present();
}

void MainWindow::present() {
    if (window_ == nullptr) {
        return;
    }
    // The page catches up before its first frame on screen.
    page_->deliver_held_views();
    present_with_focus(window_, activation_token_);
    activation_token_.clear();
}

void MainWindow::put_away() {
    // A token given for this click is spent on it.
    activation_token_.clear();
    if (tray_host_) {
        minimised_for_no_tray_ = false;
        gtk_widget_hide(GTK_WIDGET(window_));
        return;
    }
    // Minimised before it is mapped, a window never shown yet goes straight to the taskbar.
    minimised_for_no_tray_ = true;
    // The taskbar may restore it without asking us: it must hold a page.
    page_->load_if_released();
    gtk_window_iconify(window_);
    gtk_widget_show(GTK_WIDGET(window_));
    // Wayland knows no initial state: a window can be minimised only once it is there.
    if (on_wayland(window_)) {
        gtk_window_iconify(window_);
    }
}

void MainWindow::toggle() {
    if (window_ == nullptr) {
        return;
    }
    if (gtk_widget_get_visible(GTK_WIDGET(window_)) && has_focus_now(window_)) {
        put_away();
        return;
    }
    // Hidden, or visible behind other windows, or minimised: bring it forward.
    show();
}

void MainWindow::tray_host_changed(bool present) {
    tray_host_ = present;
    if (window_ == nullptr) {
        return;
    }
    // Once the event loop runs, a hidden window is one that was put away.
    const bool hidden = !gtk_widget_get_visible(GTK_WIDGET(window_));
    if ((present && minimised_for_no_tray_) || (!present && hidden)) {
        put_away();
    }
}

gboolean MainWindow::on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    // Restored from the taskbar by the user: the window is in use, not put away.
    if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) != 0 &&
        (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) == 0) {
        self->minimised_for_no_tray_ = false;
    }
    return FALSE;
}

}  // namespace tarvel
