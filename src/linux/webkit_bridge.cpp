#include "linux/webkit_bridge.h"

#include <memory>
#include <string>

#include "base/glib_ptr.h"
#include "linux/main_thread.h"
#include "shell/bridge_messages.h"
#include "shell/commands.h"

namespace tarvel {

namespace {

constexpr const char* kHandlerName = "core";
constexpr const char* kScriptResource = "/ru/tarvel-mirk/office/bridge.js";

using ReplyPtr = CHandle<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

// A call in flight: the reply and the script context it answers in stay on the main thread.
struct Call {
    ReplyPtr reply;
    GObjectPtr<JSCContext> context;

    void answer(const std::string& text) {
        GObjectPtr<JSCValue> value(jsc_value_new_string(context.get(), text.c_str()));
        webkit_script_message_reply_return_value(reply.get(), value.get());
    }
};

std::string load_script() {
    GBytesPtr bytes(
        g_resources_lookup_data(kScriptResource, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
    if (!bytes) {
        return {};
    }
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    return std::string(data, size);
}

}  // namespace

CommandBridge::CommandBridge(WebKitUserContentManager* manager, WebKitWebView* view,
                             std::string_view page_origin)
    : manager_(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(manager))),
      view_(view),
      page_origin_(page_origin) {
    const std::string source = load_script();
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);

    handler_ = g_signal_connect(manager, "script-message-with-reply-received::core",
                                G_CALLBACK(&CommandBridge::on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName,
                                                                           nullptr);
}

// Calls still in flight answer without the bridge: each holds its own reply.
CommandBridge::~CommandBridge() {
    g_signal_handler_disconnect(manager_, handler_);
    g_object_unref(manager_);
}

gboolean CommandBridge::on_message(WebKitUserContentManager*, JSCValue* message,
                                   WebKitScriptMessageReply* reply, gpointer self) {
    static_cast<CommandBridge*>(self)->handle(message, reply);
    return TRUE;
}

void CommandBridge::handle(JSCValue* message, WebKitScriptMessageReply* reply) {
    assert_main_thread();
    auto call = std::make_unique<Call>();
    call->reply = ReplyPtr(webkit_script_message_reply_ref(reply));
    call->context = retain(jsc_value_get_context(message));

    // Only our own page may call: navigation elsewhere is refused, and this holds even so.
    const char* uri = webkit_web_view_get_uri(view_);
    if (uri == nullptr || std::string_view(uri).substr(0, page_origin_.size()) != page_origin_) {
        call->answer(bridge_answer({}, Unexpected{Error{ErrorKind::ForeignPage, {}}}));
        return;
    }
    AppState* app = app_.load();
    Runner* runner = runner_.load();
    GCharPtr text(jsc_value_to_json(message, 0));
    std::optional<BridgeCall> request = read_bridge_call(text ? text.get() : "");
    if (app == nullptr || runner == nullptr || !request) {
        call->answer(bridge_answer({}, Unexpected{Error{ErrorKind::BadCall, {}}}));
        return;
    }

    // A call answered before start_command returns (page_state) is answered here and then; the
    // others travel on to the main thread with their answer, so that the reply is let go there.
    // The command table decides where each runs: the main thread never waits for one.
    std::shared_ptr<Call> shared = std::move(call);
    const std::string command = request->command;
    start_command(
        *app, *runner, command, std::move(request->args),
        [shared, command](const Result<std::string, Error>& answer) mutable {
            std::string text = bridge_answer(command, answer);
            if (on_main_thread()) {
                shared->answer(text);
                return;
            }
            post_to_main(
                [call = std::move(shared), text = std::move(text)] { call->answer(text); });
        },
        page_state_handler_);
}

void CommandBridge::push_event(std::string_view name, std::string_view payload_json) {
    assert_main_thread();
    if (std::optional<std::string> script = event_script(name, payload_json)) {
        webkit_web_view_evaluate_javascript(view_, script->c_str(), -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
    }
}

}  // namespace tarvel
