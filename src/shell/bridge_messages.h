// The texts that cross the command bridge, kept apart from WebKit so they can be tested: the
// page's call as it arrives, the answer its promise settles with, and the script that delivers an
// event. Text from outside (a server's message, an employee's name) only ever travels inside a
// JSON value written by the JSON library, never as script of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/result.h"

namespace tarvel {

struct BridgeCall {
    std::string command;
    nlohmann::json args;  // the argument value as the page gave it; {} when it gave none
};

// Reads {"cmd": "name", "args": value} strictly (valid UTF-8, no key given twice), once: the
// command table takes the value as it is. nullopt when the message has another shape.
std::optional<BridgeCall> read_bridge_call(std::string_view message_json);

// The page's report of whether it holds anything of its own (an open dialog, typed text, an
// action in flight): the command page_state with {"keeps": true|false} and nothing else. Reads its
// argument object; nullopt when it has another shape.
std::optional<bool> read_page_state(const nlohmann::json& args);

// {"ok": value} for a command's answer, which is JSON text of the program's own writers and goes
// in as it stands, without being read again; {"error": "text"} for its error, in the words of
// catalogue::command_error for `command`. Bytes of the error that are not UTF-8 are replaced, and
// an answer that cannot be made (memory ran out) becomes a fixed error.
std::string bridge_answer(std::string_view command, const Result<std::string, Error>& result);

// The script that hands the event to the page's listeners; nullopt when the payload is not JSON.
std::optional<std::string> event_script(std::string_view name, std::string_view payload_json);

}  // namespace tarvel
