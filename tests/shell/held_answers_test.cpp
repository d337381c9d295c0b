// The page's calls against a server that holds its answers back: every action answers once its
// event is on disk, bind waits only for its own request, and sync requests made while a cycle
// runs fold into one follow-up. The background loop runs on a runner as in the program, and the
// views it pushes are recorded.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "engine/sync.h"
#include "errors.h"
#include "recorded_events.h"
#include "records/clock.h"
#include "records/records.h"
#include "shell/background_loop.h"
#include "shell/commands.h"
#include "shell/runner.h"
#include "sync_fixture.h"

namespace tarvel {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using testing::EngineFixture;
using testing::LockedEngine;
using testing::state_json;
using testing::TestAnswer;

constexpr const char* kEvents = "/api/v1/events";
constexpr const char* kState = "/api/v1/state";
constexpr milliseconds kPatience{20'000};

// Opened once by the test; every request that waits on it is answered then.
class Gate {
public:
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return open_; });
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

std::string today() {
    return local_date(now_seconds(), 10800);
}

json answer_of(const Result<std::string, Error>& answer) {
    EXPECT_TRUE(answer) << answer.error();
    return answer ? json::parse(*answer) : json();
}

class HeldAnswers : public EngineFixture {
protected:
    void TearDown() override {
        server.release();
        gate.open();
        api->cancel_requests();
        EXPECT_TRUE(runner.stop(std::chrono::seconds(10)));
    }

    void start_loop() {
        push_view_after_each_cycle(*app, events);
        ASSERT_TRUE(
            runner.post([this](std::stop_token stop) { run_background_loop(*app, events, stop); }));
    }

    std::multiset<std::string> delivered_types() const {
        std::multiset<std::string> types;
        for (const auto& request : requests_to(kEvents)) {
            types.insert(read_event(request.body)->type);
        }
        return types;
    }

    Gate gate;
    testing::RecordedEvents events;
    Runner runner{4};
};

TEST_F(HeldAnswers, EveryActionShowsAtOnceAndEachEventReachesTheServerOnceWhenReleased) {
    ServerState owed = *read_server_state(state_json(today(), "Иванова"));
    owed.pending_reasons = {{"2025-05-01", 7}};
    add_account("aaaaaaaa", "Иванова").state = owed;
    server.answer("POST", kEvents, TestAnswer(200, state_json(today(), "Иванова")));
    server.answer("GET", kState, TestAnswer(200, state_json(today(), "Иванова")));
    server.hold();
    start_loop();
    // The loop's first cycle is in flight, held at its fetch.
    ASSERT_TRUE(server.wait_for_requests(1, kPatience));

    json view = answer_of(run_command(*app, "start_day", "{}"));
    EXPECT_EQ(view["today"]["status"], "working");
    EXPECT_EQ(view["today"]["unsent"], true);
    view = answer_of(
        run_command(*app, "send_reason", R"({"date":"2025-05-01","reason":"Пробки на мосту"})"));
    EXPECT_TRUE(view["reasons"].empty());
    view = answer_of(run_command(*app, "end_day", "{}"));
    EXPECT_EQ(view["today"]["status"], "finished");
    EXPECT_EQ(view["queued"], 3);
    EXPECT_TRUE(requests_to(kEvents).empty());

    server.release();
    ASSERT_TRUE(events.wait_for_view([](const json& pushed) { return pushed["queued"] == 0; }));
    EXPECT_EQ(delivered_types(), (std::multiset<std::string>{"start", "late_reason", "end"}));
    std::set<std::string> ids;
    for (const auto& request : requests_to(kEvents)) {
        ids.insert(read_event(request.body)->id);
    }
    EXPECT_EQ(ids.size(), 3u);
}

TEST_F(HeldAnswers, ARefusalReachesThePageInAPushedView) {
    add_account("aaaaaaaa", "Иванова");
    server.answer("POST", kEvents,
                  TestAnswer(409, R"({"error":"day_exists","message":"День уже начат"})"));
    server.answer("GET", kState, TestAnswer(200, state_json(today(), "Иванова")));
    server.hold();
    start_loop();

    json view = answer_of(run_command(*app, "start_day", "{}"));
    EXPECT_EQ(view["today"]["unsent"], true);

    server.release();
    EXPECT_TRUE(events.wait_for_view([](const json& pushed) {
        return pushed["queued"] == 0 &&
               pushed.dump(-1, ' ', false).find("День уже начат") != std::string::npos;
    }));
}

TEST_F(HeldAnswers, BindWaitsOnlyForItsOwnRequestNotForACycleInFlight) {
    add_account("aaaaaaaa", "Иванова", {Event{"e1", "start", 100, std::nullopt, std::nullopt}});
    server.answer_with("POST", kEvents, [&](const testing::RecordedRequest&) {
        gate.wait();
        return TestAnswer(200, state_json(today(), "Иванова"));
    });
    server.answer("GET", kState, TestAnswer(200, state_json(today(), "Петров")));
    server.answer("POST", "/api/v1/bind", TestAnswer(200, to_json(BindResp{"t2", "Петров"})));
    std::thread cycle([&] { sync_cycle(*app); });
    ASSERT_TRUE(server.wait_for_requests(1, kPatience));

    json view = answer_of(run_command(*app, "bind", R"({"code":"1234-5678"})"));

    EXPECT_EQ(view["bound"], true);
    EXPECT_EQ(view["employee"], "Петров");
    EXPECT_EQ(LockedEngine(*app)->accounts.at(0).queue.size(), 1u);
    gate.open();
    cycle.join();
}

// The page asks for a sync each time the window gains the focus; while a long cycle waits on the
// server, those calls wait for its follow-up on no worker of the runner, so that an action still
// finds one at once. Each is answered once that cycle has ended.
TEST_F(HeldAnswers, SyncNowCallsDuringAHeldCycleTakeNoWorker) {
    add_account("aaaaaaaa", "Иванова");
    server.answer("GET", kState, TestAnswer(200, state_json(today(), "Иванова")));
    server.hold();
    start_loop();
    ASSERT_TRUE(server.wait_for_requests(1, kPatience));

    constexpr int kCalls = 20;
    std::latch answered(kCalls);
    std::atomic<int> requests_before_answer = 0;
    for (int i = 0; i < kCalls; ++i) {
        start_command(*app, runner, "sync_now", json::object(),
                      [&](const Result<std::string, Error>& answer) {
                          EXPECT_TRUE(answer) << answer.error();
                          requests_before_answer = static_cast<int>(server.requests().size());
                          answered.count_down();
                      });
    }
    std::promise<Result<std::string, Error>> view;
    start_command(*app, runner, "start_day", json::object(),
                  [&](const Result<std::string, Error>& answer) { view.set_value(answer); });
    auto started = view.get_future();
    ASSERT_EQ(started.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(answer_of(started.get())["today"]["status"], "working");

    server.release();
    answered.wait();
    // The held cycle's fetch, then the follow-up's delivery of the start.
    EXPECT_GE(requests_before_answer.load(), 2);
}

// The first cycle is held at its fetch; the three requests made meanwhile are served by one
// follow-up cycle. A sync_now asked then is served by that one too, or, when it comes once that
// has begun, by one more; either way it answers after a cycle that began after it was asked.
TEST_F(HeldAnswers, SyncRequestsMadeDuringACycleFoldIntoOneFollowUp) {
    add_account("aaaaaaaa", "Иванова");
    std::atomic<int> fetches = 0;
    server.answer_with("GET", kState, [&](const testing::RecordedRequest&) {
        if (++fetches == 1) {
            gate.wait();
        }
        return TestAnswer(200, state_json(today(), "Иванова"));
    });
    std::thread first([&] { sync_cycle(*app); });
    ASSERT_TRUE(server.wait_for_requests(1, kPatience));

    for (int i = 0; i < 3; ++i) {
        request_sync(*app);
    }
    std::promise<int> fetched_at_answer;
    std::thread asking([&] {
        EXPECT_TRUE(run_command(*app, "sync_now", "{}"));
        fetched_at_answer.set_value(fetches.load());
    });
    gate.open();
    const int at_answer = fetched_at_answer.get_future().get();
    asking.join();
    first.join();
    EXPECT_GE(at_answer, 2);
    EXPECT_LE(at_answer, 3);
    EXPECT_EQ(requests_to(kState).size(), static_cast<std::size_t>(at_answer));
}

}  // namespace
}  // namespace tarvel
