// Days across midnight, checked against what the development server records: the client's view
// while events wait in the queue is the day it shows once they are delivered. Each row puts
// the employee's local time, at the offset the server gives, just after midnight (or wherever the
// row needs it) and plays starts and ends at chosen moments, each delivered at once or queued
// while the server is away.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/api_client.h"
#include "devserver_process.h"
#include "engine/accounts.h"
#include "engine/actions.h"
#include "engine/app_state.h"
#include "engine/sync.h"
#include "errors.h"
#include "locked_engine.h"
#include "memory_token_store.h"
#include "records/clock.h"
#include "temp_dir.h"

namespace tarvel {
namespace {

using nlohmann::json;
using testing::error_of;
using testing::LockedEngine;

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kMinute = 60;

struct Action {
    enum Kind { Start, End } kind;
    std::int64_t at;  // seconds from the local midnight that began the row's today
    bool delivered;   // delivered at once; otherwise queued while the server is away
    std::optional<Error> refused = std::nullopt;
};

// A recorded day as the server keeps it: its start and end relative to that midnight.
struct Recorded {
    std::int64_t started_at;
    std::optional<std::int64_t> ended_at;
    bool auto_ended = false;
    bool operator==(const Recorded&) const = default;
};

void PrintTo(const Recorded& day, std::ostream* out) {
    *out << "{" << day.started_at << ", "
         << (day.ended_at ? std::to_string(*day.ended_at) : std::string("open")) << ", "
         << day.auto_ended << "}";
}

struct MidnightRow {
    const char* name;
    std::int64_t clock;  // the local time of now, seconds into the day
    std::vector<Action> actions;
    std::optional<Recorded> today;   // the view's day before and after delivery, the server's too
    std::vector<Recorded> recorded;  // every day the server holds afterwards, oldest first
    std::vector<std::int64_t> owed = {};  // late minutes of the reasons owed, in date order
};

void PrintTo(const MidnightRow& row, std::ostream* out) {
    *out << row.name;
}

const Error kNotEarlier = error_of(ErrorKind::EndBeforeStart);
const Error kStarted = error_of(ErrorKind::DayAlreadyStarted);

std::vector<MidnightRow> rows() {
    using enum Action::Kind;
    const std::int64_t one_am = kHour;
    return {
        // A shift ended after midnight is shown ended, beside today's start.
        {"shift_delivered_end_queued_after_midnight",
         one_am,
         {{Start, -2 * kHour, true}, {End, 50 * kMinute, false}},
         Recorded{-2 * kHour, 50 * kMinute},
         {{-2 * kHour, 50 * kMinute}}},
        {"shift_still_queued_stays_open",
         one_am,
         {{Start, -2 * kHour, false}, {Start, 55 * kMinute, false, kStarted}},
         Recorded{-2 * kHour, std::nullopt},
         {{-2 * kHour, std::nullopt}}},
        {"queued_shift_ended_after_midnight",
         one_am,
         {{Start, -30 * kMinute, false}, {End, 40 * kMinute, false}},
         Recorded{-30 * kMinute, 40 * kMinute},
         {{-30 * kMinute, 40 * kMinute}},
         {90}},
        {"end_queued_before_midnight_then_a_new_day",
         one_am,
         {{Start, -3 * kHour, true}, {End, -kMinute, false}, {Start, 50 * kMinute, false}},
         Recorded{50 * kMinute, std::nullopt},
         {{-3 * kHour, -kMinute}, {50 * kMinute, std::nullopt}}},
        {"start_queued_a_day_and_more_ago",
         one_am,
         {{Start, -24 * kHour, false}, {Start, 55 * kMinute, false}},
         Recorded{55 * kMinute, std::nullopt},
         {{-24 * kHour, -kMinute, true}, {55 * kMinute, std::nullopt}}},
        {"clock_set_back_before_the_start",
         6 * kHour,
         {{Start, 5 * kHour, true}, {End, 4 * kHour, false, kNotEarlier}},
         Recorded{5 * kHour, std::nullopt},
         {{5 * kHour, std::nullopt}}},
        {"evening_start_late_owes_yesterday",
         23 * kHour,
         {{Start, 22 * kHour + 30 * kMinute, false}},
         Recorded{22 * kHour + 30 * kMinute, std::nullopt},
         {{22 * kHour + 30 * kMinute, std::nullopt}},
         {30}},
    };
}

class AcrossMidnight : public ::testing::TestWithParam<MidnightRow> {
protected:
    void SetUp() override {
        auto client = ApiClient::create({server.origin(), server.ca_file(), "0.1.5"});
        ASSERT_TRUE(client) << client.error();
        api = std::move(*client);
        std::filesystem::create_directories(dir / "data");
        app = std::make_unique<AppState>(*api, tokens, dir / "data", server.origin(),
                                         store::Loaded{});
    }

    // Binds an employee whose local time now is `clock`, with a night shift from 22:00 to 06:00
    // and no grace; returns the local midnight that began today.
    std::int64_t bind_employee(std::int64_t clock) {
        const std::int64_t now = now_seconds();
        std::int64_t offset = ((clock - now % kDay) % kDay + kDay) % kDay;
        if (offset > kDay / 2) {
            offset -= kDay;
        }
        offset -= offset % kMinute;
        const std::string name = "Ночная Смена";
        json code = json::parse(server.admin_post(
            "/admin/codes", json{{"employee", name}, {"utc_offset", offset}}.dump()));
        server.admin_post(
            "/admin/schedule",
            json{{"employee", name}, {"start", "22:00"}, {"end", "06:00"}, {"late_grace_min", 0}}
                .dump());
        auto bound = tarvel::bind(*app, code["code"].get<std::string>(), now);
        EXPECT_TRUE(bound) << bound.error();
        return (now + offset) / kDay * kDay - offset;
    }

    // The day the main screen shows; checks that today's start is offered exactly when no day
    // of today runs or has ended: a shift of yesterday ended after midnight leaves it offered.
    std::optional<Recorded> view_day(std::int64_t midnight) {
        View view = get_view(*app, now_seconds());
        const bool todays_day =
            view.today && (view.today->status == "working" || view.today->started_at >= midnight);
        EXPECT_EQ(view.can_start, !todays_day);
        if (!view.today) {
            return std::nullopt;
        }
        std::optional<std::int64_t> ended;
        if (view.today->ended_at) {
            ended = *view.today->ended_at - midnight;
        }
        return Recorded{view.today->started_at - midnight, ended, view.today->auto_ended};
    }

    std::vector<std::int64_t> view_owed() {
        std::vector<std::int64_t> owed;
        for (const ViewReason& reason : get_view(*app, now_seconds()).reasons) {
            owed.push_back(reason.late_minutes);
        }
        return owed;
    }

    std::vector<Recorded> server_days(std::int64_t midnight) {
        std::vector<Recorded> days;
        for (const json& employee : json::parse(server.admin_get("/admin/employees"))) {
            for (const json& day : employee["days"]) {
                std::optional<std::int64_t> ended;
                if (!day["ended_at"].is_null()) {
                    ended = day["ended_at"].get<std::int64_t>() - midnight;
                }
                days.push_back({day["started_at"].get<std::int64_t>() - midnight, ended,
                                day["auto_ended"].get<bool>()});
            }
        }
        return days;
    }

    testing::TempDir dir;
    testing::DevserverProcess server{dir / "server"};
    testing::MemoryTokenStore tokens;
    std::unique_ptr<ApiClient> api;
    std::unique_ptr<AppState> app;
};

TEST_P(AcrossMidnight, TheViewIsWhatTheServerRecords) {
    const MidnightRow& row = GetParam();
    const std::int64_t midnight = bind_employee(row.clock);
    bool up = true;
    for (const Action& action : row.actions) {
        SCOPED_TRACE(action.at);
        if (action.delivered != up) {
            action.delivered ? server.start() : server.stop();
            up = action.delivered;
        }
        const std::int64_t at = midnight + action.at;
        auto done = action.kind == Action::Start ? start_day(*app, std::nullopt, at)
                                                 : end_day(*app, std::nullopt, at);
        if (action.refused) {
            ASSERT_FALSE(done);
            EXPECT_EQ(done.error(), *action.refused);
        } else {
            ASSERT_TRUE(done) << done.error();
        }
        if (up) {
            sync_cycle(*app);
        }
    }
    const std::size_t queued = [&] {
        LockedEngine engine(*app);
        return engine->accounts.at(0).queue.size();
    }();
    EXPECT_EQ(queued, static_cast<std::size_t>(std::count_if(
                          row.actions.begin(), row.actions.end(),
                          [](const Action& a) { return !a.delivered && !a.refused; })));
    const std::optional<Recorded> shown = view_day(midnight);
    const std::vector<std::int64_t> owed = view_owed();
    EXPECT_EQ(shown, row.today);
    EXPECT_EQ(owed, row.owed);

    if (!up) {
        server.start();
    }
    sync_cycle(*app);
    EXPECT_EQ(get_view(*app, now_seconds()).queued, 0);
    EXPECT_EQ(server_days(midnight), row.recorded);
    // Delivered, the view shows the very day and reasons the queue showed.
    EXPECT_EQ(view_day(midnight), shown);
    EXPECT_EQ(view_owed(), owed);
}

INSTANTIATE_TEST_SUITE_P(Engine, AcrossMidnight, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvel
