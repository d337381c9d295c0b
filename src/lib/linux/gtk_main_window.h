// The main window: a fixed 360 × 560 GTK window holding the webview that shows the built-in page
// from the program's own URI scheme. Created hidden; closing it hides it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/glib_ptr.h"
#include "engine/app_state.h"
#include "lib/linux/webkit_bridge.h"
#include "lib/view_backlog.h"

namespace tarvel {

class MainWindow {
public:
    // With `automation` (test builds started with --automation) WebKitWebDriver may drive the
    // view; `on_automation_end` runs when its session closes the view.
    MainWindow(GtkApplication* application, bool automation,
               std::function<void()> on_automation_end);
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    void set_app(AppState& app) { bridge_->set_app(app); }
    void attach_close_handler();

    // Shows, un-minimises and focuses the window.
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
    // A "view" pushed while the window is hidden waits in the backlog until the window is shown.
    void push_event(std::string_view name, std::string_view payload_json);

    // Destroys the window, its view and their web context for good, so that WebKit ends their
    // processes; from then on the calls above do nothing.
    void shut_down();

private:
    static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static void serve(WebKitURISchemeRequest* request, gpointer self);
    static gboolean decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer self);

    GObjectPtr<WebKitWebContext> context_;
    GtkWindow* window_ = nullptr;    // owned by the application
    WebKitWebView* view_ = nullptr;  // owned by the window
    std::unique_ptr<CommandBridge> bridge_;
    ViewBacklog hidden_views_;
    bool tray_host_ = false;
    std::string activation_token_;
    // put_away() minimised the window because no tray could bring it back, and nothing has
    // shown it since.
    bool minimised_for_no_tray_ = false;
    std::function<void()> on_automation_end_;
};

}  // namespace tarvel
