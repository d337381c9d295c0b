// The main window: a GTK window of a fixed size (360 × 560, grown by the desktop's text scale)
// holding the page (see PageHost). Created hidden; closing it puts it away, which hides it while a
// tray can bring it back and minimises it while none can.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <gtk/gtk.h>

#include "engine/app_state.h"
#include "linux/page_host.h"

namespace tarvel {

class MainWindow {
public:
    // With `automation` (test builds started with --automation) WebKitWebDriver may drive the
    // view; `on_automation_end` runs when its session closes the view. A page that holds nothing
    // of its own is ended once the window has been hidden for `release_after_seconds` (0: never)
    // and loaded anew when the window is shown again.
    MainWindow(GtkApplication* application, bool automation, unsigned release_after_seconds,
               std::function<void()> on_automation_end);
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    void set_core(AppState& app, Runner& runner) { page_->set_core(app, runner); }
    void attach_close_handler();

    // Shows, un-minimises and focuses the window. A released page is loaded first: the window
    // appears once the new page has rendered the views held for it, or after a short bound.
    void show();
    // The token a tray host or launcher gave for the next show: on Wayland the compositor lets
    // the window take the focus with it, and with nothing else.
    void set_activation_token(std::string token) { activation_token_ = std::move(token); }
    // Hides the window while a tray host shows the icon that brings it back; minimises it while
    // there is none, so that it stays in the taskbar.
    void put_away();
    // The tray's primary click: puts a visible window that has the focus away, otherwise shows
    // it.
    void toggle();
    // Whether a tray host shows the icon, as known before the window is first shown or put away.
    void set_tray_host(bool present) { tray_host_ = present; }
    // A tray host came or went while the program runs. When one comes, a window minimised in
    // place of hiding is hidden; when it goes, a hidden window is minimised instead.
    void tray_host_changed(bool present);
    // A "view" pushed while the window is hidden, or before the page is ready for it, waits
    // until both hold.
    void push_event(std::string_view name, std::string_view payload_json) {
        page_->push_event(name, payload_json);
    }
    // Loads the page anew, with the views held for it, as soon as it holds nothing of its own
    // (for a change the page takes only at its load).
    void reload_page_when_free() { page_->reload_when_free(); }
    // Whether a screen reader may be listening; the page is told (see PageHost).
    void set_screen_reader(bool on) { page_->set_screen_reader(on); }

    // Destroys the window, its view and their web context for good, so that WebKit ends their
    // processes; from then on the calls above do nothing.
    void shut_down();

private:
    static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
    void present();

    GtkWindow* window_ = nullptr;  // owned by the application; none once shut down
    std::unique_ptr<PageHost> page_;
    bool tray_host_ = false;
    std::string activation_token_;
    // put_away() minimised the window because no tray could bring it back, and nothing has
    // shown it since.
    bool minimised_for_no_tray_ = false;
};

}  // namespace tarvel
