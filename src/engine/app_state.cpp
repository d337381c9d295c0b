#include "engine/app_state.h"

namespace tarvel {

AppState::AppState(ApiClient& api_client, TokenStore& token_store, std::filesystem::path data,
                   std::string server, store::Loaded loaded)
    : api(api_client),
      tokens(token_store),
      data_dir(std::move(data)),
      server_url(std::move(server)) {
    engine.accounts = std::move(loaded.accounts);
    engine.current = std::move(loaded.current);
}

View get_view(AppState& app, std::int64_t now) {
    std::lock_guard lock(app.engine_lock);
    return build_view(app.engine, app.server_url, now, true);
}

}  // namespace tarvel
