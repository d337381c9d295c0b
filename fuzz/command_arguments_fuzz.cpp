// Feeds arbitrary argument objects to every command of the page's command table. The first byte
// picks the command. The engine has no accounts, and the server origin is a closed local port,
// so nothing leaves the machine.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/api_client.h"
#include "base/catalogue.h"
#include "engine/app_state.h"
#include "shell/commands.h"

namespace {

class NoTokens : public tarvel::TokenStore {
public:
    tarvel::Result<std::optional<std::string>, tarvel::Error> get(std::string_view) override {
        return std::optional<std::string>{};
    }
    tarvel::Result<void, tarvel::Error> set(std::string_view, std::string_view) override {
        return tarvel::Unexpected{tarvel::Error{tarvel::ErrorKind::TokenSaveFailed, "no store"}};
    }
    tarvel::Result<void, tarvel::Error> remove(std::string_view) override { return {}; }
};

// The statics are built on the first call and shared by all later inputs, so state left by one
// input can affect the next. `state` comes last because it is constructed from the others, and is
// therefore destroyed first.
tarvel::AppState& app() {
    static NoTokens tokens;
    static std::unique_ptr<tarvel::ApiClient> api =
        tarvel::ApiClient::create({"https://127.0.0.1:9", "", "0.1.5"}).value();
    static std::filesystem::path dir = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tarvel-fuzz-XXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs this writable string, which afterwards
        // holds the real directory name.
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        return std::filesystem::path(pattern);
    }();
    static tarvel::AppState state(*api, tokens, dir, "https://127.0.0.1:9", {});
    return state;
}

constexpr const char* kCommands[] = {"get_view",     "sync_now",         "bind",
                                     "late_preview", "start_day",        "start_day_late",
                                     "end_day",      "send_reason",      "switch_account",
                                     "records_mine", "records_not_mine", "no_such_command"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const char* command = kCommands[data[0] % std::size(kCommands)];
    std::string_view args(reinterpret_cast<const char*>(data + 1), size - 1);
    auto answer = tarvel::run_command(app(), command, args);
    // Whatever goes wrong, the page is told something.
    if (!answer && tarvel::catalogue::command_error(command, answer.error()).empty()) {
        std::abort();
    }
    return 0;
}
