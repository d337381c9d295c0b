// The main window: a fixed 360 × 560 GTK window holding the webview that shows the built-in page
// from the program's own URI scheme. Created hidden; closing it hides it.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "engine/app_state.h"
#include "base/glib_ptr.h"
#include "lib/view_backlog.h"
#include "lib/linux/webkit_bridge.h"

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
    // The tray's primary click: hides a visible window that has the focus, otherwise shows it.
    void toggle();
    // A "view" pushed while the window is hidden waits in the backlog until the window is shown.
    void push_event(std::string_view name, std::string_view payload_json);

private:
    static void serve(WebKitURISchemeRequest* request, gpointer self);
    static gboolean decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer self);

    GObjectPtr<WebKitWebContext> context_;
    GtkWindow* window_ = nullptr;    // owned by the application
    WebKitWebView* view_ = nullptr;  // owned by the window
    std::unique_ptr<CommandBridge> bridge_;
    ViewBacklog hidden_views_;
    std::function<void()> on_automation_end_;
};

}  // namespace tarvel
