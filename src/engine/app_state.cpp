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

}  // namespace tarvel
