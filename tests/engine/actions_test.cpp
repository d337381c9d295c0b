#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <latch>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "base/catalogue.h"
#include "engine/actions.h"
#include "engine/sync.h"
#include "errors.h"
#include "flush_counter.h"
#include "records/records.h"
#include "sync_fixture.h"

namespace tarvel {
namespace {

using testing::EngineFixture;
using testing::error_of;
using testing::LockedEngine;
using testing::read_file;
using testing::state_json;
using testing::TestAnswer;

// 2025-05-05 00:00 at UTC+3.
constexpr std::int64_t kMidnight = 1746392400;
constexpr const char* kToday = "2025-05-05";

std::int64_t at(int hour, int minute, int second = 0) {
    return kMidnight + hour * 3600 + minute * 60 + second;
}

ServerState today_state(std::optional<ScheduleToday> schedule, std::int64_t grace = 0) {
    ServerState state;
    state.server_time = kMidnight;
    state.date = kToday;
    state.utc_offset = 10800;
    state.schedule = std::move(schedule);
    state.late_grace_min = grace;
    return state;
}

const ScheduleToday kNineToSix{"09:00", "18:00"};

struct PreviewCase {
    const char* name;
    std::optional<ServerState> state;
    std::int64_t now;
    std::int64_t minutes;
};

class LatePreview : public EngineFixture, public ::testing::WithParamInterface<PreviewCase> {};

TEST_P(LatePreview, AppliesTheScheduleAndGrace) {
    add_account("aaaaaaaa", "А").state = GetParam().state;
    auto minutes = late_preview(*app, std::nullopt, GetParam().now);
    ASSERT_TRUE(minutes) << minutes.error();
    EXPECT_EQ(*minutes, GetParam().minutes);
    EXPECT_TRUE(LockedEngine(*app)->accounts[0].queue.empty());
    EXPECT_TRUE(server.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, LatePreview,
    ::testing::Values(
        PreviewCase{"at_grace_edge", today_state(kNineToSix, 10), at(9, 10, 0), 0},
        PreviewCase{"one_second_past_grace", today_state(kNineToSix, 10), at(9, 10, 1), 10},
        PreviewCase{"half_an_hour", today_state(kNineToSix, 10), at(9, 30, 59), 30},
        PreviewCase{"no_schedule", today_state(std::nullopt), at(11, 0), 0},
        PreviewCase{"unreadable_start", today_state(ScheduleToday{"9h", "18:00"}), at(11, 0), 0},
        PreviewCase{"no_state_at_utc_plus_3", std::nullopt, at(11, 0), 0}),
    [](const auto& info) { return std::string(info.param.name); });

// What the page reckons from a view's start_late for a start at t.
std::int64_t page_reckons(const std::optional<StartLateness>& late, std::int64_t t) {
    if (!late || t >= late->until) {
        return 0;
    }
    if (late->owed_minutes) {
        return *late->owed_minutes;
    }
    if (!late->late_after || t <= *late->late_after) {
        return 0;
    }
    return (t - *late->scheduled_at) / 60;
}

// The page asks for a reason from the view alone: what it reckons from a view built early in the
// morning is what late_preview answers at every second of the day's first hours.
TEST_P(LatePreview, TheViewTellsThePageTheSame) {
    add_account("aaaaaaaa", "А").state = GetParam().state;
    const std::optional<StartLateness> late = get_view(*app, at(7, 0)).accounts.at(0).start_late;
    for (std::int64_t t = at(7, 0); t < at(12, 0); ++t) {
        ASSERT_EQ(page_reckons(late, t), *late_preview(*app, std::nullopt, t)) << t - at(0, 0);
    }
}

class WorkDay : public EngineFixture {};

// The same for a reason the server already asks for today, and for a day begun, when the view
// says nothing: the page starts no day that has begun.
TEST_F(WorkDay, TheViewTellsOfTodaysOwedReasonAndNothingOnceTheDayBegan) {
    ServerState state = today_state(kNineToSix);
    state.pending_reasons = {{"2025-05-04", 7}, {kToday, 42}};
    add_account("aaaaaaaa", "А").state = state;
    const std::optional<StartLateness> late = get_view(*app, at(7, 0)).accounts.at(0).start_late;
    for (const std::int64_t t : {at(7, 0), at(9, 0), at(9, 5), at(23, 59, 59)}) {
        EXPECT_EQ(page_reckons(late, t), *late_preview(*app, std::nullopt, t)) << t - at(0, 0);
    }
    // Past midnight the view is of another day.
    EXPECT_EQ(page_reckons(late, at(24, 0)), 0);

    go_offline();
    ASSERT_TRUE(start_day(*app, std::nullopt, at(9, 30)));
    EXPECT_FALSE(get_view(*app, at(9, 31)).accounts.at(0).start_late);
}

TEST_F(WorkDay, LatePreviewReturnsTheServersMinutesForToday) {
    ServerState state = today_state(kNineToSix);
    state.pending_reasons = {{kToday, 42}};
    add_account("aaaaaaaa", "А").state = state;
    EXPECT_EQ(*late_preview(*app, std::nullopt, at(9, 5)), 42);
    EXPECT_EQ(late_preview(*app, std::string("bbbbbbbb"), at(9, 5)).error(),
              error_of(ErrorKind::NotBound));
}

TEST_F(WorkDay, EveryActionNeedsABoundAccount) {
    const Error expected = error_of(ErrorKind::NotBound);
    EXPECT_EQ(late_preview(*app, std::nullopt, at(9, 0)).error(), expected);
    EXPECT_EQ(start_day(*app, std::nullopt, at(9, 0)).error(), expected);
    EXPECT_EQ(end_day(*app, std::nullopt, at(9, 0)).error(), expected);
    add_account("aaaaaaaa", "А");
    EXPECT_EQ(start_day(*app, std::string(""), at(9, 0)).error(), expected);
    EXPECT_EQ(start_day(*app, std::string("bbbbbbbb"), at(9, 0)).error(), expected);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(WorkDay, OfflineStartIsQueuedAndShownAtOnce) {
    add_account("aaaaaaaa", "А").state = today_state(kNineToSix);
    go_offline();
    std::int64_t now = at(8, 55);

    auto view = start_day(*app, std::nullopt, now);

    ASSERT_TRUE(view) << view.error();
    ASSERT_TRUE(view->today);
    EXPECT_EQ(view->today->status, "working");
    EXPECT_TRUE(view->today->unsent);
    EXPECT_EQ(view->queued, 1);
    EXPECT_EQ(view->current, "aaaaaaaa");
    EXPECT_TRUE(requests_to("/api/v1/events").empty());
    // The delivery follows in a cycle of its own, which finds the network gone.
    sync_cycle(*app);
    EXPECT_FALSE(get_view(*app, now).online);
    const Event event = LockedEngine(*app)->accounts[0].queue.at(0);
    EXPECT_EQ(event.type, "start");
    EXPECT_EQ(event.at, now);
    EXPECT_TRUE(std::regex_match(
        event.id,
        std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    const Account account = LockedEngine(*app)->accounts[0];
    EXPECT_EQ(read_event_queue(read_file(account.queue_path)), account.queue);
    // The selection follows the answer.
    app->wait_for_file_writes();
    EXPECT_EQ(read_index(read_file(dir / "accounts.json"))->current, "aaaaaaaa");

    EXPECT_EQ(start_day(*app, std::nullopt, now + 60).error(),
              error_of(ErrorKind::DayAlreadyStarted));
    EXPECT_EQ(LockedEngine(*app)->accounts[0].queue.size(), 1u);

    auto ended = end_day(*app, std::nullopt, at(18, 0));
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->today->status, "finished");
    EXPECT_EQ(ended->queued, 2);
    EXPECT_NE(LockedEngine(*app)->accounts[0].queue[1].id, event.id);
}

// A start waits for one flushed write, its event's file; its employee becoming the selected one
// follows the answer. A pipe in place of the index's temporary file holds the queue writer's
// write of the index until the test reads it; the write, which a pipe fails, is made again
// within a second.
TEST_F(WorkDay, AStartWaitsOnlyForItsEventsFile) {
    add_account("aaaaaaaa", "А").state = today_state(kNineToSix);
    add_account("bbbbbbbb", "Б").state = today_state(kNineToSix);
    LockedEngine(*app)->current = "aaaaaaaa";
    store::save_index(dir.path(), *LockedEngine(*app));
    const std::string index_before = read_file(dir / "accounts.json");
    const std::filesystem::path pipe = dir / "accounts.json.tmp";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    go_offline();

    const int flushes = testing::flushes_so_far();
    auto view = start_day(*app, std::string("bbbbbbbb"), at(8, 55));
    ASSERT_TRUE(view) << view.error();
    // The file and its folder.
    EXPECT_EQ(testing::flushes_so_far() - flushes, 2);
    EXPECT_EQ(view->current, "bbbbbbbb");
    EXPECT_EQ(read_file(dir / "accounts.json"), index_before);

    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    pollfd ready{reader, POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 10'000), 1) << "the queue writer never wrote the index";
    const auto give_up = std::chrono::steady_clock::now() + 10 * AppState::kQueueWriteDelay;
    std::optional<Index> index;
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        index = read_index(read_file(dir / "accounts.json"));
    } while ((!index || index->current != "bbbbbbbb") &&
             std::chrono::steady_clock::now() < give_up);
    ::close(reader);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->current, "bbbbbbbb");
}

TEST_F(WorkDay, EndWithoutStartIsRefused) {
    add_account("aaaaaaaa", "А").state = today_state(kNineToSix);
    EXPECT_EQ(end_day(*app, std::nullopt, at(18, 0)).error(), error_of(ErrorKind::DayNotStarted));
    EXPECT_TRUE(LockedEngine(*app)->accounts[0].queue.empty());
}

TEST(ReasonText, IsCollapsedAndCountedInCharacters) {
    auto letters = [](int count) {
        std::string text;
        for (int i = 0; i < count; ++i) {
            text += "ж";
        }
        return text;
    };
    const Error too_short = error_of(ErrorKind::ReasonLength);
    struct Case {
        std::string typed;
        std::optional<std::string> stored;
    };
    const Case cases[] = {
        {"жж", std::nullopt},
        {"жжж", "жжж"},
        {letters(500), letters(500)},
        {letters(501), std::nullopt},
        {"  \t Сломался\u00a0\u2003 \n  лифт \u3000", "Сломался лифт"},
        {"\u2028\u2029\u0085", std::nullopt},
        {" a  b ", "a b"},
    };
    for (const Case& c : cases) {
        auto reason = normalize_reason(c.typed);
        if (c.stored) {
            ASSERT_TRUE(reason) << c.typed;
            EXPECT_EQ(*reason, *c.stored);
        } else {
            ASSERT_FALSE(reason) << c.typed;
            EXPECT_EQ(reason.error(), too_short);
        }
    }
}

TEST_F(WorkDay, ReasonForAnUnlistedDateIsRefused) {
    ServerState state = today_state(kNineToSix);
    state.pending_reasons = {{"2025-05-01", 12}};
    add_account("aaaaaaaa", "А").state = state;
    go_offline();

    EXPECT_EQ(send_reason(*app, std::nullopt, "2025-05-02", "Пробки", at(10, 0)).error(),
              error_of(ErrorKind::ReasonNotOwed));
    EXPECT_EQ(send_reason(*app, std::nullopt, "2025-05-01", "ж", at(10, 0)).error(),
              error_of(ErrorKind::ReasonLength));

    auto view = send_reason(*app, std::nullopt, "2025-05-01", "  Пробки  на мосту ", at(10, 0));
    ASSERT_TRUE(view) << view.error();
    EXPECT_TRUE(view->reasons.empty());
    const Event event = LockedEngine(*app)->accounts[0].queue.at(0);
    EXPECT_EQ(event.type, "late_reason");
    EXPECT_EQ(event.at, 0);
    EXPECT_EQ(event.date, "2025-05-01");
    EXPECT_EQ(event.reason, "Пробки на мосту");
    // A reason does not select the account.
    EXPECT_FALSE(LockedEngine(*app)->current);
}

TEST_F(WorkDay, LateStartQueuesTheStartThenTheReasonForToday) {
    add_account("aaaaaaaa", "А").state = today_state(kNineToSix);
    go_offline();

    EXPECT_EQ(start_day_late(*app, std::nullopt, "ок", at(9, 30)).error(),
              error_of(ErrorKind::ReasonLength));
    EXPECT_TRUE(LockedEngine(*app)->accounts[0].queue.empty());

    auto view = start_day_late(*app, std::nullopt, "Задержался транспорт", at(9, 30));
    ASSERT_TRUE(view) << view.error();
    const auto queue = LockedEngine(*app)->accounts[0].queue;
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue[0].type, "start");
    EXPECT_EQ(queue[1].type, "late_reason");
    EXPECT_EQ(queue[1].date, kToday);
    EXPECT_TRUE(view->reasons.empty());
    EXPECT_EQ(view->today->late_minutes, 30);
}

TEST_F(WorkDay, LateStartReasonGoesToTodayEvenWhenAnEarlierDayIsOwed) {
    ServerState state = today_state(kNineToSix);
    state.pending_reasons = {{"2025-04-30", 5}};
    add_account("aaaaaaaa", "А").state = state;
    go_offline();

    auto view = start_day_late(*app, std::nullopt, "Проспал", at(9, 20));

    ASSERT_TRUE(view) << view.error();
    const auto queue = LockedEngine(*app)->accounts[0].queue;
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue[1].date, kToday);
    ASSERT_EQ(view->reasons.size(), 1u);
    EXPECT_EQ(view->reasons[0].date, "2025-04-30");
}

// The start and its reason are queued for the employee shown; when the cycle that delivers them
// finds that employee's binding revoked, the view says what happened and shows the other's day.
TEST_F(WorkDay, LateStartOfAnEmployeeRemovedMeanwhileQueuesNoReasonAndSaysWhy) {
    add_account("aaaaaaaa", "Иванова").state = today_state(kNineToSix);
    ServerState other = today_state(kNineToSix);
    other.pending_reasons = {{kToday, 5}};
    add_account("bbbbbbbb", "Петров").state = other;
    LockedEngine(*app)->current = "aaaaaaaa";
    server.answer_with("POST", "/api/v1/events", [&](const testing::RecordedRequest& request) {
        if (request.header("authorization") == "Bearer token-aaaaaaaa") {
            return TestAnswer(401);
        }
        return TestAnswer(200, to_json(other));
    });
    server.answer("GET", "/api/v1/state", TestAnswer(200, to_json(other)));

    auto answered = start_day_late(*app, std::nullopt, "Задержался транспорт", at(9, 30));
    ASSERT_TRUE(answered) << answered.error();
    sync_cycle(*app);
    const View view = get_view(*app, at(9, 30));

    EXPECT_EQ(view.notice, catalogue::employee_revoked("Иванова"));
    EXPECT_EQ(requests_to("/api/v1/events").size(), 1u);
    ASSERT_EQ(LockedEngine(*app)->accounts.size(), 1u);
    EXPECT_TRUE(LockedEngine(*app)->accounts[0].queue.empty());
    ASSERT_EQ(view.reasons.size(), 1u);
    EXPECT_EQ(view.reasons[0].account, "bbbbbbbb");
}

// The server refuses the start (the day was started elsewhere, late); the reason still goes, and
// the refusal's notice reaches the page with the view of the cycle that delivered them.
TEST_F(WorkDay, LateStartKeepsTheNoticeOfItsStart) {
    add_account("aaaaaaaa", "Иванова").state = today_state(kNineToSix);
    ServerState started = today_state(kNineToSix);
    started.today = ServerDay{"working", at(9, 10), std::nullopt, 10, false, false};
    started.pending_reasons = {{kToday, 10}};
    ServerState explained = started;
    explained.pending_reasons.clear();
    server.answer_next("POST", "/api/v1/events",
                       TestAnswer(409, R"({"error":"day_exists","message":"День уже начат"})"));
    server.answer("POST", "/api/v1/events", TestAnswer(200, to_json(explained)));
    // One cycle delivers both; its fetch comes after the reason.
    server.answer("GET", "/api/v1/state", TestAnswer(200, to_json(explained)));

    auto answered = start_day_late(*app, std::nullopt, "Задержался транспорт", at(9, 30));
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_TRUE(answered->reasons.empty());
    sync_cycle(*app);
    const View view = get_view(*app, at(9, 30));

    EXPECT_EQ(view.notice, "День уже начат");
    auto sent = requests_to("/api/v1/events");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(read_event(sent[1].body)->type, "late_reason");
    EXPECT_TRUE(view.reasons.empty());
    EXPECT_TRUE(LockedEngine(*app)->notices.empty());
}

// Two starts pressed at once for the same employee: one is queued, the other is refused. Each
// round releases both commands together; the check and the append of one must not let the
// other's check in between.
TEST_F(WorkDay, TwoStartsAtOnceQueueOne) {
    go_offline();
    for (int round = 0; round < 50; ++round) {
        {
            MutexLock lock(app->engine_lock);
            app->engine().accounts.clear();
        }
        add_account("aaaaaaaa", "А");
        // Under the lock: the queue writer may still be writing the last round's files.
        LockedEngine(*app)->accounts.back().state = today_state(kNineToSix);
        std::latch ready(2);
        std::atomic<int> refused = 0;
        auto press = [&] {
            ready.arrive_and_wait();
            auto view = start_day(*app, std::nullopt, at(8, 50));
            if (!view) {
                EXPECT_EQ(view.error(), error_of(ErrorKind::DayAlreadyStarted));
                ++refused;
            }
        };
        std::thread first(press);
        std::thread second(press);
        first.join();
        second.join();
        ASSERT_EQ(LockedEngine(*app)->accounts[0].queue.size(), 1u) << "round " << round;
        EXPECT_EQ(refused, 1);
    }
}

TEST_F(WorkDay, OnTimeLateStartSendsNoReason) {
    add_account("aaaaaaaa", "А").state = today_state(kNineToSix);
    go_offline();
    auto view = start_day_late(*app, std::nullopt, "На всякий случай", at(8, 50));
    ASSERT_TRUE(view);
    EXPECT_EQ(LockedEngine(*app)->accounts[0].queue.size(), 1u);
}

TEST_F(WorkDay, FullQueueRefusesTheStart) {
    std::vector<Event> queue;
    for (int i = 0; i < 1000; ++i) {
        queue.push_back(Event{"e" + std::to_string(i), "late_reason", 0, "2020-01-01", "ещё"});
    }
    add_account("aaaaaaaa", "А", queue).state = today_state(kNineToSix);

    auto view = start_day(*app, std::nullopt, at(9, 0));

    EXPECT_EQ(view.error(), error_of(ErrorKind::QueueFull));
    EXPECT_EQ(LockedEngine(*app)->accounts[0].queue.size(), 1000u);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(build_view(*LockedEngine(*app), "", at(9, 1), false).today);
}

}  // namespace
}  // namespace tarvel
