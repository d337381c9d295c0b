// A sync cycle against a server whose answers never complete: a refusal, a revocation or an
// outage that was cut or stalled on the way is no answer, so the queue stays as it was, the
// account and its token stay, and the client counts as offline.
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/api_client.h"
#include "engine/app_state.h"
#include "engine/store.h"
#include "engine/sync.h"
#include "errors.h"
#include "locked_engine.h"
#include "memory_token_store.h"
#include "raw_tls_server.h"
#include "temp_dir.h"
#include "test_ca.h"

namespace tarvel {
namespace {

using testing::LockedEngine;
using testing::RawTlsServer;

const std::string kId = "aaaaaaaa";
const std::string kToken = "token-aaaaaaaa";

Event start_event(const std::string& id) {
    return Event{id, "start", 1714543200, std::nullopt, std::nullopt};
}

// One bound account with three queued events (or none, so that the cycle only fetches), wired
// to a raw server that plays one script on every connection.
struct Bench {
    Bench(RawTlsServer::Script script, bool with_queue) : server(std::move(script)) {
        auto client =
            ApiClient::create({server.origin(), testing::trusted_ca_file().string(), "0.1.5"});
        if (!client) {
            ADD_FAILURE() << client.error();
            return;
        }
        api = std::move(*client);
        app =
            std::make_unique<AppState>(*api, tokens, dir.path(), server.origin(), store::Loaded{});
        EXPECT_TRUE(tokens.set(kId, kToken));
        Account account = store::load_account(dir.path(), kId, kToken, "Иванова");
        if (with_queue) {
            account.queue = {start_event("e1"), start_event("e2"), start_event("e3")};
            store::write_queue_file(account);
        }
        queue = account.queue;
        LockedEngine(*app)->accounts.push_back(std::move(account));
        store::save_index(dir.path(), *LockedEngine(*app));
        queue_file = testing::read_file(LockedEngine(*app)->accounts[0].queue_path);
        index_file = testing::read_file(dir / "accounts.json");
    }

    // What is wrong after the cycle, one line each; empty when everything is as it was.
    std::string damage() {
        std::string found;
        auto note = [&](bool bad, const char* what) {
            if (bad) {
                found += std::string(what) + "; ";
            }
        };
        const Account* account = LockedEngine(*app)->find(kId);
        note(account == nullptr, "account removed");
        if (account != nullptr) {
            note(account->queue != queue, "queue changed");
            note(account->token != kToken, "token in memory changed");
            note(testing::read_file(account->queue_path) != queue_file, "queue file changed");
        }
        note(tokens.entry(kId) != kToken, "stored token gone");
        note(testing::read_file(dir / "accounts.json") != index_file, "index changed");
        note(!LockedEngine(*app)->notices.empty(), "notice set");
        note(LockedEngine(*app)->online, "counted as online");
        note(server.requests().size() != 1, "not exactly one request");
        return found;
    }

    RawTlsServer server;
    testing::TempDir dir;
    testing::MemoryTokenStore tokens;
    std::unique_ptr<ApiClient> api;
    std::unique_ptr<AppState> app;
    EventQueue queue;
    std::string queue_file;
    std::string index_file;
};

struct Row {
    const char* name;
    std::string bytes;
    RawTlsServer::End end;
    bool with_queue;  // false: the cycle's only request is the state fetch
};

const std::string kRefusal = R"({"error":"day_open","message":"День уже начат"})";
const std::string kRevoked = R"({"message":"Устройство отозвано"})";

std::string announced(const std::string& status_line, const std::string& body, std::size_t extra) {
    return "HTTP/1.1 " + status_line +
           "\r\nContent-Length: " + std::to_string(body.size() + extra) + "\r\n\r\n" + body;
}

std::vector<Row> rows() {
    using End = RawTlsServer::End;
    return {
        {"event_401_status_line_only", "HTTP/1.1 401 Unauthorized\r\n", End::Close, true},
        {"fetch_401_status_line_only", "HTTP/1.1 401 Unauthorized\r\n", End::Close, false},
        {"event_401_cut_in_headers", "HTTP/1.1 401 Unauthorized\r\nContent-Type: appl", End::Close,
         true},
        {"event_401_body_cut", announced("401 Unauthorized", kRevoked, 5), End::Close, true},
        {"event_continue_then_close", "HTTP/1.1 100 Continue\r\n\r\n", End::Close, true},
        {"event_continue_then_401_cut",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 401 Unauthorized\r\n", End::Close, true},
        {"event_409_cut_in_headers", "HTTP/1.1 409 Conflict\r\n", End::Close, true},
        {"event_409_body_cut", announced("409 Conflict", kRefusal, 1), End::Close, true},
        {"event_409_chunked_cut",
         "HTTP/1.1 409 Conflict\r\nTransfer-Encoding: chunked\r\n\r\n30\r\n" +
             kRefusal.substr(0, 9),
         End::Close, true},
        {"event_503_cut_in_headers", "HTTP/1.1 503 Service Unavailable\r\n", End::Close, true},
        {"event_401_body_stalls", announced("401 Unauthorized", kRevoked, 5), End::Stall, true},
        {"fetch_401_body_stalls", announced("401 Unauthorized", kRevoked, 5), End::Stall, false},
        {"event_409_body_stalls", announced("409 Conflict", kRefusal, 1), End::Stall, true},
        {"event_503_body_stalls", announced("503 Service Unavailable", "down", 1), End::Stall,
         true},
    };
}

// Each row runs in its own thread with its own server and engine: the stalled ones last the
// whole-request timeout, and side by side the table takes that long only once.
TEST(IncompleteAnswer, ChangesNothingAndCountsAsOffline) {
    const std::vector<Row> table = rows();
    std::vector<std::string> damage(table.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < table.size(); ++i) {
        threads.emplace_back([&, i] {
            Bench bench({table[i].bytes, table[i].end}, table[i].with_queue);
            if (bench.app == nullptr) {
                return;
            }
            sync_cycle(*bench.app);
            damage[i] = bench.damage();
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(damage[i], "") << table[i].name;
    }
}

}  // namespace
}  // namespace tarvel
