// The command bridge inside the webview: window.core for the page (a user script injected at
// document start), each call answered by the command table on the program's runner, and the
// program's events pushed to the page. Main thread only, which its entry points assert.
#pragma once

#include <atomic>
#include <functional>
#include <string_view>

#include <webkit2/webkit2.h>

#include "engine/app_state.h"
#include "shell/runner.h"

namespace tarvel {

class CommandBridge {
public:
    // Installs window.core into the pages of `manager`'s view, which must show only `page_origin`.
    CommandBridge(WebKitUserContentManager* manager, WebKitWebView* view,
                  std::string_view page_origin);
    ~CommandBridge();
    CommandBridge(const CommandBridge&) = delete;
    CommandBridge& operator=(const CommandBridge&) = delete;

    // Commands answer from this state and run on this runner; set once the program is set up.
    void set_core(AppState& app, Runner& runner) {
        runner_.store(&runner);
        app_.store(&app);
    }

    // Main thread: the page reports whether it holds anything of its own (page_state).
    void on_page_state(std::function<void(bool keeps)> handler) {
        page_state_handler_ = std::move(handler);
    }

    // Main thread. Calls the page's listeners of `name` with the payload, a JSON text of our own.
    void push_event(std::string_view name, std::string_view payload_json);

private:
    static gboolean on_message(WebKitUserContentManager* manager, JSCValue* message,
                               WebKitScriptMessageReply* reply, gpointer self);
    void handle(JSCValue* message, WebKitScriptMessageReply* reply);

    WebKitUserContentManager* manager_;  // kept alive by a reference of our own
    gulong handler_ = 0;
    WebKitWebView* view_;
    std::string_view page_origin_;
    std::atomic<AppState*> app_{nullptr};
    std::atomic<Runner*> runner_{nullptr};
    std::function<void(bool)> page_state_handler_;
};

}  // namespace tarvel
