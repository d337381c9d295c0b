// WebKitWebDriver's hooks, for test builds started with --automation: the session is named as the
// client's browserName asks, is handed the page's one view, and ends the program's session when
// it closes that view.
#pragma once

#include <functional>

#include <webkit2/webkit2.h>

namespace tarvel {

// Lets WebDriver drive `context`; a session asking for a browsing context gets `*view`, which
// must outlive the context.
void allow_automation(WebKitWebContext* context, WebKitWebView* const* view);

// Calls `*on_end`, which must outlive `view`, when the session closes `view`.
void end_automation_on_close(WebKitWebView* view, std::function<void()>* on_end);

}  // namespace tarvel
