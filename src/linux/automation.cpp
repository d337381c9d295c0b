#include "linux/automation.h"

#include <string>

#include "shell/config.h"

namespace tarvel {

namespace {

WebKitWebView* hand_over_view(WebKitAutomationSession*, gpointer view) {
    return *static_cast<WebKitWebView* const*>(view);
}

void start_automation(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(config::kExecutableName).c_str());
    webkit_application_info_set_version(info, config::kVersionMajor, config::kVersionMinor,
                                        config::kVersionPatch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(hand_over_view), view);
}

void end_automation(WebKitWebView*, gpointer on_end) {
    (*static_cast<std::function<void()>*>(on_end))();
}

}  // namespace

void allow_automation(WebKitWebContext* context, WebKitWebView* const* view) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(start_automation),
                     const_cast<WebKitWebView**>(view));
}

void end_automation_on_close(WebKitWebView* view, std::function<void()>* on_end) {
    g_signal_connect(view, "close", G_CALLBACK(end_automation), on_end);
}

}  // namespace tarvel
