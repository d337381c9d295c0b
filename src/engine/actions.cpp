#include "engine/actions.h"

#include <algorithm>

#include "base/text.h"
#include "engine/accounts.h"
#include "engine/ids.h"
#include "engine/sync.h"
#include "records/clock.h"

namespace tarvel {
namespace {

using Lock = MutexLock;

// The view an action is checked against; it leaves the notice for the page. Built with the engine
// lock held, in the same hold as the append it allows, so no other change comes in between.
View checking_view(AppState& app, std::int64_t now) TARVEL_REQUIRES(app.engine_lock) {
    return build_view(app.engine(), app.server_url, now, false);
}

const ViewAccount* find_entry(const View& view, const std::string& id) {
    auto it = std::find_if(view.accounts.begin(), view.accounts.end(),
                           [&](const ViewAccount& entry) { return entry.id == id; });
    return it == view.accounts.end() ? nullptr : &*it;
}

// The event is on disk: the answer shows it at once, and the delivery follows on the sync
// thread, whose view reaches the page as it ends. No action waits for the network.
View deliver(AppState& app, std::int64_t now) {
    request_sync(app);
    return get_view(app, now);
}

// Queues a start or an end, with the account's check under the same hold of the engine lock.
Result<std::string, Error> queue_day_event(AppState& app, const AccountArg& account,
                                           std::int64_t now, const char* type) {
    bool starting = std::string_view(type) == "start";
    Lock lock(app.engine_lock);
    View view = checking_view(app, now);
    std::string id = account.value_or(view.current);
    const ViewAccount* entry = find_entry(view, id);
    if (entry == nullptr) {
        return Unexpected{Error{ErrorKind::NotBound, {}}};
    }
    if (starting && !entry->can_start) {
        return Unexpected{Error{ErrorKind::DayAlreadyStarted, {}}};
    }
    if (!starting && !entry->can_end) {
        return Unexpected{Error{ErrorKind::DayNotStarted, {}}};
    }
    // A clock set back would record a day that ends before it began; the server takes no such
    // end, so it is never queued.
    std::optional<EffectiveDay> ending;
    if (!starting) {
        const Account* found = app.engine().find(id);
        ending = effective_day(found->state, found->queue, now);
        if (ending->day && now < ending->day->started_at) {
            return Unexpected{Error{ErrorKind::EndBeforeStart, {}}};
        }
    }
    Event event{new_uuid_v4(), type, now, std::nullopt, std::nullopt};
    TARVEL_TRY(store::append_event(app.engine(), id, std::move(event), true));
    // The selection follows the answer: the event's file is the one write it waits for.
    app.write_index_now();
    if (ending) {
        note_end(*app.engine().find(id), *ending, now);
    }
    return id;
}

// Queues the event and answers at once with its view.
Result<View, Error> day_event(AppState& app, const AccountArg& account, std::int64_t now,
                              const char* type) {
    TARVEL_TRY(queue_day_event(app, account, now, type));
    return deliver(app, now);
}

// Today's local date for the account, at its server's offset.
std::optional<std::string> account_date(AppState& app, const std::string& id, std::int64_t now) {
    Lock lock(app.engine_lock);
    const Account* found = app.engine().find(id);
    if (found == nullptr) {
        return std::nullopt;
    }
    return effective_day(found->state, {}, now).date;
}

}  // namespace

Result<std::string, Error> normalize_reason(std::string_view typed) {
    std::string reason = text::collapse_spaces(typed);
    std::size_t length = text::count_characters(reason);
    if (length < 3 || length > 500) {
        return Unexpected{Error{ErrorKind::ReasonLength, {}}};
    }
    return reason;
}

Result<std::int64_t, Error> late_preview(AppState& app, const AccountArg& account,
                                         std::int64_t now) {
    Lock lock(app.engine_lock);
    const Account* found = nullptr;
    if (account) {
        found = app.engine().find(*account);
    } else {
        found = current_account(app.engine());
    }
    if (found == nullptr) {
        return Unexpected{Error{ErrorKind::NotBound, {}}};
    }
    // The start is only imagined: it is neither stored nor sent.
    EventQueue queue = found->queue;
    queue.push_back(Event{std::string(), "start", now, std::nullopt, std::nullopt});
    EffectiveDay effective = effective_day(found->state, queue, now);
    for (const PendingReason& pending : effective.pending) {
        if (pending.date == effective.date) {
            return pending.late_minutes;
        }
    }
    return std::int64_t{0};
}

Result<View, Error> start_day(AppState& app, const AccountArg& account, std::int64_t now) {
    return day_event(app, account, now, "start");
}

Result<View, Error> end_day(AppState& app, const AccountArg& account, std::int64_t now) {
    return day_event(app, account, now, "end");
}

Result<View, Error> send_reason(AppState& app, const AccountArg& account, std::string_view date,
                                std::string_view typed, std::int64_t now) {
    std::string reason = TARVEL_TRY(normalize_reason(typed));
    std::string id;
    {
        Lock lock(app.engine_lock);
        View view = checking_view(app, now);
        id = account.value_or(view.current);
        bool owed = std::any_of(view.reasons.begin(), view.reasons.end(), [&](const ViewReason& r) {
            return r.account == id && r.date == date;
        });
        if (!owed) {
            return Unexpected{Error{ErrorKind::ReasonNotOwed, {}}};
        }
        Event event{new_uuid_v4(), "late_reason", 0, std::string(date), std::move(reason)};
        TARVEL_TRY(store::append_event(app.engine(), id, std::move(event), false));
    }
    return deliver(app, now);
}

Result<View, Error> start_day_late(AppState& app, const AccountArg& account, std::string_view typed,
                                   std::int64_t now) {
    const std::string reason = TARVEL_TRY(normalize_reason(typed));
    const std::string id = TARVEL_TRY(queue_day_event(app, account, now, "start"));
    // The reason belongs to the employee who started. It was written about today's start: it goes
    // to today's entry when the view lists one, even if the server's list also names an earlier
    // day first. The view is only looked at, so the notices wait for the answer's view.
    std::optional<std::string> today = account_date(app, id, now);
    std::optional<std::string> date;
    {
        Lock lock(app.engine_lock);
        for (const ViewReason& owed : checking_view(app, now).reasons) {
            if (owed.account != id) {
                continue;
            }
            if (!date || owed.date == today) {
                date = owed.date;
            }
            if (owed.date == today) {
                break;
            }
        }
    }
    if (!date) {
        return deliver(app, now);
    }
    auto sent = send_reason(app, AccountArg{id}, *date, reason, now);
    if (!sent) {
        // The start is queued all the same and goes out with the next cycle.
        request_sync(app);
    }
    return sent;
}

}  // namespace tarvel
