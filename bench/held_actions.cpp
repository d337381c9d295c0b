// How long the page waits for its answer to a start and to an end while the server holds every
// answer back, with 1 and 5 employees bound: the command as the bridge runs it, with the
// background loop running and its cycle waiting on the server. Each round is a fresh program
// state on a fresh data folder, its queue files flushed as in use.
//
//     build/bench/bench_held_actions [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/api_client.h"
#include "base/catalogue.h"
#include "engine/app_state.h"
#include "engine/store.h"
#include "https_test_server.h"
#include "locked_engine.h"
#include "memory_token_store.h"
#include "records/clock.h"
#include "shell/background_loop.h"
#include "shell/commands.h"
#include "shell/desktop.h"
#include "shell/runner.h"
#include "temp_dir.h"

namespace tarvel {
namespace {

using Clock = std::chrono::steady_clock;

class NoDesktop : public DesktopEvents {
public:
    void push_event(std::string, std::string) override {}
    void request_show_main_window() override {}
    void request_restart(std::filesystem::path, std::vector<std::string>) override {}
};

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "bench_held_actions: %s\n", what.c_str());
    std::exit(1);
}

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Round {
    double start_ms;
    double end_ms;
};

Round one_round(int accounts) {
    testing::HttpsTestServer server;
    testing::TempDir dir;
    testing::MemoryTokenStore tokens;
    const std::string today = local_date(now_seconds(), 10800);
    const std::string state = R"({"server_time":1,"date":")" + today + R"(","utc_offset":10800})";
    server.answer("GET", "/api/v1/state", testing::TestAnswer(200, state));
    server.answer("POST", "/api/v1/events", testing::TestAnswer(200, state));
    server.hold();

    auto api = ApiClient::create({server.origin(), testing::trusted_ca_file().string(), "0.1.5"});
    if (!api) {
        fail(catalogue::text(api.error()));
    }
    AppState app(**api, tokens, dir.path(), server.origin(), store::Loaded{});
    for (int i = 0; i < accounts; ++i) {
        char id[9];
        std::snprintf(id, sizeof id, "%08x", 0xa0000000u + static_cast<unsigned>(i));
        (void)tokens.set(id, std::string("token-") + id);
        Account account = store::load_account(dir.path(), id, std::string("token-") + id,
                                              "Сотрудник " + std::to_string(i + 1));
        testing::LockedEngine(app)->accounts.push_back(std::move(account));
    }
    testing::LockedEngine(app)->current = "a0000000";

    NoDesktop desktop;
    Runner runner(4);
    push_view_after_each_cycle(app, desktop);
    runner.post([&](std::stop_token stop) { run_background_loop(app, desktop, stop); });
    // The loop's first cycle is in flight, held at the server.
    if (!server.wait_for_requests(1, std::chrono::milliseconds(20'000))) {
        fail("the background loop sent no request");
    }

    Round round{};
    auto started = Clock::now();
    if (auto answer = run_command(app, "start_day", R"({"account":null})"); !answer) {
        fail("start_day: " + catalogue::text(answer.error()));
    }
    round.start_ms = milliseconds_since(started);
    started = Clock::now();
    if (auto answer = run_command(app, "end_day", R"({"account":null})"); !answer) {
        fail("end_day: " + catalogue::text(answer.error()));
    }
    round.end_ms = milliseconds_since(started);

    api.value()->cancel_requests();
    server.release();
    runner.stop(std::chrono::seconds(10));
    return round;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace
}  // namespace tarvel

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 21;
    if (rounds < 1) {
        std::fprintf(stderr, "usage: bench_held_actions [ROUNDS]\n");
        return 2;
    }
    std::printf("answer to the page with the server holding every answer, %d rounds each\n",
                rounds);
    std::printf("%-10s %16s %16s %16s %16s\n", "accounts", "start median ms", "start max ms",
                "end median ms", "end max ms");
    // The two sizes alternate round by round, so that neither meets a quieter machine.
    std::vector<double> starts[2], ends[2];
    const int sizes[2] = {1, 5};
    for (int i = 0; i < rounds; ++i) {
        for (int s = 0; s < 2; ++s) {
            const tarvel::Round round = tarvel::one_round(sizes[s]);
            starts[s].push_back(round.start_ms);
            ends[s].push_back(round.end_ms);
        }
    }
    for (int s = 0; s < 2; ++s) {
        std::printf("%-10d %16.2f %16.2f %16.2f %16.2f\n", sizes[s], tarvel::median(starts[s]),
                    *std::max_element(starts[s].begin(), starts[s].end()), tarvel::median(ends[s]),
                    *std::max_element(ends[s].begin(), ends[s].end()));
    }
    return 0;
}
