#include "linux/page_scheme.h"

#include "base/catalogue.h"
#include "base/glib_ptr.h"
#include "linux/page_files.h"
#include "shell/config.h"

namespace tarvel {

namespace {

constexpr const char* kScheme = "tarvel";

bool is_page_address(const char* uri) {
    return uri != nullptr && std::string_view(uri).substr(0, kPageOrigin.size()) == kPageOrigin;
}

// Only the page's own files are served, nothing else that the resources hold.
const page::File* find_page_file(const char* uri, const char* path) {
    if (!is_page_address(uri) || path == nullptr) {
        return nullptr;
    }
    for (const page::File& file : page::kFiles) {
        if (file.path == path) {
            return &file;
        }
    }
    return nullptr;
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    const page::File* file = find_page_file(webkit_uri_scheme_request_get_uri(request),
                                            webkit_uri_scheme_request_get_path(request));
    GBytesPtr bytes;
    if (file != nullptr) {
        bytes.reset(g_resources_lookup_data(file->resource, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
    }
    if (!bytes) {
        GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND,
                                            catalogue::text(catalogue::Message::NoSuchPageFile)));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(
        stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), file->mime_type);
    // With headers of its own the response takes its type from them, not from the call above;
    // and with nosniff a style sheet or script without its type would be refused.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", file->content_type);
    soup_message_headers_append(headers, "Content-Security-Policy", page::kPolicy);
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        return FALSE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (is_page_address(uri)) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

gboolean refuse_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                             gpointer) {
    return TRUE;
}

}  // namespace

void serve_page_scheme(WebKitWebContext* context) {
    webkit_web_context_register_uri_scheme(context, kScheme, serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_local(security, kScheme);
}

void keep_on_page(WebKitWebView* view) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
    if (!config::kDeveloperTools) {
        g_signal_connect(view, "context-menu", G_CALLBACK(refuse_context_menu), nullptr);
    }
}

}  // namespace tarvel
