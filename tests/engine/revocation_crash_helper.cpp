// Ends the binding of the data directory's only account as a revocation does, and kills itself
// at the named step, as the revocation crash test needs.
//
//   engine_revocation_crash_helper <data directory> <keyring service> <step | "none">
//
// The step is one the engine names to its revocation hook ("kept", "token removed", "index
// written"); with "none" the revocation runs to its end and the helper exits with status 0.
#include <signal.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "api/api_client.h"
#include "api/token_store.h"
#include "engine/app_state.h"
#include "engine/store.h"
#include "engine/sync.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <data directory> <keyring service> <step>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path data_dir = argv[1];
    const std::string stop_at = argv[3];
    std::unique_ptr<tarvel::TokenStore> tokens = tarvel::make_keychain_token_store(argv[2]);
    auto loaded = tarvel::store::load_at_startup(data_dir, *tokens);
    // Nothing is sent: the revocation itself makes no request.
    auto api = tarvel::ApiClient::create({"https://127.0.0.1:9", "", "0.1.5"});
    if (!loaded || !api || loaded->accounts.size() != 1) {
        std::fprintf(stderr, "the data directory does not hold one bound account\n");
        return 3;
    }
    const std::string id = loaded->accounts[0].id;
    const std::string token = loaded->accounts[0].token;
    tarvel::AppState app(**api, *tokens, data_dir, "https://127.0.0.1:9", std::move(*loaded));
    app.revocation_step = [&](std::string_view step) {
        if (step == stop_at) {
            ::raise(SIGKILL);
        }
    };
    tarvel::MutexLock cycle(app.sync_lock);
    tarvel::unbind_by_admin(app, id, token);
    return 0;
}
