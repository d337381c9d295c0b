// The main window: a GTK window of a fixed size (360 × 560, grown by the desktop's text scale)
// holding the webview that shows the built-in page from the program's own URI scheme. Created
// hidden; closing it hides it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/glib_ptr.h"
#include "engine/app_state.h"
#include "linux/webkit_bridge.h"
#include "shell/view_backlog.h"

namespace tarvel {

class MainWindow {
public:
    // With `automation` (test builds started with --automation) WebKitWebDriver may drive the
    // view; `on_automation_end` runs when its session closes the view. A page that holds nothing
    // of its own is ended once the window has been hidden for `release_after_seconds` (0: never)
    // and loaded anew when the window is shown again.
    MainWindow(GtkApplication* application, bool automation, unsigned release_after_seconds,
               std::function<void()> on_automation_end);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    void set_app(AppState& app) {
        app_ = &app;
        bridge_->set_app(app);
    }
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
    // A "view" pushed while the window is hidden, or before the page is ready for it, waits in
    // the backlog until both hold.
    void push_event(std::string_view name, std::string_view payload_json);

    // Destroys the window, its view and their web context for good, so that WebKit ends their
    // processes; from then on the calls above do nothing.
    void shut_down();

private:
    static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
    void make_context();
    void load_page(GtkContainer* parent);
    void finish_reload();
    static gboolean offscreen_painted(GtkWidget*, GdkEvent*, gpointer self);
    void page_state_changed(bool keeps);
    void update_release();
    void release_page();
    void present();
    void deliver_held_views();
    static gboolean release_due(gpointer self);
    static gboolean present_due(gpointer self);
    static void visibility_changed(GtkWidget* window, gpointer self);

    static void serve(WebKitURISchemeRequest* request, gpointer self);
    static gboolean decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer self);

    GObjectPtr<WebKitWebContext> context_;  // none while the page is released, but under automation
    const bool automation_;
    GtkWindow* window_ = nullptr;     // owned by the application
    WebKitWebView* view_ = nullptr;   // owned by the window; none while the page is released
    GtkWidget* offscreen_ = nullptr;  // holds a page loaded anew until its first frame
    std::unique_ptr<CommandBridge> bridge_;
    AppState* app_ = nullptr;
    ViewBacklog hidden_views_;
    bool tray_host_ = false;
    std::string activation_token_;
    // put_away() minimised the window because no tray could bring it back, and nothing has
    // shown it since.
    bool minimised_for_no_tray_ = false;
    std::function<void()> on_automation_end_;

    const unsigned release_after_seconds_;
    // What the page last reported; until its first report after a load it counts as holding
    // something, and is not ready for pushed views.
    bool page_keeps_ = true;
    bool page_ready_ = false;
    bool released_ = false;   // its web process ended; loaded anew on the next show
    bool reloading_ = false;  // loaded anew, the window waiting for its first report
    guint release_timer_ = 0;
    guint present_timer_ = 0;
};

}  // namespace tarvel
