#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "base/catalogue.h"
#include "engine/accounts.h"
#include "engine/sync.h"
#include "flush_counter.h"
#include "records/records.h"
#include "shell/commands.h"
#include "sync_fixture.h"

namespace tarvel {
namespace {

using testing::EngineFixture;
using testing::LockedEngine;
using testing::read_file;
using testing::state_json;
using testing::TestAnswer;

// The ids are short so that a test can name them, and the moment defaults to 100 because few tests
// depend on it. Two calls with the same arguments give equal events, which the comparisons with
// queues read back rely on.
Event start_event(const std::string& id, std::int64_t at = 100) {
    return Event{id, "start", at, std::nullopt, std::nullopt};
}

// A state as the cache file holds it.
std::string as_written(const std::string& state) {
    // Parsing and writing again gives the program's own formatting, which may differ from the
    // hand-built text of state_json. The result is dereferenced unchecked, so the argument must be
    // a valid state.
    return to_json(*read_server_state(state));
}

// The server's answers are registered by method and path: this one goes with GET, kPost with POST.
const std::string kFetch = "/api/v1/state";
const std::string kPost = "/api/v1/events";

// A pipe in place of a file's temporary file: the queue writer, writing there, stays held
// until the test lets it go.
class PipeThatHoldsTheWriter {
public:
    explicit PipeThatHoldsTheWriter(const std::filesystem::path& path) : path_(path) {
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
    ~PipeThatHoldsTheWriter() {
        if (reader_ >= 0) {
            ::close(reader_);
        }
    }

    // Until the writer has begun to write into the pipe.
    bool wait_for_the_writer() {
        reader_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
        pollfd ready{reader_, POLLIN, 0};
        return reader_ >= 0 && ::poll(&ready, 1, 10'000) == 1;
    }

    // Reads what the writer writes until it closes its end.
    void let_go() {
        ::fcntl(reader_, F_SETFL, 0);
        char sink[4096];
        while (::read(reader_, sink, sizeof sink) > 0) {
        }
        ::close(reader_);
        reader_ = -1;
    }

private:
    std::filesystem::path path_;
    int reader_ = -1;
};

// Adds nothing to the fixture; it only gives the unparameterised tests a suite name. Each test
// gets its own server, folder, token store and engine.
class SyncCycle : public EngineFixture {};

TEST_F(SyncCycle, WithoutAccountsMakesNoRequest) {
    // Starts as false so that a cycle which set the flag without having talked to the server would
    // show.
    LockedEngine(*app)->online = false;
    sync_cycle(*app);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(LockedEngine(*app)->online);
}

TEST_F(SyncCycle, DeliversTheQueueInOrderAndKeepsTheLastAnswersState) {
    add_account("aaaaaaaa", "Иванова", {start_event("e1"), start_event("e2"), start_event("e3")});
    std::atomic<int> posts = 0;
    // Numbers the answers through server_time: e1 gets 1, e2 gets 2, e3 gets 3. The 3 expected
    // below therefore proves that the last answer was kept, not just some answer.
    server.answer_with("POST", kPost, [&](const testing::RecordedRequest&) {
        return TestAnswer(200, state_json("2025-05-05", "", ++posts));
    });
    // Should not be used. Its clock of 99 would give a stray fetch away in the state as well as in
    // the list of requests.
    server.answer("GET", kFetch, TestAnswer(200, state_json("2025-05-05", "Иванова М.", 99)));
    LockedEngine(*app)->online = false;

    sync_cycle(*app);
    // The cycle returns once the answers are applied in memory. Without this wait the two
    // read_file calls below would race with the queue writer.
    app->wait_for_file_writes();

    auto sent = requests_to(kPost);
    ASSERT_EQ(sent.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(read_event(sent[i].body)->id, "e" + std::to_string(i + 1));
        EXPECT_EQ(sent[i].header("authorization"), "Bearer token-aaaaaaaa");
    }
    // The answer to the last event is the account's state: no fetch follows.
    EXPECT_TRUE(requests_to(kFetch).empty());
    // A copy, so that the checks below look at one snapshot without going back to the engine for
    // each field.
    const Account account = LockedEngine(*app)->accounts.at(0);
    EXPECT_TRUE(account.queue.empty());
    EXPECT_EQ(read_file(account.queue_path), "[]");
    EXPECT_EQ(account.state->server_time, 3);
    EXPECT_EQ(read_server_state(read_file(account.cache_path))->server_time, 3);
    EXPECT_TRUE(LockedEngine(*app)->online);
}

// The length of event_statuses also sets the length of the queue. A 200 means the event is taken;
// any other status is sent with the code not_late, which drops the event without a notice.
struct FetchCase {
    const char* name;
    std::vector<int> event_statuses;  // the answers to the queued events, in order
    bool fetched;
};

class TrailingFetch : public EngineFixture, public ::testing::WithParamInterface<FetchCase> {};

// A cycle fetches the state only when no event of its run was taken, since a taken event's
// answer is the state and a refusal changes nothing.
TEST_P(TrailingFetch, FollowsOnlyARunWithoutATakenEvent) {
    std::vector<Event> events;
    for (std::size_t i = 0; i < GetParam().event_statuses.size(); ++i) {
        events.push_back(start_event("e" + std::to_string(i + 1)));
    }
    add_account("aaaaaaaa", "Иванова", events);
    // Each answer_next serves one request, in order, so event i meets status i. For {200, 400}, e1
    // brings the state with clock 5, e2 is refused and changes nothing, and the clock is still 5
    // at the end.
    for (int status : GetParam().event_statuses) {
        server.answer_next("POST", kPost,
                           status == 200 ? TestAnswer(200, state_json("2025-05-05", "Иванова", 5))
                                         : TestAnswer(status, R"({"error":"not_late"})"));
    }
    // Clock 9 here against 5 in the answers to events tells which of the two the final state came
    // from.
    server.answer("GET", kFetch, TestAnswer(200, state_json("2025-05-05", "Иванова", 9)));

    sync_cycle(*app);

    EXPECT_EQ(requests_to(kPost).size(), GetParam().event_statuses.size());
    EXPECT_EQ(requests_to(kFetch).size(), GetParam().fetched ? 1u : 0u);
    const Account account = LockedEngine(*app)->accounts.at(0);
    EXPECT_TRUE(account.queue.empty());
    ASSERT_TRUE(account.state);
    EXPECT_EQ(account.state->server_time, GetParam().fetched ? 9 : 5);
}

// The cycle ends once the server's answers are applied: the thread that ran it puts no file in
// place, and the queue writer writes the emptied queue and the last state at once.
TEST_P(TrailingFetch, LeavesTheFilesToTheQueueWriter) {
    std::vector<Event> events;
    for (std::size_t i = 0; i < GetParam().event_statuses.size(); ++i) {
        events.push_back(start_event("e" + std::to_string(i + 1)));
    }
    // add_account fills memory only, so the queue file is written by hand to match it, as it would
    // after a start-up load. Finding "[]" later then shows that the file was rewritten for the
    // cases with events.
    Account& added = add_account("aaaaaaaa", "Иванова", events);
    testing::write_file(added.queue_path, to_json(added.queue));
    for (int status : GetParam().event_statuses) {
        server.answer_next("POST", kPost,
                           status == 200 ? TestAnswer(200, state_json("2025-05-05", "Иванова", 5))
                                         : TestAnswer(status, R"({"error":"not_late"})"));
    }
    server.answer("GET", kFetch, TestAnswer(200, state_json("2025-05-05", "Иванова", 9)));

    // The count is per thread and may already include renames from the set-up, so only the
    // difference across the cycle matters. The queue writer's own renames happen on another thread
    // and are not counted.
    const int renames_before = testing::renames_by_this_thread();
    sync_cycle(*app);
    EXPECT_EQ(testing::renames_by_this_thread(), renames_before);
    app->wait_for_file_writes();

    const Account account = LockedEngine(*app)->accounts.at(0);
    EXPECT_EQ(read_file(account.queue_path), "[]");
    EXPECT_EQ(read_file(account.cache_path),
              as_written(state_json("2025-05-05", "Иванова", GetParam().fetched ? 9 : 5)));
    EXPECT_FALSE(account.queue_file_behind);
    EXPECT_FALSE(account.cache_file_behind);
}

// The last two cases differ only in order: one taken event anywhere in the run is enough to make
// the fetch needless. The case names become part of the test names, so they must be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Runs, TrailingFetch,
                         ::testing::Values(FetchCase{"empty_queue", {}, true},
                                           FetchCase{"one_taken", {200}, false},
                                           FetchCase{"only_refused", {400, 400}, true},
                                           FetchCase{"taken_then_refused", {200, 400}, false},
                                           FetchCase{"refused_then_taken", {400, 200}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// notice is what the user is to be told; nullopt means that the event is dropped silently.
struct RefusalCase {
    const char* name;
    std::string body;
    int status;
    std::optional<std::string> notice;
};

class RefusedEvent : public EngineFixture, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedEvent, IsDroppedAndTheNextOneStillGoes) {
    add_account("aaaaaaaa", "Иванова", {start_event("e1"), start_event("e2"), start_event("e3")});
    server.answer("POST", kPost, TestAnswer(200, state_json("2025-05-05")));
    server.answer_next("POST", kPost, TestAnswer(200, state_json("2025-05-05")));
    server.answer_next("POST", kPost, TestAnswer(GetParam().status, GetParam().body));
    server.answer("GET", kFetch, TestAnswer(200, state_json("2025-05-05")));

    sync_cycle(*app);

    auto sent = requests_to(kPost);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(read_event(sent[2].body)->id, "e3");
    EXPECT_TRUE(LockedEngine(*app)->accounts.at(0).queue.empty());
    EXPECT_EQ(LockedEngine(*app)->notices, GetParam().notice
                                               ? std::vector<std::string>{*GetParam().notice}
                                               : std::vector<std::string>{});
    EXPECT_TRUE(LockedEngine(*app)->online);
}

// The error code decides whether there is a notice, not the presence of a message: reason_exists
// carries one and still stays silent. For other codes the message is shown as it came, and without
// one the text is built from the status, here 422.
INSTANTIATE_TEST_SUITE_P(
    Codes, RefusedEvent,
    ::testing::Values(RefusalCase{"reason_exists",
                                  R"({"error":"reason_exists","message":"Уже есть"})", 409,
                                  std::nullopt},
                      RefusalCase{"not_late", R"({"error":"not_late"})", 400, std::nullopt},
                      RefusalCase{"other_code_with_message",
                                  R"({"error":"day_exists","message":"День уже начат"})", 409,
                                  "День уже начат"},
                      RefusalCase{"no_message_falls_back_to_status", R"({"error":"x"})", 422,
                                  "сервер отклонил запрос (422)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SyncCycle, UnreachableFirstEventSkipsTheFetchButNotTheNextAccount) {
    add_account("aaaaaaaa", "А", {start_event("e1")});
    add_account("bbbbbbbb", "Б");
    // An answer whose body is cut short is no HTTP answer at all for the client.
    server.answer("POST", kPost, TestAnswer(200, state_json("2025-05-05")).cut_after(3));
    server.answer("GET", kFetch, TestAnswer(200, state_json("2025-05-05", "Б-сервер")));

    sync_cycle(*app);

    // The single fetch carries the second account's token, so the first account's failed delivery
    // ended its own turn only.
    auto fetches = requests_to(kFetch);
    ASSERT_EQ(fetches.size(), 1u);
    EXPECT_EQ(fetches[0].header("authorization"), "Bearer token-bbbbbbbb");
    // Without an HTTP answer nobody knows whether the event was taken, so it must stay queued for
    // a later cycle.
    EXPECT_EQ(LockedEngine(*app)->accounts.at(0).queue.size(), 1u);
    EXPECT_FALSE(LockedEngine(*app)->accounts.at(0).state);
    // The second account was answered after the first one failed, and that later outcome is what
    // the flag shows.
    EXPECT_TRUE(LockedEngine(*app)->online);
}

struct FailureCase {
    const char* name;
    TestAnswer answer;
    bool online;
    const char* failure;  // as the view names it
};

class FailedFetch : public EngineFixture, public ::testing::WithParamInterface<FailureCase> {};

// The view names what the request ran into, until a request gets through.
TEST_P(FailedFetch, KeepsTheStateSetsOnlineAndNamesTheFailure) {
    Account& account = add_account("aaaaaaaa", "А");
    account.state = read_server_state(state_json("2025-05-04", "Старое имя", 7));
    server.answer("GET", kFetch, GetParam().answer);
    LockedEngine(*app)->online = !GetParam().online;

    sync_cycle(*app);

    EXPECT_EQ(LockedEngine(*app)->accounts.at(0).state->server_time, 7);
    EXPECT_EQ(LockedEngine(*app)->online, GetParam().online);
    EXPECT_TRUE(LockedEngine(*app)->notices.empty());
    const std::string failure = std::string(R"("failure":)") + GetParam().failure + "}";
    EXPECT_NE(to_json(get_view(*app, 1)).find(failure), std::string::npos)
        << to_json(get_view(*app, 1));

    server.answer("GET", kFetch, TestAnswer(200, state_json("2025-05-05")));
    sync_cycle(*app);
    EXPECT_NE(to_json(get_view(*app, 1)).find(R"("failure":null})"), std::string::npos);
    EXPECT_TRUE(LockedEngine(*app)->online);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, FailedFetch,
    ::testing::Values(FailureCase{"too_many_requests", TestAnswer(429, "{}"), true,
                                  R"({"kind":"too_many_requests","status":0})"},
                      FailureCase{"server_unavailable", TestAnswer(503, "{}"), true,
                                  R"({"kind":"server_unavailable","status":0})"},
                      FailureCase{"no_answer", TestAnswer(200, "{}").drop(), false,
                                  R"({"kind":"no_connection","status":0})"},
                      FailureCase{"empty_ok_body_is_not_the_server", TestAnswer(200, "{}"), false,
                                  R"({"kind":"not_the_server","status":200})"},
                      FailureCase{"a_gateways_page", TestAnswer(403, "<h1>403</h1>"), false,
                                  R"({"kind":"not_the_server","status":403})"},
                      FailureCase{"a_redirect",
                                  TestAnswer(302).with_header("Location", "/elsewhere"), false,
                                  R"({"kind":"not_the_server","status":302})"}),
    [](const auto& info) { return std::string(info.param.name); });

// Unlike the 400, 409 and 422 refusals above, a 503 says nothing about the event itself. The run
// stops at e1, both events stay in order, and no fetch is tried for that account.
TEST_F(SyncCycle, ServerErrorOnAnEventKeepsItQueued) {
    add_account("aaaaaaaa", "А", {start_event("e1"), start_event("e2")});
    server.answer("POST", kPost, TestAnswer(503));
    sync_cycle(*app);
    EXPECT_EQ(requests_to(kPost).size(), 1u);
    EXPECT_TRUE(requests_to(kFetch).empty());
    EXPECT_EQ(LockedEngine(*app)->accounts.at(0).queue.size(), 2u);
    EXPECT_TRUE(LockedEngine(*app)->online);
}

// What the screen says about waiting data follows the attempts: one that ended without delivering
// marks the queue as waiting, a delivery or a refusal moves it on, and a fetch is no attempt.
TEST_F(SyncCycle, AnAttemptThatDeliversNothingMarksTheQueueUntilOneDelivers) {
    add_account("aaaaaaaa", "А", {start_event("e1"), start_event("e2")});
    add_account("bbbbbbbb", "Б");
    server.answer("POST", kPost, TestAnswer(503));
    server.answer("GET", kFetch, TestAnswer(503));
    sync_cycle(*app);
    EXPECT_TRUE(LockedEngine(*app)->accounts.at(0).delivery_failed);
    EXPECT_FALSE(LockedEngine(*app)->accounts.at(1).delivery_failed);

    server.answer("POST", kPost, TestAnswer(200, state_json("2025-05-05")));
    server.answer_next("POST", kPost, TestAnswer(409, R"({"error":"day_exists"})"));
    sync_cycle(*app);
    EXPECT_FALSE(LockedEngine(*app)->accounts.at(0).delivery_failed);
    EXPECT_TRUE(LockedEngine(*app)->accounts.at(0).queue.empty());
}

TEST_F(SyncCycle, RevokedOnlyAccountIsRemovedWithItsFilesAndToken) {
    Account& account = add_account("aaaaaaaa", "Иванова", {start_event("e1")});
    testing::write_file(account.queue_path, "[]");
    testing::write_file(account.cache_path, state_json("2025-05-05"));
    LockedEngine(*app)->current = "aaaaaaaa";
    server.answer("POST", kPost, TestAnswer(401, R"({"message":"ignored"})"));

    sync_cycle(*app);

    EXPECT_TRUE(LockedEngine(*app)->accounts.empty());
    EXPECT_FALSE(LockedEngine(*app)->current);
    EXPECT_EQ(LockedEngine(*app)->notices,
              std::vector<std::string>{catalogue::text(catalogue::Message::DeviceRevoked)});
    // Its undelivered event waits on disk for the employee's next binding here.
    EXPECT_EQ(read_event_queue(read_file(dir / "queue-aaaaaaaa.json")),
              std::vector<Event>{start_event("e1")});
    EXPECT_FALSE(std::filesystem::exists(dir / "cache-aaaaaaaa.json"));
    EXPECT_FALSE(tokens.entry("aaaaaaaa"));
    EXPECT_EQ(read_file(dir / "accounts.json"), R"({"accounts":[],"current":null})");
}

TEST_F(SyncCycle, RevokedOneOfTwoNamesTheEmployee) {
    Account& first = add_account("aaaaaaaa", "Иванова");
    first.state = read_server_state(state_json("2025-05-05", "Иванова Мария"));
    add_account("bbbbbbbb", "Петров");
    LockedEngine(*app)->current = "bbbbbbbb";
    server.answer_with("GET", kFetch, [](const testing::RecordedRequest& request) {
        if (request.header("authorization") == "Bearer token-aaaaaaaa") {
            return TestAnswer(401);
        }
        return TestAnswer(200, state_json("2025-05-05"));
    });

    sync_cycle(*app);

    ASSERT_EQ(LockedEngine(*app)->accounts.size(), 1u);
    EXPECT_EQ(LockedEngine(*app)->accounts[0].id, "bbbbbbbb");
    EXPECT_EQ(LockedEngine(*app)->current, "bbbbbbbb");
    EXPECT_EQ(LockedEngine(*app)->notices,
              std::vector<std::string>{catalogue::employee_revoked("Иванова Мария")});
    EXPECT_EQ(read_index(read_file(dir / "accounts.json"))->accounts.size(), 1u);
}

TEST_F(SyncCycle, IndexIsSavedOnlyWhenTheServerRenamesTheEmployee) {
    add_account("aaaaaaaa", "Иванова");
    // An empty employee name in a state is not a rename, so there is nothing to save.
    server.answer("GET", kFetch, TestAnswer(200, state_json("2025-05-05", "")));
    sync_cycle(*app);
    EXPECT_FALSE(std::filesystem::exists(dir / "accounts.json"));

    server.answer("GET", kFetch, TestAnswer(200, state_json("2025-05-05", "Иванова М. П.")));
    sync_cycle(*app);
    auto index = read_index(read_file(dir / "accounts.json"));
    ASSERT_TRUE(index);
    EXPECT_EQ(index->accounts.at(0).employee, "Иванова М. П.");

    // The same name arrives once more. With the file deleted first, its absence afterwards proves
    // that no save took place, which comparing equal contents could not.
    std::filesystem::remove(dir / "accounts.json");
    sync_cycle(*app);
    EXPECT_FALSE(std::filesystem::exists(dir / "accounts.json"));
}

// A cycle that runs while another holds the sync lock waits for it, then runs whole; a view
// request meanwhile is answered at once.
TEST_F(SyncCycle, SecondCycleWaitsForTheRunningOneThenRunsWhole) {
    add_account("aaaaaaaa", "А");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> fetches = 0;
    // Only the first fetch blocks, which keeps the first cycle running for as long as the test
    // needs. The count goes out as server_time, so a final state of 2 must come from the second
    // cycle.
    server.answer_with("GET", kFetch, [&](const testing::RecordedRequest&) {
        if (++fetches == 1) {
            released.wait();
        }
        return TestAnswer(200, state_json("2025-05-05", "", fetches));
    });

    std::thread background([&] { sync_cycle(*app); });
    // The first cycle must be inside its request before the second starts; otherwise sync_now
    // could take the sync lock first and the roles would be swapped.
    while (fetches == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::atomic<bool> second_done = false;
    std::thread sync_now([&] {
        auto answer = run_command(*app, "sync_now", "{}");
        EXPECT_TRUE(answer);
        second_done = true;
    });

    // Runs on the test's own thread while the fetch is blocked. If a view waited for the running
    // cycle, this call would never return, since the release comes only further down.
    auto view = run_command(*app, "get_view", "{}");
    ASSERT_TRUE(view);
    // Gives a second cycle that wrongly did not wait the time to show itself. A slow machine
    // cannot make the two checks fail, since a correct second cycle stays blocked however long
    // this takes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(fetches, 1);
    EXPECT_FALSE(second_done);

    // Both joins depend on this: the first cycle waits for its answer, and the second waits for
    // the first.
    release.set_value();
    background.join();
    sync_now.join();
    EXPECT_EQ(fetches, 2);
    EXPECT_EQ(LockedEngine(*app)->accounts[0].state->server_time, 2);
}

TEST_F(SyncCycle, EventsQueuedDuringTheCycleGoInTheSameCycle) {
    add_account("aaaaaaaa", "А", {start_event("e1")});
    std::atomic<int> posts = 0;
    server.answer_with("POST", kPost, [&](const testing::RecordedRequest&) {
        if (++posts == 1) {
            MutexLock lock(app->engine_lock);
            (void)store::append_event(app->engine(), "aaaaaaaa",
                                      Event{"e2", "end", 200, std::nullopt, std::nullopt}, false);
        }
        return TestAnswer(200, state_json("2025-05-05"));
    });
    server.answer("GET", kFetch, TestAnswer(200, state_json("2025-05-05")));

    sync_cycle(*app);

    auto sent = requests_to(kPost);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(read_event(sent[1].body)->id, "e2");
    EXPECT_TRUE(LockedEngine(*app)->accounts[0].queue.empty());
}

// Another thread binds the same employee anew and queues the new binding's first event while
// the answer to an event of the old binding has arrived and waits to be applied. Whatever that
// answer, it belongs to the old binding: the new one keeps its token, its account and its event,
// which goes to the server with the new token. An event the old binding could not deliver is kept
// for the person to claim, and one the server dealt with is kept for no one.
struct RebindingCase {
    const char* name;
    TestAnswer old_binding_answer;
    std::vector<Event> kept;
};

class RebindingDuringADelivery : public EngineFixture,
                                 public ::testing::WithParamInterface<RebindingCase> {};

TEST_P(RebindingDuringADelivery, LeavesTheNewBindingWhole) {
    add_account("aaaaaaaa", "Иванова", {start_event("e1")});
    server.answer_next("POST", "/api/v1/bind",
                       TestAnswer(200, to_json(BindResp{"fresh", "Иванова"})));
    server.answer_with(
        "POST", kPost,
        [old = GetParam().old_binding_answer](const testing::RecordedRequest& request) {
            if (request.header("authorization") == "Bearer token-aaaaaaaa") {
                return old;
            }
            return TestAnswer(200, state_json("2025-05-05", "Иванова"));
        });
    server.answer("GET", kFetch, TestAnswer(200, state_json("2025-05-05", "Иванова")));
    std::thread rebinding;
    std::atomic<bool> done = false;
    after_exchange = [&](std::string_view path) {
        if (path != kPost || done.exchange(true)) {
            return;
        }
        rebinding = std::thread([&] { EXPECT_TRUE(bind(*app, "1234-5678", 1746428400)); });
        wait_for_engine([](const Engine& engine) {
            return engine.accounts.size() == 1 && engine.accounts[0].token == "fresh";
        });
        MutexLock lock(app->engine_lock);
        const std::string fresh_id = app->engine().accounts[0].id;
        ASSERT_TRUE(store::append_event(app->engine(), fresh_id, start_event("e2"), false));
    };

    sync_cycle(*app);
    rebinding.join();
    sync_cycle(*app);
    app->wait_for_file_writes();

    auto sent = requests_to(kPost);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header("authorization"), "Bearer token-aaaaaaaa");
    EXPECT_EQ(sent[1].header("authorization"), "Bearer fresh");
    EXPECT_EQ(read_event(sent[1].body)->id, "e2");
    LockedEngine engine(*app);
    ASSERT_EQ(engine->accounts.size(), 1u);
    const Account& account = engine->accounts[0];
    EXPECT_NE(account.id, "aaaaaaaa");
    EXPECT_EQ(account.token, "fresh");
    EXPECT_TRUE(account.queue.empty());
    EXPECT_EQ(read_file(account.queue_path), "[]");
    EXPECT_EQ(tokens.entry(account.id), "fresh");
    EXPECT_FALSE(tokens.entry("aaaaaaaa"));
    EXPECT_TRUE(engine->notices.empty());
    EXPECT_EQ(read_index(read_file(dir / "accounts.json"))->accounts.size(), 1u);
    if (GetParam().kept.empty()) {
        EXPECT_TRUE(engine->kept.empty());
        EXPECT_FALSE(std::filesystem::exists(dir / "queue-aaaaaaaa.json"));
        EXPECT_FALSE(std::filesystem::exists(dir / "revoked.json"));
    } else {
        ASSERT_EQ(engine->kept.size(), 1u);
        EXPECT_EQ(engine->kept[0].queue, GetParam().kept);
        EXPECT_EQ(read_event_queue(read_file(dir / "queue-aaaaaaaa.json")), GetParam().kept);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RebindingDuringADelivery,
    ::testing::Values(
        RebindingCase{"accepted", TestAnswer(200, state_json("2025-05-05", "Иванова")), {}},
        RebindingCase{"refused", TestAnswer(409, R"({"error":"day_exists","message":"Уже"})"), {}},
        RebindingCase{"unauthorized", TestAnswer(401), {start_event("e1")}},
        RebindingCase{"offline", TestAnswer(503), {start_event("e1")}}),
    [](const auto& info) { return std::string(info.param.name); });

// The queue file emptied by refusals is not held back by the fetch that follows them.
TEST_F(SyncCycle, QueueFileIsWrittenWhileTheTrailingFetchRuns) {
    add_account("aaaaaaaa", "А", {start_event("e1"), start_event("e2"), start_event("e3")});
    // Refused, so that the state is fetched after them.
    server.answer("POST", kPost, TestAnswer(400, R"({"error":"not_late"})"));
    std::string queue_at_fetch;
    // The cycle is waiting for this answer, so whatever the file holds here was written during the
    // fetch. A write put off until the end of the cycle would not be in it yet.
    server.answer_with("GET", kFetch, [&](const testing::RecordedRequest&) {
        app->wait_for_file_writes();
        queue_at_fetch = read_file(dir / "queue-aaaaaaaa.json");
        return TestAnswer(200, state_json("2025-05-05"));
    });

    sync_cycle(*app);

    EXPECT_EQ(queue_at_fetch, "[]");
}

// While the request after a delivery hangs, the delivered event still leaves the queue file
// within a second.
TEST_F(SyncCycle, DeliveredEventLeavesTheFileWhileTheNextRequestHangs) {
    add_account("aaaaaaaa", "А", {start_event("e1"), start_event("e2")});
    testing::write_file(dir / "queue-aaaaaaaa.json",
                        to_json(LockedEngine(*app)->accounts[0].queue));
    server.answer("POST", kPost, TestAnswer(200, state_json("2025-05-05")));
    server.answer("GET", kFetch, TestAnswer(200, state_json("2025-05-05")));
    const std::string only_e2 = to_json(std::vector<Event>{start_event("e2")});
    std::string queue_during_second;
    // Needs no atomic: the hook runs on the requesting thread, which is this test's own.
    int posts = 0;
    // At the second exchange e1 has been taken off the queue in memory, while the answer to e2 is
    // held back by this very hook. Memory therefore lists e2 alone, and that is what the writer
    // must put in the file meanwhile.
    after_exchange = [&](std::string_view path) {
        if (path != kPost || ++posts != 2) {
            return;
        }
        // Waits for the file, not for a time: ten times the promised second is ample.
        auto give_up = std::chrono::steady_clock::now() + 10 * AppState::kQueueWriteDelay;
        do {
            queue_during_second = read_file(dir / "queue-aaaaaaaa.json");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (queue_during_second != only_e2 && std::chrono::steady_clock::now() < give_up);
    };

    sync_cycle(*app);
    app->wait_for_file_writes();

    EXPECT_EQ(queue_during_second, only_e2);
    EXPECT_EQ(read_file(dir / "queue-aaaaaaaa.json"), "[]");
}

// A long queue takes a while to write and flush; the queue writer does it away from the engine
// lock. A pipe in place of its temporary file, too small for the queue, holds the writer inside
// its write, where views and deliveries must go on; once the pipe is gone, the next write within
// a second succeeds.
TEST_F(SyncCycle, QueueWriterWritesAwayFromTheEngineLock) {
    std::vector<Event> queue;
    // The queue's JSON has to exceed what a pipe holds, 64 KiB by default on Linux. A short queue
    // would fit, and the writer would never be caught inside its write.
    for (int i = 0; i < 3000; ++i) {
        queue.push_back(start_event("e" + std::to_string(i)));
    }
    add_account("aaaaaaaa", "А", queue);
    testing::write_file(dir / "queue-aaaaaaaa.json",
                        to_json(LockedEngine(*app)->accounts[0].queue));
    // Must be the very name the writer uses for its temporary file. If that naming changes,
    // nothing arrives in the pipe and the poll below times out.
    const std::filesystem::path pipe = dir / "queue-aaaaaaaa.json.tmp";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    server.answer("POST", kPost, TestAnswer(200, state_json("2025-05-05")));
    server.answer("GET", kFetch, TestAnswer(200, state_json("2025-05-05")));
    std::atomic<bool> first_done = false;
    // Stops the server after the first delivery, so that exactly one event leaves the queue and
    // the expected file content is known: e1 to e2999.
    after_exchange = [&](std::string_view path) {
        if (path == kPost && !first_done.exchange(true)) {
            server.hold();
        }
    };
    std::thread cycle([&] { sync_cycle(*app); });

    // With O_NONBLOCK the read end opens at once; a blocking open would wait for a writer to
    // appear.
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // Waits for the writer, not for a time: ten times the promised second is ample.
    pollfd ready{reader, POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 10'000), 1) << "the queue writer never wrote";
    ::fcntl(reader, F_SETFL, 0);
    // Nothing has been read from the pipe yet, so the writer is still stuck in its write. try_lock
    // makes a held lock a failed check and not a hang.
    bool engine_free = false;
    if (app->engine_lock.try_lock()) {
        engine_free = true;
        app->engine_lock.unlock();
    }
    EXPECT_TRUE(engine_free);
    char sink[4096];
    // The descriptor is blocking again, so the loop ends only when the writer closes its end, not
    // at a moment when the pipe happens to be empty.
    while (::read(reader, sink, sizeof sink) > 0) {
    }
    ::close(reader);

    queue.erase(queue.begin());
    const std::string undelivered = to_json(queue);
    auto give_up = std::chrono::steady_clock::now() + 10 * AppState::kQueueWriteDelay;
    std::string written;
    do {
        written = read_file(dir / "queue-aaaaaaaa.json");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (written != undelivered && std::chrono::steady_clock::now() < give_up);
    // Compares with == inside EXPECT_TRUE, so a failure prints the short message and not two texts
    // of thousands of events.
    EXPECT_TRUE(written == undelivered) << "the queue file still lists the delivered event";
    // Must come before the join, since the cycle is still waiting for the answer the server holds
    // back.
    server.release();
    cycle.join();
}

TEST_F(SyncCycle, PendingFilesAreWrittenOnRequest) {
    Account& account = add_account("aaaaaaaa", "А", {start_event("e1"), start_event("e2")});
    testing::write_file(account.queue_path, to_json(account.queue));
    {
        // Both changes are made under the engine lock, and both leave their files behind: Defer
        // takes e1 out of memory only, and the applied state is not yet in any cache file.
        MutexLock lock(app->engine_lock);
        store::remove_oldest_event(account, store::QueueFile::Defer);
        apply_server_state(*app, "aaaaaaaa", "token-aaaaaaaa",
                           *read_server_state(state_json("2025-05-05", "Иванова")));
    }
    EXPECT_EQ(read_event_queue(read_file(account.queue_path))->size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(account.cache_path));

    // Writes before it returns, so the files can be read straight away without
    // wait_for_file_writes.
    app->write_pending_files();

    EXPECT_EQ(read_file(account.queue_path), to_json(std::vector<Event>{start_event("e2")}));
    EXPECT_EQ(read_file(account.cache_path), as_written(state_json("2025-05-05", "Иванова")));
}

// The queue writer's copy of a state is put in place only while memory still holds that state: a
// pipe in place of its temporary file, too small for the state, holds the writer after it took the
// older state, while a newer one arrives.
TEST_F(SyncCycle, QueueWriterNeverPutsAnOlderStateInTheCacheFile) {
    Account& account = add_account("aaaaaaaa", "Иванова");
    testing::write_file(account.cache_path, "untouched");
    PipeThatHoldsTheWriter pipe(dir / "cache-aaaaaaaa.json.tmp");
    const std::string older = state_json("2025-05-05", std::string(200'000, 'x'), 1);
    const std::string newer = state_json("2025-05-05", "Иванова", 2);
    {
        MutexLock lock(app->engine_lock);
        apply_server_state(*app, "aaaaaaaa", "token-aaaaaaaa", *read_server_state(older));
        app->write_files_now(app->engine().accounts[0]);
    }

    ASSERT_TRUE(pipe.wait_for_the_writer()) << "the queue writer never wrote";
    {
        MutexLock lock(app->engine_lock);
        apply_server_state(*app, "aaaaaaaa", "token-aaaaaaaa", *read_server_state(newer));
    }
    pipe.let_go();
    app->wait_for_file_writes();

    // The pipe itself, were it put in place.
    ASSERT_TRUE(std::filesystem::is_regular_file(account.cache_path));
    EXPECT_EQ(read_file(account.cache_path), "untouched");
    app->write_pending_files();
    EXPECT_EQ(read_file(account.cache_path), as_written(newer));
}

// The queue writer's copy of a queue is put in place only while it still holds every queued
// event: a pipe in place of the cache file's temporary file, too small for the state, holds the
// writer after it wrote its copy of the queue, while an event is queued and another delivered.
// The file then keeps the queued one, and the writer's next pass writes the queue as memory
// holds it.
TEST_F(SyncCycle, QueueWriterNeverDropsAnEventQueuedWhileItWrites) {
    Account& account = add_account("aaaaaaaa", "Иванова", {start_event("e1"), start_event("e2")});
    testing::write_file(account.queue_path, to_json(account.queue));
    PipeThatHoldsTheWriter pipe(dir / "cache-aaaaaaaa.json.tmp");
    {
        MutexLock lock(app->engine_lock);
        store::remove_oldest_event(account, store::QueueFile::Defer);
        apply_server_state(*app, "aaaaaaaa", "token-aaaaaaaa",
                           *read_server_state(state_json("2025-05-05", std::string(200'000, 'x'))));
        app->write_files_now(app->engine().accounts[0]);
    }

    ASSERT_TRUE(pipe.wait_for_the_writer()) << "the queue writer never wrote";
    {
        MutexLock lock(app->engine_lock);
        ASSERT_TRUE(store::append_event(app->engine(), "aaaaaaaa", start_event("e3"), false));
        store::remove_oldest_event(app->engine().accounts[0], store::QueueFile::Defer);
    }
    pipe.let_go();
    app->wait_for_file_writes();

    EXPECT_EQ(read_file(account.queue_path),
              to_json(std::vector<Event>{start_event("e2"), start_event("e3")}));
    const std::string queued = to_json(std::vector<Event>{start_event("e3")});
    auto give_up = std::chrono::steady_clock::now() + 10 * AppState::kQueueWriteDelay;
    while (read_file(account.queue_path) != queued && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(read_file(account.queue_path), queued);
}

// A program that ends right after a cycle still leaves the files as memory holds them, even when
// the queue writer could not write them: a folder in place of its temporary file makes its write
// fail.
TEST_F(SyncCycle, FilesTheQueueWriterCouldNotWriteAreWrittenAtTheEnd) {
    Account& account = add_account("aaaaaaaa", "Иванова", {start_event("e1")});
    const std::filesystem::path queue_file = account.queue_path;
    const std::filesystem::path cache_file = account.cache_path;
    testing::write_file(queue_file, to_json(account.queue));
    std::filesystem::create_directory(dir / "queue-aaaaaaaa.json.tmp");
    std::filesystem::create_directory(dir / "cache-aaaaaaaa.json.tmp");
    server.answer("POST", kPost, TestAnswer(200, state_json("2025-05-05", "Иванова", 5)));

    sync_cycle(*app);
    app->wait_for_file_writes();
    ASSERT_EQ(read_event_queue(read_file(queue_file))->size(), 1u);
    app->write_pending_files();

    EXPECT_EQ(read_file(queue_file), "[]");
    EXPECT_EQ(read_file(cache_file), as_written(state_json("2025-05-05", "Иванова", 5)));
}

TEST_F(SyncCycle, FiveThousandAcceptedEventsLeaveAnEmptyQueueAndTheLastState) {
    std::vector<Event> events;
    for (int i = 0; i < 5000; ++i) {
        events.push_back(start_event("e" + std::to_string(i), 100 + i));
    }
    Account& account = add_account("aaaaaaaa", "А", events);
    testing::write_file(account.queue_path, to_json(account.queue));
    std::atomic<int> posts = 0;
    // Each answer carries a different name, from "А 1" to "А 5000", so the cache file shows
    // exactly which answer was the last one kept.
    server.answer_with("POST", kPost, [&](const testing::RecordedRequest&) {
        return TestAnswer(200, state_json("2025-05-05", "А " + std::to_string(++posts)));
    });

    sync_cycle(*app);
    app->wait_for_file_writes();

    EXPECT_EQ(posts, 5000);
    EXPECT_EQ(read_file(account.queue_path), "[]");
    EXPECT_EQ(read_file(account.cache_path), as_written(state_json("2025-05-05", "А 5000")));
}

// A cycle that brings nothing new writes no file: neither the queue, nor the cache for a state
// that differs only in the server's clock, nor the index.
TEST_F(SyncCycle, IdleCycleWritesNothing) {
    Account& account = add_account("aaaaaaaa", "Иванова");
    // The first cycle does write the cache, as there was no state before; it sets the baseline
    // against which the second cycle is idle.
    server.answer("GET", kFetch, TestAnswer(200, state_json("2025-05-05", "Иванова", 1)));
    sync_cycle(*app);
    app->wait_for_file_writes();
    ASSERT_EQ(read_file(account.cache_path), as_written(state_json("2025-05-05", "Иванова", 1)));
    // Contents no write of ours would produce, so that any write shows.
    testing::write_file(account.queue_path, "[ ]");
    testing::write_file(account.cache_path, "untouched");

    // Same date and name, with only the clock moved from 1 to 31.
    server.answer("GET", kFetch, TestAnswer(200, state_json("2025-05-05", "Иванова", 31)));
    sync_cycle(*app);
    app->wait_for_file_writes();

    // Memory does take the new clock; only the cache file is spared.
    EXPECT_EQ(LockedEngine(*app)->accounts[0].state->server_time, 31);
    EXPECT_EQ(read_file(account.queue_path), "[ ]");
    EXPECT_EQ(read_file(account.cache_path), "untouched");
    EXPECT_FALSE(std::filesystem::exists(dir / "accounts.json"));
}

}  // namespace
}  // namespace tarvel
