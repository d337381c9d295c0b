#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/view.h"
#include "records/clock.h"

namespace tarvel {
namespace {

constexpr std::int64_t kMsk = 10800;
// 2025-05-05 00:00 at UTC+3.
constexpr std::int64_t kMidnight = 1746392400;
constexpr const char* kToday = "2025-05-05";
constexpr const char* kYesterday = "2025-05-04";

std::int64_t at(int hour, int minute, int second = 0) {
    return kMidnight + hour * 3600 + minute * 60 + second;
}

ServerState state_for(const char* date, std::optional<ScheduleToday> schedule = std::nullopt,
                      std::int64_t grace = 0) {
    ServerState state;
    state.server_time = kMidnight;
    state.date = date;
    state.utc_offset = kMsk;
    state.schedule = std::move(schedule);
    state.late_grace_min = grace;
    return state;
}

Event event(const char* type, std::int64_t when) {
    return Event{std::string("id-") + type, type, when, std::nullopt, std::nullopt};
}

Event reason_for(const char* date) {
    return Event{"r", "late_reason", 0, std::string(date), std::string("Пробки")};
}

const ScheduleToday kNineToSix{"09:00", "18:00"};

TEST(EffectiveDay, WithoutStateUsesMoscowTimeAndNothingElse) {
    EffectiveDay day = effective_day(std::nullopt, {}, at(1, 0));  // 22:00 UTC the day before
    EXPECT_EQ(day.utc_offset, kMsk);
    EXPECT_EQ(day.date, kToday);
    EXPECT_FALSE(day.day);
    EXPECT_FALSE(day.schedule);
    EXPECT_TRUE(day.pending.empty());
    EXPECT_EQ(day.grace, 59);
}

TEST(EffectiveDay, TodaysStateIsTakenAsItIs) {
    ServerState state = state_for(kToday, kNineToSix, 10);
    state.today = ServerDay{"working", at(9, 3), std::nullopt, 0, false, false};
    state.pending_reasons = {{kYesterday, 7}};
    EffectiveDay day = effective_day(state, {}, at(12, 0));
    ASSERT_TRUE(day.day);
    EXPECT_EQ(day.day->status, "working");
    EXPECT_FALSE(day.day->unsent);
    EXPECT_EQ(day.schedule, kNineToSix);
    EXPECT_EQ(day.grace, 600);
    ASSERT_EQ(day.pending.size(), 1u);
    EXPECT_EQ(day.pending[0].date, kYesterday);
}

struct LatenessCase {
    const char* name;
    std::optional<ScheduleToday> schedule;
    std::int64_t grace_min;
    std::int64_t start;
    std::int64_t late_minutes;
    bool off_schedule;
};

class QueuedStart : public ::testing::TestWithParam<LatenessCase> {};

TEST_P(QueuedStart, OpensTheDayWithItsLateness) {
    const LatenessCase& c = GetParam();
    EffectiveDay day = effective_day(state_for(kToday, c.schedule, c.grace_min),
                                     {event("start", c.start)}, c.start + 60);
    ASSERT_TRUE(day.day);
    EXPECT_EQ(day.day->status, "working");
    EXPECT_TRUE(day.day->unsent);
    EXPECT_EQ(day.day->started_at, c.start);
    EXPECT_FALSE(day.day->ended_at);
    EXPECT_EQ(day.day->late_minutes, c.late_minutes);
    EXPECT_EQ(day.day->off_schedule, c.off_schedule);
    if (c.late_minutes > 0) {
        ASSERT_EQ(day.pending.size(), 1u);
        EXPECT_EQ(day.pending[0], (PendingReason{kToday, c.late_minutes}));
    } else {
        EXPECT_TRUE(day.pending.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, QueuedStart,
    ::testing::Values(LatenessCase{"early", kNineToSix, 0, at(8, 58), 0, false},
                      LatenessCase{"within_59_seconds", kNineToSix, 0, at(9, 0, 59), 0, false},
                      LatenessCase{"one_minute_late", kNineToSix, 0, at(9, 1), 1, false},
                      LatenessCase{"grace_edge", kNineToSix, 5, at(9, 5), 0, false},
                      LatenessCase{"past_grace", kNineToSix, 5, at(9, 5, 1), 5, false},
                      LatenessCase{"grace_ten_edge", kNineToSix, 10, at(9, 10, 0), 0, false},
                      LatenessCase{"grace_ten_past", kNineToSix, 10, at(9, 10, 1), 10, false},
                      LatenessCase{"half_an_hour", kNineToSix, 10, at(9, 30, 59), 30, false},
                      LatenessCase{"no_schedule", std::nullopt, 0, at(11, 0), 0, true},
                      LatenessCase{"unreadable_start", ScheduleToday{"nine", "18:00"}, 0, at(11, 0),
                                   0, false},
                      LatenessCase{"after_midnight_against_evening_shift",
                                   ScheduleToday{"22:00", "06:00"}, 0, at(0, 30), 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EffectiveDay, LateStartKeepsTheServersOwnEntryForToday) {
    ServerState state = state_for(kToday, kNineToSix);
    state.pending_reasons = {{kToday, 3}};
    EffectiveDay day = effective_day(state, {event("start", at(9, 20))}, at(9, 21));
    ASSERT_TRUE(day.day);
    EXPECT_EQ(day.day->late_minutes, 20);
    ASSERT_EQ(day.pending.size(), 1u);
    EXPECT_EQ(day.pending[0].late_minutes, 3);
}

// A day that is still working and began less than 24 hours ago is the effective day after
// midnight, delivered or still queued; an end closes it whatever the date, and a shift that
// began on an earlier date is that date's: once ended, today has no day.
struct MidnightCase {
    const char* name;
    std::optional<ServerState> state;
    std::vector<Event> queue;
    std::int64_t now;
    std::optional<ViewDay> expected;
    std::vector<PendingReason> pending = {};
};

ServerState working_since(const char* date, std::int64_t started_at,
                          std::optional<ScheduleToday> schedule = kNineToSix) {
    ServerState state = state_for(date, std::move(schedule));
    state.today = ServerDay{"working", started_at, std::nullopt, 0, false, false};
    return state;
}

ViewDay working_day(std::int64_t started_at, bool unsent, std::int64_t late = 0,
                    bool off_schedule = false) {
    return ViewDay{"working", started_at, std::nullopt, false, off_schedule, late, unsent};
}

std::vector<MidnightCase> midnight_cases() {
    const ScheduleToday night{"21:00", "06:00"};
    return {
        {"start_queued_before_midnight",
         state_for(kYesterday, kNineToSix),
         {event("start", at(-2, 0))},
         at(8, 0),
         working_day(at(-2, 0), true, 780),
         {{kYesterday, 780}}},
        {"start_queued_25_hours_ago",
         state_for(kYesterday),
         {event("start", at(-25, 0))},
         at(0, 0, 1),
         std::nullopt},
        {"start_queued_just_under_a_day_ago",
         std::nullopt,
         {event("start", at(-23, -59))},
         at(0, 0, 59),
         working_day(at(-23, -59), true, 0, true)},
        {"late_night_start_owes_its_own_date",
         state_for(kYesterday, night),
         {event("start", at(-2, -30))},
         at(0, 30),
         working_day(at(-2, -30), true, 30),
         {{kYesterday, 30}}},
        {"start_and_end_queued_before_midnight",
         state_for(kYesterday, kNineToSix),
         {event("start", at(-2, 0)), event("end", at(0, -1))},
         at(0, 30),
         std::nullopt,
         {{kYesterday, 780}}},
        {"start_before_end_after_midnight",
         state_for(kYesterday, night),
         {event("start", at(-3, 0)), event("end", at(6, 0))},
         at(6, 1),
         std::nullopt},
        {"delivered_shift_end_queued_before_midnight",
         working_since(kYesterday, at(-2, 0)),
         {event("end", at(0, -1))},
         at(0, 10),
         std::nullopt},
        {"delivered_shift_end_queued_after_midnight",
         working_since(kYesterday, at(-2, 0)),
         {event("end", at(6, 0))},
         at(6, 1),
         std::nullopt},
        {"server_keeps_the_shift_after_midnight",
         working_since(kToday, at(-2, 0)),
         {},
         at(3, 0),
         working_day(at(-2, 0), false)},
        {"shift_the_server_kept_is_over_after_a_day",
         working_since(kToday, at(-2, 0)),
         {},
         at(22, 0),
         std::nullopt},
        {"end_of_the_shift_the_server_kept",
         working_since(kToday, at(-2, 0)),
         {event("end", at(6, 0))},
         at(6, 1),
         std::nullopt},
        {"a_new_start_after_the_shift_ended",
         working_since(kYesterday, at(-3, 0), night),
         {event("end", at(6, 0)), event("start", at(21, 0))},
         at(21, 5),
         working_day(at(21, 0), true, 0, true)},
        {"second_start_while_the_shift_is_open",
         state_for(kYesterday),
         {event("start", at(-2, 0)), event("start", at(8, 0))},
         at(9, 0),
         working_day(at(-2, 0), true, 0, true)},
        // The clock set back: an end earlier than its day's start is no end.
        {"end_before_the_start",
         working_since(kToday, at(9, 0)),
         {event("end", at(8, 0))},
         at(8, 1),
         working_day(at(9, 0), false)},
        {"queued_end_before_the_queued_start",
         state_for(kToday, kNineToSix),
         {event("start", at(9, 0)), event("end", at(8, 59))},
         at(9, 1),
         working_day(at(9, 0), true)},
    };
}

void PrintTo(const MidnightCase& c, std::ostream* out) {
    *out << c.name;
}

class AcrossMidnight : public ::testing::TestWithParam<MidnightCase> {};

TEST_P(AcrossMidnight, TheShiftIsTheDayItBegan) {
    const MidnightCase& c = GetParam();
    EffectiveDay day = effective_day(c.state, c.queue, c.now);
    EXPECT_EQ(day.date, local_date(c.now, kMsk));
    EXPECT_EQ(day.day, c.expected);
    EXPECT_EQ(day.pending, c.pending);
}

INSTANTIATE_TEST_SUITE_P(EffectiveDay, AcrossMidnight, ::testing::ValuesIn(midnight_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EffectiveDay, OpenShiftStaysOpenAcrossMidnightForLessThanADay) {
    for (auto [hours_ago, kept] : {std::pair{23, true}, std::pair{25, false}}) {
        ServerState state = state_for(kYesterday, ScheduleToday{"22:00", "06:00"});
        std::int64_t now = at(2, 0);
        state.today = ServerDay{"working", now - hours_ago * 3600, std::nullopt, 0, false, false};
        EffectiveDay day = effective_day(state, {}, now);
        EXPECT_EQ(day.day.has_value(), kept) << hours_ago;
        EXPECT_EQ(day.schedule.has_value(), kept) << hours_ago;
    }
    ServerState closed = state_for(kYesterday, kNineToSix);
    closed.today = ServerDay{"finished", at(-15, 0), at(-6, 0), 0, false, false};
    closed.pending_reasons = {{kYesterday, 4}};
    EffectiveDay day = effective_day(closed, {}, at(8, 0));
    EXPECT_FALSE(day.day);
    EXPECT_FALSE(day.schedule);
    EXPECT_EQ(day.pending.size(), 1u);
}

TEST(EffectiveDay, QueuedEndClosesOnlyAnOpenDayOfToday) {
    ServerState state = state_for(kToday, kNineToSix);
    EffectiveDay ended =
        effective_day(state, {event("start", at(9, 0)), event("end", at(18, 0))}, at(18, 1));
    ASSERT_TRUE(ended.day);
    EXPECT_EQ(ended.day->status, "finished");
    EXPECT_EQ(ended.day->ended_at, at(18, 0));
    EXPECT_TRUE(ended.day->unsent);

    EXPECT_FALSE(effective_day(state, {event("end", at(18, 0))}, at(18, 1)).day);

    state.today = ServerDay{"finished", at(9, 0), at(17, 0), 0, false, true};
    EffectiveDay closed =
        effective_day(state, {event("end", at(18, 0)), event("start", at(18, 5))}, at(18, 10));
    ASSERT_TRUE(closed.day);
    EXPECT_EQ(closed.day->ended_at, at(17, 0));
    EXPECT_TRUE(closed.day->auto_ended);
    EXPECT_FALSE(closed.day->unsent);
}

TEST(EffectiveDay, SecondStartAndUnknownEventsChangeNothing) {
    EffectiveDay day = effective_day(
        state_for(kToday, kNineToSix),
        {event("start", at(8, 0)), event("start", at(10, 0)), event("pause", at(11, 0))},
        at(12, 0));
    ASSERT_TRUE(day.day);
    EXPECT_EQ(day.day->started_at, at(8, 0));
    EXPECT_TRUE(day.pending.empty());
}

TEST(EffectiveDay, QueuedReasonRemovesItsDate) {
    ServerState state = state_for(kToday, kNineToSix);
    state.pending_reasons = {{kYesterday, 5}, {"2025-05-01", 9}, {kYesterday, 6}};
    EffectiveDay day = effective_day(state, {reason_for(kYesterday)}, at(10, 0));
    ASSERT_EQ(day.pending.size(), 1u);
    EXPECT_EQ(day.pending[0].date, "2025-05-01");
}

Account account(const char* id, const char* name, std::optional<ServerState> state = {},
                std::vector<Event> queue = {}) {
    Account a;
    a.id = id;
    a.employee = name;
    a.state = std::move(state);
    a.queue = std::move(queue);
    return a;
}

ServerState working_state(const char* employee = "") {
    ServerState state = state_for(kToday, kNineToSix);
    state.employee = employee;
    state.today = ServerDay{"working", at(9, 0), std::nullopt, 0, false, false};
    return state;
}

TEST(CurrentAccount, ExplicitThenWorkingThenFirst) {
    Engine engine;
    EXPECT_EQ(current_account(engine), nullptr);

    engine.accounts = {account("aaaaaaaa", "A"), account("bbbbbbbb", "B", working_state())};
    EXPECT_EQ(current_account(engine)->id, "bbbbbbbb");

    engine.current = "aaaaaaaa";
    EXPECT_EQ(current_account(engine)->id, "aaaaaaaa");

    engine.current = "cccccccc";
    EXPECT_EQ(current_account(engine)->id, "bbbbbbbb");

    engine.accounts[1].state.reset();
    // Only the stored state counts: a queued start does not make an account current.
    engine.accounts[1].queue = {event("start", at(9, 0))};
    EXPECT_EQ(current_account(engine)->id, "aaaaaaaa");
}

TEST(DisplayName, ServerNameWinsUnlessEmpty) {
    EXPECT_EQ(display_name(account("aaaaaaaa", "Из индекса", working_state(""))), "Из индекса");
    EXPECT_EQ(display_name(account("aaaaaaaa", "Из индекса", working_state("С сервера"))),
              "С сервера");
}

TEST(BuildView, EmptyEngineGivesTheExactEmptyView) {
    Engine engine;
    View view = build_view(engine, "https://office.example", at(12, 0), true);
    EXPECT_EQ(to_json(view),
              R"({"bound":false,"employee":"","online":true,"queued":0,"date":"2025-05-05",)"
              R"("utc_offset":10800,"today":null,"schedule":null,"reasons":[],"accounts":[],)"
              R"("current":"","multi":false,"can_start":false,"can_end":false,"notice":null,)"
              R"("server_url":"https://office.example","notices":[],"sequence":1,)"
              R"("earlier_records":null,"delayed":false,"failure":null})");
}

TEST(BuildView, FillsEveryFieldFromAllAccounts) {
    Engine engine;
    ServerState late = state_for(kToday, kNineToSix);
    late.employee = "Петров Пётр";
    late.pending_reasons = {{kYesterday, 15}};
    engine.accounts = {
        account("aaaaaaaa", "Иванова", working_state()),
        account("bbbbbbbb", "Петров", late, {event("start", at(9, 20))}),
    };
    engine.current = "bbbbbbbb";
    engine.online = false;

    View view = build_view(engine, "https://s", at(9, 21), false);
    EXPECT_TRUE(view.bound);
    EXPECT_TRUE(view.multi);
    EXPECT_FALSE(view.online);
    EXPECT_EQ(view.queued, 1);
    EXPECT_EQ(view.employee, "Петров Пётр");
    EXPECT_EQ(view.current, "bbbbbbbb");
    ASSERT_TRUE(view.today);
    EXPECT_TRUE(view.today->unsent);
    EXPECT_EQ(view.today->late_minutes, 20);
    EXPECT_TRUE(view.can_end);
    EXPECT_FALSE(view.can_start);
    ASSERT_EQ(view.accounts.size(), 2u);
    EXPECT_EQ(view.accounts[0],
              (ViewAccount{"aaaaaaaa", "Иванова", "working", false, true, std::nullopt}));
    EXPECT_EQ(view.accounts[1],
              (ViewAccount{"bbbbbbbb", "Петров Пётр", "working", false, true, std::nullopt}));
    ASSERT_EQ(view.reasons.size(), 2u);
    EXPECT_EQ(view.reasons[0], (ViewReason{"bbbbbbbb", "Петров Пётр", kYesterday, 15}));
    EXPECT_EQ(view.reasons[1], (ViewReason{"bbbbbbbb", "Петров Пётр", kToday, 20}));

    std::string json = to_json(view);
    EXPECT_NE(
        json.find(
            R"("today":{"status":"working","started_at":)" + std::to_string(at(9, 20)) +
            R"(,"ended_at":null,"auto_ended":false,"off_schedule":false,"late_minutes":20,"unsent":true})"),
        std::string::npos)
        << json;
    EXPECT_NE(json.find(R"("schedule":{"start":"09:00","end":"18:00"})"), std::string::npos);
    EXPECT_NE(
        json.find(
            R"({"account":"bbbbbbbb","employee":"Петров Пётр","date":"2025-05-04","late_minutes":15})"),
        std::string::npos);
    EXPECT_NE(
        json.find(
            R"({"id":"aaaaaaaa","employee":"Иванова","status":"working","can_start":false,"can_end":true,"start_late":null})"),
        std::string::npos);
}

// An employee yet to start is told how late a start today would be: from the schedule's start
// at the state's offset, past the grace, until the day ends.
TEST(BuildView, AnEmployeeYetToStartIsToldWhenAStartIsLate) {
    ServerState state = state_for(kToday, kNineToSix, 10);
    state.pending_reasons = {{kToday, 3}};
    Engine engine;
    engine.accounts = {account("aaaaaaaa", "Иванова", state)};

    const View view = build_view(engine, "https://s", at(8, 0), false);
    ASSERT_TRUE(view.accounts.at(0).start_late);
    EXPECT_EQ(*view.accounts[0].start_late, (StartLateness{3, at(9, 0), at(9, 10), at(24, 0)}));
    EXPECT_NE(to_json(view).find(R"("start_late":{"owed_minutes":3,"scheduled_at":)" +
                                 std::to_string(at(9, 0)) + R"(,"late_after":)" +
                                 std::to_string(at(9, 10)) + R"(,"until":)" +
                                 std::to_string(at(24, 0)) + "}"),
              std::string::npos);
}

TEST(BuildView, CanStartIsAnyAccountCanEndOnlyTheCurrent) {
    Engine engine;
    ServerState finished = state_for(kToday, kNineToSix);
    finished.today = ServerDay{"finished", at(9, 0), at(18, 0), 0, false, false};
    engine.accounts = {account("aaaaaaaa", "A", working_state()),
                       account("bbbbbbbb", "B", finished), account("cccccccc", "C")};
    engine.current = "bbbbbbbb";
    View view = build_view(engine, "", at(19, 0), false);
    EXPECT_TRUE(view.can_start);
    EXPECT_FALSE(view.can_end);
    EXPECT_EQ(view.accounts[1].status, "finished");
    EXPECT_EQ(view.accounts[2].status, "idle");
    ASSERT_TRUE(view.today);
    EXPECT_EQ(view.today->status, "finished");
}

// A night shift ended after midnight: the main screen shows it ended, with its worked time, and
// still offers today's start, until today's day starts, 12 hours pass or the date changes again.
// Its end is known from the queue while it waits, and from what this computer remembers once the
// server, whose state names only today's day, has it.
struct EndedShiftCase {
    const char* name;
    std::optional<ServerState> state;
    std::vector<Event> queue;
    bool remembered;  // the end was made here (note_end) and then delivered
    std::int64_t now;
    std::optional<ViewDay> today;
};

std::vector<EndedShiftCase> ended_shift_cases() {
    const ScheduleToday night{"22:00", "06:00"};
    ServerState night_state = state_for(kToday, night);
    const ViewDay ended{"finished", at(-2, 0), at(6, 0), false, false, 0, false};
    ViewDay queued = ended;
    queued.unsent = true;
    return {
        {"end_queued",
         working_since(kYesterday, at(-2, 0), night),
         {event("end", at(6, 0))},
         false,
         at(6, 1),
         queued},
        {"shift_and_end_queued",
         state_for(kYesterday, night),
         {event("start", at(-2, 0)), event("end", at(6, 0))},
         false,
         at(6, 1),
         queued},
        {"end_delivered", night_state, {}, true, at(6, 1), ended},
        {"eleven_hours_on", night_state, {}, true, at(17, 59, 59), ended},
        {"twelve_hours_on", night_state, {}, true, at(18, 0), std::nullopt},
        {"the_date_changed_again",
         state_for("2025-05-06", night),
         {},
         true,
         at(24, 1),
         std::nullopt},
        {"todays_day_started",
         night_state,
         {event("start", at(7, 0))},
         true,
         at(7, 1),
         ViewDay{"working", at(7, 0), std::nullopt, false, false, 0, true}},
        {"not_remembered", night_state, {}, false, at(6, 1), std::nullopt},
    };
}

void PrintTo(const EndedShiftCase& c, std::ostream* out) {
    *out << c.name;
}

class EndedShift : public ::testing::TestWithParam<EndedShiftCase> {};

TEST_P(EndedShift, IsShownEndedBesideTodaysStart) {
    const EndedShiftCase& c = GetParam();
    Engine engine;
    engine.accounts = {account("aaaaaaaa", "Ночная Смена", c.state, c.queue)};
    if (c.remembered) {
        note_end(engine.accounts[0],
                 effective_day(working_since(kYesterday, at(-2, 0)), {}, at(6, 0)), at(6, 0));
    }
    View view = build_view(engine, "", c.now, false);
    EXPECT_EQ(view.today, c.today);
    const bool working = c.today && c.today->status == "working";
    EXPECT_EQ(view.can_start, !working);
    EXPECT_EQ(view.can_end, working);
    EXPECT_EQ(view.accounts[0].can_start, view.can_start);
}

INSTANTIATE_TEST_SUITE_P(BuildView, EndedShift, ::testing::ValuesIn(ended_shift_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BuildView, OnlyTheEndOfAShiftOfAnEarlierDateIsRemembered) {
    Account today = account("aaaaaaaa", "Дневная Смена");
    note_end(today, effective_day(working_since(kToday, at(9, 0)), {}, at(18, 0)), at(18, 0));
    EXPECT_FALSE(today.ended_shift);
    note_end(today, effective_day(state_for(kToday), {}, at(18, 0)), at(18, 0));
    EXPECT_FALSE(today.ended_shift);
    note_end(today, effective_day(working_since(kYesterday, at(-2, 0)), {}, at(6, 0)), at(6, 0));
    EXPECT_EQ(today.ended_shift, (ServerDay{"finished", at(-2, 0), at(6, 0), 0, false, false}));
}

TEST(BuildView, NoticeIsTakenExactlyOnce) {
    Engine engine;
    engine.accounts = {account("aaaaaaaa", "A")};
    engine.add_notice("Сотрудник «Б» отвязан администратором.");
    EXPECT_EQ(build_view(engine, "", at(10, 0), false).notice,
              "Сотрудник «Б» отвязан администратором.");
    EXPECT_EQ(build_view(engine, "", at(10, 0), true).notice,
              "Сотрудник «Б» отвязан администратором.");
    EXPECT_TRUE(engine.notices.empty());
    EXPECT_FALSE(build_view(engine, "", at(10, 0), true).notice);
}

// Notices queue up: every one reaches a view, in order, and equal ones in a row once; "notice"
// is the last of them for a page that reads only that.
TEST(BuildView, EveryNoticeIsHandedOutInOrder) {
    Engine engine;
    engine.accounts = {account("aaaaaaaa", "A")};
    for (const char* notice : {"Отказ первый", "Отказ второй", "Отказ второй", "Отказ первый"}) {
        engine.add_notice(notice);
    }
    View view = build_view(engine, "", at(10, 0), true);
    EXPECT_EQ(view.notices,
              (std::vector<std::string>{"Отказ первый", "Отказ второй", "Отказ первый"}));
    EXPECT_EQ(view.notice, "Отказ первый");
    const std::string json = to_json(view);
    EXPECT_NE(json.find(R"("notice":"Отказ первый",)"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("notices":["Отказ первый","Отказ второй","Отказ первый"],)"),
              std::string::npos)
        << json;
    EXPECT_TRUE(build_view(engine, "", at(10, 0), true).notices.empty());
}

// The page keeps the newest view it was given, whatever order a command's answer and a pushed
// view reach it in: every view built is numbered after the one before.
TEST(BuildView, EachViewIsNumberedAfterTheOneBefore) {
    Engine engine;
    engine.accounts = {account("aaaaaaaa", "A")};
    const View first = build_view(engine, "", at(10, 0), true);
    const View checked = build_view(engine, "", at(10, 0), false);
    const View last = build_view(engine, "", at(10, 0), true);
    EXPECT_LT(first.sequence, checked.sequence);
    EXPECT_LT(checked.sequence, last.sequence);
    EXPECT_NE(to_json(last).find(R"("sequence":)" + std::to_string(last.sequence) + ","),
              std::string::npos);
}

// "Delayed" only when data waits: an event on its way after an action is no delay; one whose
// delivery attempt failed is, and so is one that has waited for 10 s since a view first saw it.
struct DelayCase {
    const char* name;
    std::vector<std::vector<Event>> queues;  // one account each
    std::vector<bool> failed;                // each account's last attempt ended undelivered
    std::int64_t later;                      // seconds after the first view, for the second
    bool delayed_at_once;
    bool delayed_later;
};

class Delay : public ::testing::TestWithParam<DelayCase> {};

TEST_P(Delay, ShowsOnlyWhenDataWaits) {
    const DelayCase& c = GetParam();
    Engine engine;
    for (std::size_t i = 0; i < c.queues.size(); ++i) {
        engine.accounts.push_back(
            account(i == 0 ? "aaaaaaaa" : "bbbbbbbb", "A", state_for(kToday), c.queues[i]));
        engine.accounts.back().delivery_failed = c.failed[i];
    }
    EXPECT_EQ(build_view(engine, "", at(10, 0), false).delayed, c.delayed_at_once);
    const View later = build_view(engine, "", at(10, 0) + c.later, true);
    EXPECT_EQ(later.delayed, c.delayed_later);
    EXPECT_NE(
        to_json(later).find(std::string(R"("delayed":)") + (c.delayed_later ? "true" : "false")),
        std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    BuildView, Delay,
    ::testing::Values(
        DelayCase{"nothing_queued", {{}}, {false}, 60, false, false},
        DelayCase{
            "nine_seconds_on_its_way", {{event("start", at(10, 0))}}, {false}, 9, false, false},
        DelayCase{
            "ten_seconds_on_its_way", {{event("start", at(10, 0))}}, {false}, 10, false, true},
        // A reason is queued with no moment of its own; its wait counts as well.
        DelayCase{"reason_ten_seconds_on", {{reason_for(kToday)}}, {false}, 10, false, true},
        DelayCase{"attempt_failed", {{event("start", at(10, 0))}}, {true}, 0, true, true},
        DelayCase{"failed_but_nothing_left", {{}}, {true}, 0, false, false},
        DelayCase{"another_account_waits",
                  {{}, {event("start", at(10, 0))}},
                  {false, true},
                  0,
                  true,
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

// The page names the failure by the kind the view gives it.
TEST(BuildView, NamesTheLastFailureByItsKind) {
    const std::pair<Error, const char*> rows[] = {
        {{ErrorKind::Network, "Connection refused"}, R"({"kind":"no_connection","status":0})"},
        {{ErrorKind::CertificateUnverified, "SSL certificate problem"},
         R"({"kind":"certificate","status":0})"},
        {{ErrorKind::NotTheServer, "407"}, R"({"kind":"not_the_server","status":407})"},
        {{ErrorKind::ServerUnavailable, ""}, R"({"kind":"server_unavailable","status":0})"},
        {{ErrorKind::TooManyRequests, ""}, R"({"kind":"too_many_requests","status":0})"},
    };
    for (const auto& [failure, json] : rows) {
        Engine engine;
        engine.link_failure = failure;
        const std::string view = to_json(build_view(engine, "", at(10, 0), false));
        EXPECT_NE(view.find(std::string(R"("failure":)") + json + "}"), std::string::npos) << view;
    }
}

// ---- the view contract in ui/view.json, which the page tests' fakes are checked against too ----

using Json = nlohmann::json;

const Json& view_contract() {
    static const Json contract = [] {
        std::ifstream file(TARVEL_VIEW_CONTRACT);
        std::stringstream text;
        text << file.rdbuf();
        return Json::parse(text.str());
    }();
    return contract;
}

// Where `value` differs from the contract's `type`, one line each; none when it conforms.
void check_type(const Json& type, const Json& value, const std::string& where,
                std::vector<std::string>& problems) {
    if (type.is_array()) {
        if (!value.is_array()) {
            problems.push_back(where + ": not a list");
            return;
        }
        for (std::size_t i = 0; i < value.size(); ++i) {
            check_type(type[0], value[i], where + "[" + std::to_string(i) + "]", problems);
        }
        return;
    }
    std::string name = type.get<std::string>();
    if (const auto bar = name.find(" | null"); bar != std::string::npos) {
        if (value.is_null()) {
            return;
        }
        name.resize(bar);
    }
    const Json& records = view_contract()["records"];
    if (records.contains(name)) {
        if (!value.is_object()) {
            problems.push_back(where + ": not a " + name);
            return;
        }
        for (const auto& [key, key_type] : records[name].items()) {
            if (!value.contains(key)) {
                problems.push_back(where + "." + key + ": missing");
            } else {
                check_type(key_type, value[key], where + "." + key, problems);
            }
        }
        for (const auto& [key, unused] : value.items()) {
            if (!records[name].contains(key)) {
                problems.push_back(where + "." + key + ": not in the contract");
            }
        }
        return;
    }
    const bool fits = (name == "boolean" && value.is_boolean()) ||
                      (name == "integer" && value.is_number_integer()) ||
                      (name == "string" && value.is_string()) ||
                      (name == "null" && value.is_null());
    if (!fits) {
        problems.push_back(where + ": not " + name);
    }
}

std::vector<std::string> contract_problems(const std::string& view_json) {
    std::vector<std::string> problems;
    check_type("view", Json::parse(view_json), "view", problems);
    return problems;
}

// Views with every optional part both present and absent: an empty engine, two employees with a
// day at work, reasons owed and a notice, and a finished day.
TEST(ViewContract, EveryViewBuiltKeepsToTheContractThePageIsTestedWith) {
    Engine empty;
    Engine full;
    ServerState late = state_for(kToday, kNineToSix);
    late.pending_reasons = {{kYesterday, 15}};
    ServerState finished = state_for(kToday, kNineToSix);
    finished.today = ServerDay{"finished", at(9, 0), at(18, 0), 0, false, false};
    full.accounts = {account("aaaaaaaa", "Иванова", late, {event("start", at(9, 20))}),
                     account("bbbbbbbb", "Петров", finished)};
    full.add_notice("Отказ сервера");
    full.link_failure = Error{ErrorKind::NotTheServer, "403"};
    Engine done;
    done.accounts = {account("bbbbbbbb", "Петров", finished)};

    for (Engine* engine : {&empty, &full, &done}) {
        const std::string json = to_json(build_view(*engine, "https://s", at(9, 21), true));
        EXPECT_EQ(contract_problems(json), std::vector<std::string>{}) << json;
    }
}

// The check itself finds what a hand-written fake gets wrong.
TEST(ViewContract, AViewOffTheContractIsNamed) {
    Engine engine;
    Json view = Json::parse(to_json(build_view(engine, "", at(10, 0), true)));
    struct Case {
        const char* key;
        Json value;
        const char* problem;
    };
    const Case cases[] = {
        {"sequence", Json(), "view.sequence: missing"},
        {"notices", "Отказ", "view.notices: not a list"},
        {"queued", 1.5, "view.queued: not integer"},
        {"today", Json::object(), "view.today.status: missing"},
        {"extra", true, "view.extra: not in the contract"},
    };
    for (const Case& c : cases) {
        Json broken = view;
        if (c.value.is_null()) {
            broken.erase(c.key);
        } else {
            broken[c.key] = c.value;
        }
        EXPECT_THAT(contract_problems(broken.dump()), ::testing::Contains(c.problem)) << c.key;
    }
}

}  // namespace
}  // namespace tarvel
