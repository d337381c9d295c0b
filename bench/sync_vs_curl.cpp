// Delivers 1000 queued events of one account through one sync cycle to the development server
// on loopback and, in the same run, has curl make the same 1000 POST requests over one kept-alive
// connection. Prints both times and their ratio (the client's time over curl's).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "api/api_client.h"
#include "devserver_process.h"
#include "engine/app_state.h"
#include "engine/store.h"
#include "engine/sync.h"

namespace tarvel {
namespace {

constexpr int kEvents = 1000;
constexpr int kRounds = 3;

class OneToken : public TokenStore {
public:
    Result<std::optional<std::string>, std::string> get(std::string_view) override {
        return std::optional<std::string>{};
    }
    Result<void, std::string> set(std::string_view, std::string_view) override { return {}; }
    Result<void, std::string> remove(std::string_view) override { return {}; }
};

// Reasons for a day that was never late: the server answers every one with the same refusal,
// so each round asks it for exactly the same work.
std::vector<Event> make_events(int round) {
    std::vector<Event> events;
    for (int i = 0; i < kEvents; ++i) {
        char id[40];
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%06d%06d", round, i);
        events.push_back(Event{id, "late_reason", 0, "2000-01-01", "Задержался транспорт"});
    }
    return events;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double time_curl(const testing::DevserverProcess& server, const std::string& token,
                 const std::filesystem::path& dir, int round) {
    std::filesystem::path config = dir / ("curl-" + std::to_string(round) + ".cfg");
    {
        std::ofstream out(config);
        bool first = true;
        for (const Event& event : make_events(round + 100)) {
            if (!first) {
                out << "next\n";
            }
            first = false;
            // Options after "next" start afresh, so every request names the CA again.
            out << "url = \"" << server.origin() << "/api/v1/events\"\n"
                << "cacert = \"" << server.ca_file() << "\"\n"
                << "header = \"Authorization: Bearer " << token << "\"\n"
                << "header = \"Content-Type: application/json\"\n"
                << "user-agent = \"TarvelOffice/0.1.5\"\n"
                << "data-binary = " << nlohmann::json(to_json(event)).dump() << "\n"
                << "output = \"/dev/null\"\n";
        }
    }
    std::string command = "curl --silent --show-error --config '" + config.string() + "'";
    auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
        std::cerr << "curl failed\n";
        return -1;
    }
    return seconds_since(start);
}

double time_sync(AppState& app, const std::string& id, int round) {
    {
        std::lock_guard lock(app.engine_lock);
        Account* account = app.engine.find(id);
        account->queue = make_events(round);
        (void)store::write_record_file(account->queue_path, to_json(account->queue));
    }
    auto start = std::chrono::steady_clock::now();
    sync_cycle(app);
    double elapsed = seconds_since(start);
    std::lock_guard lock(app.engine_lock);
    if (!app.engine.find(id)->queue.empty()) {
        std::cerr << "the sync cycle did not deliver the queue\n";
        return -1;
    }
    return elapsed;
}

int run() {
    char pattern[] = "/tmp/tarvel-sync-bench-XXXXXX";
    std::filesystem::path dir = mkdtemp(pattern);
    testing::DevserverProcess server(dir / "server");
    auto api = ApiClient::create({server.origin(), server.ca_file(), "0.1.5"});
    if (!api) {
        std::cerr << api.error() << "\n";
        return 1;
    }
    auto bound = (*api)->bind_device(server.code(), "bench (linux)");
    if (!bound) {
        std::cerr << "binding failed: " << user_message(bound.error()) << "\n";
        return 1;
    }
    OneToken tokens;
    store::Loaded loaded;
    loaded.accounts.push_back(store::load_account(dir, "bbbbbbbb", bound->token, bound->employee));
    AppState app(**api, tokens, dir, server.origin(), std::move(loaded));

    double best_sync = 1e9, best_curl = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        double curl = time_curl(server, bound->token, dir, round);
        double sync = time_sync(app, "bbbbbbbb", round);
        if (curl < 0 || sync < 0) {
            return 1;
        }
        best_curl = std::min(best_curl, curl);
        best_sync = std::min(best_sync, sync);
    }
    std::printf("events: %d (best of %d rounds)\n", kEvents, kRounds);
    std::printf("sync cycle: %.3f s (%.3f ms per event)\n", best_sync, best_sync * 1000 / kEvents);
    std::printf("curl:       %.3f s (%.3f ms per event)\n", best_curl, best_curl * 1000 / kEvents);
    std::printf("ratio sync/curl: %.2f\n", best_sync / best_curl);
    std::filesystem::remove_all(dir);
    return 0;
}

}  // namespace
}  // namespace tarvel

int main() {
    return tarvel::run();
}
