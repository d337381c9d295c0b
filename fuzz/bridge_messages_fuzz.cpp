// Feeds arbitrary bytes to the bridge's message reader and writers, as the page (or a script that
// got into it) could send them: the call read from them, the page's state report in it, the
// answer that carries them back in an error, and the event script that carries them as a payload.
// An answer must always be JSON, and a script never anything but ASCII, so that no text can end
// its string or its line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/bridge_messages.h"

namespace {

void check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (std::optional<tarvel::BridgeCall> call = tarvel::read_bridge_call(text)) {
        if (call->command == "page_state") {
            (void)tarvel::read_page_state(call->args);
        }
    }

    // Outside text reaches an error answer as a server's message and as a command's name.
    for (const std::string& answer :
         {tarvel::bridge_answer("get_view", tarvel::Unexpected{tarvel::Error{
                                                tarvel::ErrorKind::Rejected, std::string(text)}}),
          tarvel::bridge_answer(
              text, tarvel::Unexpected{tarvel::Error{tarvel::ErrorKind::UnknownCommand, {}}})}) {
        const nlohmann::json read = nlohmann::json::parse(answer, nullptr, false);
        check(read.is_object() && read.size() == 1 && read.contains("error") &&
              read["error"].is_string());
    }

    if (std::optional<std::string> script = tarvel::event_script("view", text)) {
        for (const char c : *script) {
            check(static_cast<unsigned char>(c) < 0x80 && c != '\n' && c != '\r');
        }
    }
    return 0;
}
