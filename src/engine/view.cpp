#include "engine/view.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <nlohmann/json.hpp>

#include "records/clock.h"

namespace tarvel {
namespace {

// UTC+3, for an account the server has not described yet.
constexpr std::int64_t kDefaultOffset = 10800;
// An open day stays open across midnight for this long.
constexpr std::int64_t kShiftWindow = 86400;
// A shift ended after midnight is shown ended for this long, unless today's day starts first.
constexpr std::int64_t kEndedShiftShown = 12 * 3600;

ViewDay day_from_server(const ServerDay& day) {
    ViewDay out;
    out.status = day.status;
    out.started_at = day.started_at;
    out.ended_at = day.ended_at;
    out.auto_ended = day.auto_ended;
    out.off_schedule = day.off_schedule;
    out.late_minutes = day.late_minutes;
    out.unsent = false;
    return out;
}

// The server's grace in seconds, at least 59 so that a start in the scheduled minute is on time.
std::int64_t grace_seconds(std::int64_t late_grace_min) {
    if (late_grace_min < 1) {
        return 59;
    }
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    return late_grace_min > kMax / 60 ? kMax : late_grace_min * 60;
}

bool has_pending(const std::vector<PendingReason>& pending, const std::string& date) {
    return std::any_of(pending.begin(), pending.end(),
                       [&](const PendingReason& item) { return item.date == date; });
}

// Minutes late of a queued start at t against the schedule it is laid over; records the owed
// reason for the start's own date when the server has not, as the server will.
std::int64_t late_minutes_of_start(EffectiveDay& effective,
                                   const std::optional<ScheduleToday>& schedule, std::int64_t t) {
    if (!schedule) {
        return 0;
    }
    std::optional<std::int64_t> start = read_schedule_time(schedule->start);
    if (!start) {
        return 0;
    }
    std::int64_t diff = seconds_into_day(t, effective.utc_offset) - *start;
    if (diff <= effective.grace) {
        return 0;
    }
    std::int64_t minutes = diff / 60;
    const std::string date = local_date(t, effective.utc_offset);
    if (!has_pending(effective.pending, date)) {
        effective.pending.push_back({date, minutes});
    }
    return minutes;
}

// What the queued events are laid over besides the day itself.
struct ReplayContext {
    const std::optional<ServerState>& state;
    std::int64_t now;
};

// The schedule a queued start of an earlier date is measured against: that date's own, when the
// cached state is of it.
std::optional<ScheduleToday> schedule_of_date(const EffectiveDay& effective,
                                              const ReplayContext& context,
                                              const std::string& date) {
    if (date == effective.date) {
        return effective.schedule;
    }
    if (context.state && context.state->date == date) {
        return context.state->schedule;
    }
    return effective.schedule;
}

bool began_before(const ViewDay& day, const EffectiveDay& effective) {
    return local_date(day.started_at, effective.utc_offset) < effective.date;
}

void replay(EffectiveDay& effective, const ReplayContext& context, const Event& event) {
    if (event.type == "start") {
        if (effective.day) {
            return;
        }
        // A start of today, or one of an earlier date still within a shift's 24 hours: a night
        // shift queued before midnight is still the day it began after it.
        const std::string date = local_date(event.at, effective.utc_offset);
        const bool today = date == effective.date;
        if (!today && (date > effective.date || event.at <= context.now - kShiftWindow)) {
            return;
        }
        std::optional<ScheduleToday> schedule = schedule_of_date(effective, context, date);
        ViewDay day;
        day.status = "working";
        day.started_at = event.at;
        day.unsent = true;
        day.off_schedule = !schedule.has_value();
        day.late_minutes = late_minutes_of_start(effective, schedule, event.at);
        effective.day = std::move(day);
        if (!today) {
            effective.schedule = std::move(schedule);
        }
    } else if (event.type == "end") {
        // The end closes the open day whatever the date, so an end queued before or after
        // midnight counts; the server takes none earlier than the day's start.
        if (!effective.day || effective.day->status != "working" ||
            event.at < effective.day->started_at) {
            return;
        }
        if (began_before(*effective.day, effective)) {
            // A shift that began on an earlier date is that date's day: once ended, today has
            // none and the next start opens it.
            effective.ended_shift = std::move(effective.day);
            effective.ended_shift->status = "finished";
            effective.ended_shift->ended_at = event.at;
            effective.ended_shift->unsent = true;
            effective.day.reset();
            effective.schedule.reset();
            if (context.state && context.state->date == effective.date) {
                effective.schedule = context.state->schedule;
            }
            return;
        }
        effective.day->status = "finished";
        effective.day->ended_at = event.at;
        effective.day->unsent = true;
    } else if (event.type == "late_reason" && event.date) {
        std::erase_if(effective.pending,
                      [&](const PendingReason& item) { return item.date == *event.date; });
    }
}

std::optional<StartLateness> start_lateness(const EffectiveDay& effective, std::int64_t now) {
    if (effective.day) {
        return std::nullopt;
    }
    StartLateness late;
    const std::int64_t midnight = now - seconds_into_day(now, effective.utc_offset);
    late.until = midnight + 86400;
    for (const PendingReason& pending : effective.pending) {
        if (pending.date == effective.date) {
            late.owed_minutes = pending.late_minutes;
            break;
        }
    }
    const std::optional<std::int64_t> start =
        effective.schedule ? read_schedule_time(effective.schedule->start) : std::nullopt;
    if (start) {
        late.scheduled_at = midnight + *start;
        constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
        late.late_after = effective.grace > kMax - *late.scheduled_at
                              ? kMax
                              : *late.scheduled_at + effective.grace;
    }
    if (!late.owed_minutes && !late.scheduled_at) {
        return std::nullopt;
    }
    return late;
}

// The day the main screen shows: today's, or else a shift of an earlier date ended today within
// the last hours, while today's day may still be started.
std::optional<ViewDay> shown_day(const Account& account, const EffectiveDay& effective,
                                 std::int64_t now) {
    if (effective.day) {
        return effective.day;
    }
    std::optional<ViewDay> shift = effective.ended_shift;
    if (!shift && account.ended_shift) {
        shift = day_from_server(*account.ended_shift);
    }
    if (!shift || !shift->ended_at || now - *shift->ended_at >= kEndedShiftShown ||
        local_date(*shift->ended_at, effective.utc_offset) != effective.date) {
        return std::nullopt;
    }
    return shift;
}

// Whether the account's queued data waits at `now`; the head's wait begins with the first view
// that sees it.
bool data_waits(Account& account, std::int64_t now) {
    if (account.queue.empty()) {
        account.head_waiting_since.reset();
        return false;
    }
    if (!account.head_waiting_since) {
        account.head_waiting_since = now;
    }
    return account.delivery_failed || now - *account.head_waiting_since >= kDelayShownAfter;
}

std::string account_status(const EffectiveDay& effective) {
    if (!effective.day) {
        return "idle";
    }
    return effective.day->status == "working" ? "working" : "finished";
}

using Json = nlohmann::ordered_json;

Json or_null(const std::optional<std::int64_t>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// The page's name for a failure's kind, and the status of an answer from something in between.
Json failure_json(const std::optional<Error>& failure) {
    if (!failure) {
        return nullptr;
    }
    const char* kind = "no_connection";
    long status = 0;
    switch (failure->kind) {
        case ErrorKind::CertificateUnverified:
            kind = "certificate";
            break;
        case ErrorKind::NotTheServer:
            kind = "not_the_server";
            status = std::strtol(failure->detail.c_str(), nullptr, 10);
            break;
        case ErrorKind::TooManyRequests:
            kind = "too_many_requests";
            break;
        case ErrorKind::ServerUnavailable:
            kind = "server_unavailable";
            break;
        default:
            break;
    }
    Json out = Json::object();
    out["kind"] = kind;
    out["status"] = status;
    return out;
}

}  // namespace

EffectiveDay effective_day(const std::optional<ServerState>& state, const EventQueue& queue,
                           std::int64_t now) {
    EffectiveDay effective;
    if (!state) {
        effective.utc_offset = kDefaultOffset;
        effective.date = local_date(now, kDefaultOffset);
        effective.grace = 59;
    } else {
        effective.utc_offset = state->utc_offset;
        effective.date = local_date(now, state->utc_offset);
        effective.pending = state->pending_reasons;
        effective.grace = grace_seconds(state->late_grace_min);
        // A shift still open is the day for 24 hours from its start, and no longer: then the
        // server closes it, whatever the state last said.
        const bool open_shift_over = state->today && state->today->status == "working" &&
                                     state->today->started_at <= now - kShiftWindow;
        if (state->date == effective.date) {
            if (state->today && !open_shift_over) {
                effective.day = day_from_server(*state->today);
            }
            effective.schedule = state->schedule;
        } else if (state->today && state->today->status == "working" && !open_shift_over) {
            effective.day = day_from_server(*state->today);
            effective.schedule = state->schedule;
        }
    }
    const ReplayContext context{state, now};
    for (const Event& event : queue) {
        replay(effective, context, event);
    }
    return effective;
}

void note_end(Account& account, const EffectiveDay& ending, std::int64_t ended_at) {
    if (!ending.day || ending.day->status != "working" || !began_before(*ending.day, ending)) {
        return;
    }
    const ViewDay& day = *ending.day;
    account.ended_shift =
        ServerDay{"finished", day.started_at, ended_at, day.late_minutes, day.off_schedule, false};
}

const Account* current_account(const Engine& engine) {
    if (engine.current) {
        if (const Account* selected = engine.find(*engine.current)) {
            return selected;
        }
    }
    for (const Account& account : engine.accounts) {
        if (account.state && account.state->today && account.state->today->status == "working") {
            return &account;
        }
    }
    return engine.accounts.empty() ? nullptr : &engine.accounts.front();
}

namespace {

std::string hh_mm(std::int64_t seconds_into_day) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", static_cast<int>(seconds_into_day / 3600),
                  static_cast<int>(seconds_into_day / 60 % 60));
    return text;
}

ViewRecord record_of(const Event& event, std::int64_t utc_offset) {
    if (event.type == "late_reason") {
        return {event.type, event.date.value_or(""), ""};
    }
    return {event.type, local_date(event.at, utc_offset),
            hh_mm(seconds_into_day(event.at, utc_offset))};
}

std::optional<ViewEarlierRecords> earlier_records(const Engine& engine, const Account* current) {
    std::vector<const Account*> order;
    if (current != nullptr) {
        order.push_back(current);
    }
    for (const Account& account : engine.accounts) {
        if (&account != current) {
            order.push_back(&account);
        }
    }
    for (const Account* account : order) {
        const std::vector<const KeptQueue*> queues = engine.earlier_records_of(*account);
        if (queues.empty()) {
            continue;
        }
        ViewEarlierRecords asked{
            account->id, display_name(*account), Engine::earlier_records_key(queues), {}};
        for (const KeptQueue* queue : queues) {
            for (const Event& event : queue->queue) {
                asked.records.push_back(
                    record_of(event, queue->utc_offset.value_or(kDefaultOffset)));
            }
        }
        return asked;
    }
    return std::nullopt;
}

}  // namespace

View build_view(Engine& engine, std::string_view server_url, std::int64_t now, bool take_notice) {
    const Account* current = current_account(engine);
    View view;
    std::optional<EffectiveDay> current_day;
    std::optional<ViewDay> current_shown;

    for (Account& account : engine.accounts) {
        EffectiveDay effective = effective_day(account.state, account.queue, now);
        const std::string& name = display_name(account);
        ViewAccount entry{account.id,
                          name,
                          account_status(effective),
                          !effective.day.has_value(),
                          effective.day && effective.day->status == "working",
                          start_lateness(effective, now)};
        for (const PendingReason& pending : effective.pending) {
            view.reasons.push_back({account.id, name, pending.date, pending.late_minutes});
        }
        view.queued += static_cast<std::int64_t>(account.queue.size());
        view.delayed = data_waits(account, now) || view.delayed;
        view.can_start = view.can_start || entry.can_start;
        if (&account == current) {
            view.employee = name;
            view.current = account.id;
            view.can_end = entry.can_end;
            current_shown = shown_day(account, effective, now);
            current_day = std::move(effective);
        }
        view.accounts.push_back(std::move(entry));
    }
    if (!current_day) {
        current_day = effective_day(std::nullopt, {}, now);
    }

    view.bound = !engine.accounts.empty();
    view.online = engine.online;
    view.failure = engine.link_failure;
    view.date = current_day->date;
    view.utc_offset = current_day->utc_offset;
    view.today = std::move(current_shown);
    view.schedule = current_day->schedule;
    view.multi = engine.accounts.size() > 1;
    view.server_url = std::string(server_url);
    if (take_notice) {
        view.notices = std::move(engine.notices);
        engine.notices.clear();
    } else {
        view.notices = engine.notices;
    }
    if (!view.notices.empty()) {
        view.notice = view.notices.back();
    }
    view.earlier_records = earlier_records(engine, current);
    view.sequence = ++engine.views_built;
    return view;
}

std::string to_json(const View& view) {
    Json out = Json::object();
    out["bound"] = view.bound;
    out["employee"] = view.employee;
    out["online"] = view.online;
    out["queued"] = view.queued;
    out["date"] = view.date;
    out["utc_offset"] = view.utc_offset;
    if (view.today) {
        const ViewDay& day = *view.today;
        Json today = Json::object();
        today["status"] = day.status;
        today["started_at"] = day.started_at;
        today["ended_at"] = or_null(day.ended_at);
        today["auto_ended"] = day.auto_ended;
        today["off_schedule"] = day.off_schedule;
        today["late_minutes"] = day.late_minutes;
        today["unsent"] = day.unsent;
        out["today"] = std::move(today);
    } else {
        out["today"] = nullptr;
    }
    if (view.schedule) {
        out["schedule"] = Json{{"start", view.schedule->start}, {"end", view.schedule->end}};
    } else {
        out["schedule"] = nullptr;
    }
    Json reasons = Json::array();
    for (const ViewReason& reason : view.reasons) {
        Json entry = Json::object();
        entry["account"] = reason.account;
        entry["employee"] = reason.employee;
        entry["date"] = reason.date;
        entry["late_minutes"] = reason.late_minutes;
        reasons.push_back(std::move(entry));
    }
    out["reasons"] = std::move(reasons);
    Json accounts = Json::array();
    for (const ViewAccount& account : view.accounts) {
        Json entry = Json::object();
        entry["id"] = account.id;
        entry["employee"] = account.employee;
        entry["status"] = account.status;
        entry["can_start"] = account.can_start;
        entry["can_end"] = account.can_end;
        if (account.start_late) {
            const StartLateness& late = *account.start_late;
            entry["start_late"] = Json{{"owed_minutes", or_null(late.owed_minutes)},
                                       {"scheduled_at", or_null(late.scheduled_at)},
                                       {"late_after", or_null(late.late_after)},
                                       {"until", late.until}};
        } else {
            entry["start_late"] = nullptr;
        }
        accounts.push_back(std::move(entry));
    }
    out["accounts"] = std::move(accounts);
    out["current"] = view.current;
    out["multi"] = view.multi;
    out["can_start"] = view.can_start;
    out["can_end"] = view.can_end;
    out["notice"] = view.notice ? Json(*view.notice) : Json(nullptr);
    out["server_url"] = view.server_url;
    out["notices"] = view.notices;
    out["sequence"] = view.sequence;
    if (view.earlier_records) {
        const ViewEarlierRecords& asked = *view.earlier_records;
        Json records = Json::array();
        for (const ViewRecord& record : asked.records) {
            records.push_back(
                Json{{"type", record.type}, {"date", record.date}, {"time", record.time}});
        }
        out["earlier_records"] = Json{{"account", asked.account},
                                      {"employee", asked.employee},
                                      {"key", asked.key},
                                      {"records", std::move(records)}};
    } else {
        out["earlier_records"] = nullptr;
    }
    out["delayed"] = view.delayed;
    out["failure"] = failure_json(view.failure);
    return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tarvel
