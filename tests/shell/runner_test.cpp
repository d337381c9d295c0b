// The runner: tasks run beside each other, end at its stop, and an orderly exit ends within its
// deadline with the queue files written, even while a request hangs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <stop_token>

#include "api/api_client.h"
#include "engine/store.h"
#include "engine/sync.h"
#include "errors.h"
#include "https_test_server.h"
#include "locked_engine.h"
#include "memory_token_store.h"
#include "records/records.h"
#include "shell/runner.h"
#include "shell/setup.h"
#include "temp_dir.h"
#include "updater/update_task.h"

namespace tarvel {
namespace {

using std::chrono::seconds;
using testing::LockedEngine;
using testing::TestAnswer;

TEST(Runner, ATaskThatWaitsNeverHoldsUpTheNextOneAndAThrowingTaskEndsAlone) {
    Runner runner(3);
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::latch done(2);
    ASSERT_TRUE(runner.post([opened](std::stop_token) { opened.wait(); }));
    ASSERT_TRUE(runner.post([](std::stop_token) { throw std::runtime_error("task"); }));
    ASSERT_TRUE(runner.post([&](std::stop_token) { done.count_down(); }));
    ASSERT_TRUE(runner.post([&](std::stop_token) { done.count_down(); }));
    // Two of the three workers are free once the throwing task has ended.
    done.wait();
    gate.set_value();
    EXPECT_TRUE(runner.stop(seconds(10)));
}

TEST(Runner, StopEndsTheTasksThroughTheirTokenAndRefusesNewOnes) {
    Runner runner(2);
    std::latch started(1);
    ASSERT_TRUE(runner.post([&](std::stop_token stop) {
        started.count_down();
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        wake.wait(lock, stop, [] { return false; });
    }));
    started.wait();
    EXPECT_TRUE(runner.stop(seconds(10)));
    EXPECT_FALSE(runner.post([](std::stop_token) {}));
}

TEST(Runner, ATaskThatIgnoresTheStopIsLeftBehindAtTheDeadline) {
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    Runner runner(1);
    std::latch started(1);
    ASSERT_TRUE(runner.post([&, opened](std::stop_token) {
        started.count_down();
        opened.wait();
    }));
    started.wait();
    EXPECT_FALSE(runner.stop(std::chrono::milliseconds(50)));
    // The destructor waits for it.
    gate.set_value();
}

// The update task's first wait is two minutes; the runner's stop ends it at once.
TEST(Runner, TheUpdateTaskEndsAtTheStop) {
    Runner runner(1);
    std::atomic<bool> ended = false;
    std::latch started(1);
    ASSERT_TRUE(runner.post([&](std::stop_token stop) {
        started.count_down();
        updater::run_update_task(updater::UpdateTaskConfig{}, updater::system_hooks(stop, {}),
                                 stop);
        ended = true;
    }));
    started.wait();
    EXPECT_TRUE(runner.stop(seconds(10)));
    EXPECT_TRUE(ended);
}

Event start_event(const char* id) {
    return Event{id, "start", 100, std::nullopt, std::nullopt};
}

// The first event is delivered, the second hangs in its request with the server holding the
// answer: the exit ends that request, joins every worker within the deadline and leaves the
// queue file listing only the event the server has not taken.
TEST(OrderlyExit, EndsWithinItsDeadlineWhileARequestHangsAndWritesTheQueueFile) {
    testing::HttpsTestServer server;
    testing::TempDir dir;
    server.answer_next("POST", "/api/v1/events",
                       TestAnswer(200, R"({"server_time":1,"date":"2025-05-05"})"));
    server.answer("POST", "/api/v1/events",
                  TestAnswer(200, R"({"server_time":2,"date":"2025-05-05"})"));
    ApiClientOptions options{server.origin(), testing::trusted_ca_file().string(), "0.1.5"};
    std::atomic<bool> first_done = false;
    options.after_exchange = [&](std::string_view) {
        if (!first_done.exchange(true)) {
            server.hold();
        }
    };
    auto api = ApiClient::create(std::move(options));
    ASSERT_TRUE(api) << api.error();

    Program program;
    program.api = std::move(*api);
    program.tokens = std::make_unique<testing::MemoryTokenStore>();
    ASSERT_TRUE(program.tokens->set("aaaaaaaa", "token-aaaaaaaa"));
    program.app = std::make_unique<AppState>(*program.api, *program.tokens, dir.path(),
                                             server.origin(), store::Loaded{});
    Account account = store::load_account(dir.path(), "aaaaaaaa", "token-aaaaaaaa", "Иванова");
    account.queue = {start_event("e1"), start_event("e2")};
    store::write_queue_file(account);
    const std::filesystem::path queue_file = account.queue_path;
    LockedEngine(*program.app)->accounts.push_back(std::move(account));

    ASSERT_TRUE(program.runner->post([&](std::stop_token) { sync_cycle(*program.app); }));
    ASSERT_TRUE(server.wait_for_requests(2, std::chrono::milliseconds(20'000)));

    EXPECT_TRUE(shut_down(program));
    EXPECT_EQ(read_event_queue(testing::read_file(queue_file)),
              std::vector<Event>{start_event("e2")});
    EXPECT_EQ(LockedEngine(*program.app)->accounts[0].queue, std::vector<Event>{start_event("e2")});
    server.release();
}

}  // namespace
}  // namespace tarvel
