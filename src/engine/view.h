// The view model: everything the page shows, built from the engine's state on demand.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "records/records.h"

namespace tarvel {

// A work day as the page sees it: the server's day, or one laid over it from the queue.
struct ViewDay {
    std::string status;
    std::int64_t started_at = 0;
    std::optional<std::int64_t> ended_at;
    bool auto_ended = false;
    bool off_schedule = false;
    std::int64_t late_minutes = 0;
    bool unsent = false;  // known only from this computer's queue
    bool operator==(const ViewDay&) const = default;
};

struct ViewReason {
    std::string account;
    std::string employee;
    std::string date;
    std::int64_t late_minutes = 0;
    bool operator==(const ViewReason&) const = default;
};

// How late a start today would be, as late_preview reckons it, so that the page knows whether to
// ask for a reason without asking the program first. For a start at t before `until`: the
// minutes of the reason the server already asks for today, if it does; else, past `late_after`,
// the whole minutes since `scheduled_at`; else none.
struct StartLateness {
    std::optional<std::int64_t> owed_minutes;
    std::optional<std::int64_t> scheduled_at;  // today's scheduled start; absent without one
    std::optional<std::int64_t> late_after;    // the last moment of a start on time
    std::int64_t until = 0;                    // the end of today: a later start is another day's
    bool operator==(const StartLateness&) const = default;
};

struct ViewAccount {
    std::string id;
    std::string employee;
    std::string status;  // "idle", "working" or "finished"
    bool can_start = false;
    bool can_end = false;
    // Absent when the day has begun, or when no start today can be late.
    std::optional<StartLateness> start_late;
    bool operator==(const ViewAccount&) const = default;
};

// One record kept from an ended binding, as the person is asked about it.
struct ViewRecord {
    std::string type;  // "start", "end" or "late_reason", as the event's
    std::string date;  // YYYY-MM-DD: the day of the action, or the day a reason is for
    std::string time;  // HH:MM of the action in the employee's time; empty for a reason
    bool operator==(const ViewRecord&) const = default;
};

// The question after a binding: are these records, kept on this computer from before it, yours?
struct ViewEarlierRecords {
    std::string account;              // the account whose person is asked
    std::string employee;             // the name the records were made under
    std::string key;                  // handed back with the answer
    std::vector<ViewRecord> records;  // oldest first
    bool operator==(const ViewEarlierRecords&) const = default;
};

struct View {
    bool bound = false;
    std::string employee;
    bool online = true;
    std::int64_t queued = 0;
    std::string date;
    std::int64_t utc_offset = 10800;
    std::optional<ViewDay> today;
    std::optional<ScheduleToday> schedule;
    std::vector<ViewReason> reasons;
    std::vector<ViewAccount> accounts;
    std::string current;
    bool multi = false;
    bool can_start = false;
    bool can_end = false;
    std::optional<std::string> notice;  // the last of the notices, for a page that reads one
    std::string server_url;
    std::vector<std::string> notices;  // every notice handed out with this view, oldest first
    std::uint64_t sequence = 0;        // the order it was built in; a later view is newer
    // Asked of the current account's person first, then of the others' in order.
    std::optional<ViewEarlierRecords> earlier_records;
    // Queued data waits: a delivery attempt ended without delivering, or an event has waited
    // kDelayShownAfter or longer. Never merely because an action's event is on its way.
    bool delayed = false;
    // Why the last request did not get through to the server, for the page to say it; none
    // once one did.
    std::optional<Error> failure;
    bool operator==(const View&) const = default;
};

// How long a queued event waits before the screen says that data is delayed.
inline constexpr std::int64_t kDelayShownAfter = 10;

// An account's last server state with its still-queued events laid over it, for one moment.
struct EffectiveDay {
    std::string date;
    std::int64_t utc_offset = 10800;
    std::optional<ViewDay> day;
    std::optional<ScheduleToday> schedule;
    std::vector<PendingReason> pending;
    std::int64_t grace = 59;  // seconds after the scheduled start that still count as on time
    // A shift of an earlier date whose end is still queued: today has no day, but the main
    // screen shows this one ended.
    std::optional<ViewDay> ended_shift;
};

EffectiveDay effective_day(const std::optional<ServerState>& state, const EventQueue& queue,
                           std::int64_t now);

// Remembers the end of a shift that began on an earlier date, for the main screen to show after
// its delivery; any other end is not a shift's. `ending` is the effective day before the end.
void note_end(Account& account, const EffectiveDay& ending, std::int64_t ended_at);

// The account whose day the main screen shows; nullptr when there are no accounts.
const Account* current_account(const Engine& engine);

// With take_notice, the engine's waiting notices move into the view; otherwise they are copied.
// Called with the engine lock held.
View build_view(Engine& engine, std::string_view server_url, std::int64_t now, bool take_notice);

std::string to_json(const View& view);

}  // namespace tarvel
