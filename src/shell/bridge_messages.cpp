#include "shell/bridge_messages.h"

#include <nlohmann/json.hpp>

#include "base/catalogue.h"
#include "base/json_reader.h"

namespace tarvel {

namespace {

using Json = nlohmann::json;

// The JSON library refuses to write a string that is not UTF-8, by throwing; a text from outside
// (a system message, say) is written with each invalid piece replaced by U+FFFD instead.
std::string to_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// ASCII only: no character of the value can end a string or a line of the script it goes into.
std::string ascii_json(const Json& value) {
    return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

// The answer when not even an answer can be made (memory ran out): a fixed text, made while
// memory was still there.
const std::string kNoAnswer =
    to_text(Json{{"error", catalogue::text(catalogue::Message::AnswerNotMade)}});

}  // namespace

std::optional<BridgeCall> read_bridge_call(std::string_view message_json) {
    std::optional<Json> message = json::parse_strict(message_json);
    if (!message || !message->is_object()) {
        return std::nullopt;
    }
    const auto command = message->find("cmd");
    if (command == message->end() || !command->is_string()) {
        return std::nullopt;
    }
    const auto args = message->find("args");
    return BridgeCall{command->get<std::string>(),
                      args == message->end() ? Json::object() : std::move(*args)};
}

std::optional<bool> read_page_state(const Json& args) {
    if (!args.is_object() || args.size() != 1) {
        return std::nullopt;
    }
    const auto keeps = args.find("keeps");
    if (keeps == args.end() || !keeps->is_boolean()) {
        return std::nullopt;
    }
    return keeps->get<bool>();
}

std::string bridge_answer(std::string_view command, const Result<std::string, Error>& result) {
    try {
        if (!result) {
            return to_text(Json{{"error", catalogue::command_error(command, result.error())}});
        }
        return R"({"ok":)" + *result + "}";
    } catch (...) {
        return kNoAnswer;
    }
}

std::optional<std::string> event_script(std::string_view name, std::string_view payload_json) {
    const Json payload = Json::parse(payload_json, nullptr, false);
    if (payload.is_discarded()) {
        return std::nullopt;
    }
    return "window.__tarvelEmit(" + ascii_json(std::string(name)) + "," + ascii_json(payload) +
           ");";
}

}  // namespace tarvel
