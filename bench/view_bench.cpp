// Building the view and its JSON: for one account with nothing queued, and for ten accounts with
// a thousand queued events each (the most a queue takes).
#include <benchmark/benchmark.h>

#include "engine/view.h"

namespace tarvel {
namespace {

constexpr std::int64_t kNow = 1746428400;  // 2025-05-05 10:00 at UTC+3

// Builds one bound account in memory; `queued` sets only the queue length, so both benchmarks
// share the same day, schedule and two pending reasons.
Account make_account(int index, int queued) {
    ServerState state;
    state.server_time = kNow;
    state.date = "2025-05-05";
    state.utc_offset = 10800;
    state.employee = "Сотрудник " + std::to_string(index);
    state.schedule = ScheduleToday{"09:00", "18:00"};
    state.late_grace_min = 10;
    state.pending_reasons = {{"2025-05-01", 12}, {"2025-05-02", 3}};

    Account account;
    // Gives eight characters for indexes 0 to 9; index 10 would give nine.
    account.id = "0000000" + std::to_string(index);
    account.employee = state.employee;
    account.state = state;
    for (int i = 0; i < queued; ++i) {
        // The types rotate by index, so 1000 events are 334 starts, 333 ends and 333 late reasons.
        const char* type = i % 3 == 0 ? "start" : i % 3 == 1 ? "end" : "late_reason";
        // The twelve-digit base keeps the last group at UUID length and each id distinct within
        // its queue. Times run one second apart from an hour before kNow: event 999 falls at kNow
        // - 2601.
        Event event{"0f8fad5b-d9cb-469f-a165-" + std::to_string(100000000000 + i), type,
                    kNow - 3600 + i, std::nullopt, std::nullopt};
        if (i % 3 == 2) {
            // A late reason is tied to a day, not a moment, and this day is one of the pending
            // ones above.
            event.at = 0;
            event.date = "2025-05-01";
            event.reason = "Задержался транспорт";
        }
        account.queue.push_back(std::move(event));
    }
    return account;
}

Engine make_engine(int accounts, int queued) {
    Engine engine;
    for (int i = 0; i < accounts; ++i) {
        engine.accounts.push_back(make_account(i, queued));
    }
    return engine;
}

void build_and_serialise(benchmark::State& bench, int accounts, int queued) {
    // Built before the loop, so the timings leave out filling the queues.
    Engine engine = make_engine(accounts, queued);
    for (auto _ : bench) {
        View view = build_view(engine, "https://office.tarvel-mirk.ru", kNow, true);
        std::string json = to_json(view);
        // Keeps the optimiser from dropping a string that nothing else reads.
        benchmark::DoNotOptimize(json);
    }
}

void BM_ViewOneAccountEmptyQueue(benchmark::State& bench) {
    build_and_serialise(bench, 1, 0);
}
void BM_ViewTenAccountsFullQueues(benchmark::State& bench) {
    build_and_serialise(bench, 10, 1000);
}

BENCHMARK(BM_ViewOneAccountEmptyQueue);
BENCHMARK(BM_ViewTenAccountsFullQueues)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarvel
