// The application's shared state: the one engine, its two locks and the services it uses.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

#include "api/api_client.h"
#include "api/token_store.h"
#include "engine/engine.h"
#include "engine/store.h"
#include "engine/view.h"

namespace tarvel {

struct AppState {
    AppState(ApiClient& api, TokenStore& tokens, std::filesystem::path data_dir,
             std::string server_url, store::Loaded loaded);

    ApiClient& api;
    TokenStore& tokens;
    const std::filesystem::path data_dir;
    const std::string server_url;

    // Lets one sync cycle run at a time. Always taken before engine_lock, never after it.
    std::mutex sync_lock;
    // Guards engine; held only for short sections, never across a server request.
    std::mutex engine_lock;
    Engine engine;
};

// The view for a command's answer or a pushed event, built for `now`: it takes the notice.
View get_view(AppState& app, std::int64_t now);

}  // namespace tarvel
