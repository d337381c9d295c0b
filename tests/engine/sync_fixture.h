// An engine wired to a real ApiClient that talks TLS to an in-process test server, with a
// temporary data directory and tokens held in memory.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/api_client.h"
#include "engine/app_state.h"
#include "engine/store.h"
#include "errors.h"
#include "https_test_server.h"
#include "locked_engine.h"
#include "memory_token_store.h"
#include "temp_dir.h"

namespace tarvel::testing {

inline std::string state_json(const std::string& date, const std::string& employee = "",
                              std::int64_t server_time = 1) {
    return R"({"server_time":)" + std::to_string(server_time) + R"(,"date":")" + date +
           R"(","utc_offset":10800,"employee":")" + employee + R"("})";
}

// A memory token store that lets a test act just before a token is stored.
class HookedTokenStore : public MemoryTokenStore {
public:
    Result<void, Error> set(std::string_view id, std::string_view token) override {
        if (before_set) {
            before_set();
        }
        return MemoryTokenStore::set(id, token);
    }
    std::function<void()> before_set;
};

class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ApiClientOptions options{server.origin(), trusted_ca_file().string(), "0.1.5"};
        options.after_exchange = [this](std::string_view path) {
            if (after_exchange) {
                after_exchange(path);
            }
        };
        auto client = ApiClient::create(std::move(options));
        ASSERT_TRUE(client) << client.error();
        api = std::move(*client);
        app =
            std::make_unique<AppState>(*api, tokens, dir.path(), server.origin(), store::Loaded{});
    }

    // Adds a bound account with its token and queued events, as a start-up load would. The
    // reference is for the test's set-up, before anything else runs.
    Account& add_account(const std::string& id, const std::string& name,
                         std::vector<Event> queue = {}) {
        EXPECT_TRUE(tokens.set(id, "token-" + id));
        Account account = store::load_account(dir.path(), id, "token-" + id, name);
        account.queue = std::move(queue);
        LockedEngine(*app)->accounts.push_back(std::move(account));
        return LockedEngine(*app)->accounts.back();
    }

    // Every call then ends without an HTTP answer, as with no network.
    void go_offline() {
        TestAnswer cut = TestAnswer().drop();
        for (const char* path : {"/api/v1/state", "/api/v1/events", "/api/v1/bind"}) {
            server.answer(path == std::string("/api/v1/state") ? "GET" : "POST", path, cut);
        }
    }

    // Returns once the engine, looked at under its lock, shows what another thread was to do.
    void wait_for_engine(const std::function<bool(const Engine&)>& reached) {
        for (;;) {
            {
                MutexLock lock(app->engine_lock);
                if (reached(app->engine())) {
                    return;
                }
            }
            std::this_thread::yield();
        }
    }

    std::vector<RecordedRequest> requests_to(const std::string& path) const {
        std::vector<RecordedRequest> matching;
        for (RecordedRequest& request : server.requests()) {
            if (request.path == path) {
                matching.push_back(std::move(request));
            }
        }
        return matching;
    }

    HttpsTestServer server;
    TempDir dir;
    HookedTokenStore tokens;
    // Called on the requesting thread after each exchange with the server (ApiClientOptions);
    // set it before the first request.
    std::function<void(std::string_view path)> after_exchange;
    std::unique_ptr<ApiClient> api;
    std::unique_ptr<AppState> app;
};

}  // namespace tarvel::testing
