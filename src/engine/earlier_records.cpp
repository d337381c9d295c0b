#include "engine/earlier_records.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "engine/store.h"
#include "engine/sync.h"

namespace tarvel {
namespace {

using Lock = MutexLock;

// The kept queues with these records now, or an empty list when the account is gone or the
// records asked about have changed meanwhile (the next view asks about them as they are).
std::vector<const KeptQueue*> asked_about(const Engine& engine, const Account& account,
                                          std::string_view key) {
    std::vector<const KeptQueue*> queues = engine.earlier_records_of(account);
    if (Engine::earlier_records_key(queues) != key) {
        return {};
    }
    return queues;
}

bool holds_event(const std::vector<Event>& events, const std::string& id) {
    return std::any_of(events.begin(), events.end(),
                       [&](const Event& event) { return event.id == id; });
}

}  // namespace

Result<void, Error> list_queue_as_kept(AppState& app, Account& account) {
    if (account.queue.empty()) {
        return {};
    }
    // Memory is the truth: the file may lag behind it.
    if (auto written = store::write_queue(account.queue_path, account.queue); !written) {
        return written;
    }
    account.queue_file_behind = false;
    std::vector<KeptQueue> kept = app.engine().kept;
    kept.push_back(store::kept_queue_of(account));
    return store::write_kept_list(app.data_dir, kept);
}

Account retire_account(AppState& app, std::string_view account_id) {
    Engine& engine = app.engine();
    auto it = std::find_if(engine.accounts.begin(), engine.accounts.end(),
                           [&](const Account& account) { return account.id == account_id; });
    Account retired = std::move(*it);
    engine.accounts.erase(it);
    if (!retired.queue.empty()) {
        // Events appended since the first step are in the queue file already: an append writes
        // it before it succeeds.
        engine.kept.push_back(store::kept_queue_of(retired));
        (void)store::write_kept_list(app.data_dir, engine.kept);
    }
    if (engine.current == retired.id) {
        engine.current.reset();
    }
    return retired;
}

void remove_retired_files(AppState& app, const Account& retired) {
    if (retired.queue.empty()) {
        store::delete_account_files(app.data_dir, retired.id);
    } else {
        store::forget_cached_state(app.data_dir, retired.id);
    }
}

Result<View, Error> take_earlier_records(AppState& app, std::string_view account_id,
                                         std::string_view key, std::int64_t now) {
    bool taken = false;
    {
        Lock lock(app.engine_lock);
        Engine& engine = app.engine();
        Account* account = engine.find(account_id);
        if (account == nullptr) {
            return Unexpected{Error{ErrorKind::EmployeeNotFound, {}}};
        }
        const std::vector<const KeptQueue*> queues = asked_about(engine, *account, key);
        if (!queues.empty()) {
            // Before the account's own events: they were made first.
            std::vector<Event> events;
            for (const KeptQueue* queue : queues) {
                for (const Event& event : queue->queue) {
                    if (!holds_event(events, event.id)) {
                        events.push_back(event);
                    }
                }
            }
            std::erase_if(events, [&](const Event& event) {
                return std::any_of(account->queue.begin(), account->queue.end(),
                                   [&](const Event& own) { return own.id == event.id; });
            });
            events.insert(events.end(), account->queue.begin(), account->queue.end());
            EventQueue merged(std::move(events));
            // The account's queue file holds them before the kept ones go: a stop in between
            // leaves them in both, and the next start takes them off the kept ones.
            if (auto written = store::write_queue(account->queue_path, merged); !written) {
                return Unexpected{
                    Error{ErrorKind::RecordsNotSaved, std::move(written.error().detail)}};
            }
            account->queue = std::move(merged);
            account->queue_file_behind = false;
            std::vector<std::string> ids;
            for (const KeptQueue* queue : queues) {
                ids.push_back(queue->id);
            }
            for (const std::string& id : ids) {
                store::delete_account_files(app.data_dir, id);
            }
            std::erase_if(engine.kept, [&](const KeptQueue& queue) {
                return std::find(ids.begin(), ids.end(), queue.id) != ids.end();
            });
            // A list that still names them names files that are gone, which the next start
            // drops.
            (void)store::write_kept_list(app.data_dir, engine.kept);
            taken = true;
        }
    }
    if (taken) {
        request_sync(app);
    }
    return get_view(app, now);
}

Result<View, Error> decline_earlier_records(AppState& app, std::string_view account_id,
                                            std::string_view key, std::int64_t now) {
    {
        Lock lock(app.engine_lock);
        Engine& engine = app.engine();
        const Account* account = engine.find(account_id);
        if (account == nullptr) {
            return Unexpected{Error{ErrorKind::EmployeeNotFound, {}}};
        }
        const std::vector<const KeptQueue*> queues = asked_about(engine, *account, key);
        for (KeptQueue& queue : engine.kept) {
            if (std::find(queues.begin(), queues.end(), &queue) != queues.end()) {
                queue.declined.push_back(account->id);
                // Set aside for good, perhaps for long: written anew as memory holds it, for
                // its owner alone to read.
                (void)store::write_queue(store::queue_file_of(app.data_dir, queue.id), queue.queue);
            }
        }
        // Should the list not be written, the person is asked again at the next start, and
        // nothing is sent meanwhile.
        if (!queues.empty()) {
            (void)store::write_kept_list(app.data_dir, engine.kept);
        }
    }
    return get_view(app, now);
}

}  // namespace tarvel
