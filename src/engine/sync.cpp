#include "engine/sync.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/catalogue.h"
#include "engine/earlier_records.h"

namespace tarvel {
namespace {

using Lock = MutexLock;

// The queue's head: its id, and its text as the queue keeps it, which is the request's body.
struct Head {
    std::string id;
    std::string json;
};

struct Work {
    std::string token;
    std::optional<Head> head;
};

// What the cycle needs of one account, copied under the lock; nullopt when it is gone.
std::optional<Work> next_work(AppState& app, const std::string& id) {
    Lock lock(app.engine_lock);
    const Account* account = app.engine().find(id);
    if (account == nullptr) {
        return std::nullopt;
    }
    Work work{account->token, std::nullopt};
    if (!account->queue.empty()) {
        work.head = Head{account->queue.front().id, account->queue.json_at(0)};
    }
    return work;
}

// A request that did not get through: the engine keeps why, for the screen to say it. Only the
// server's own answers (a busy server, too many requests) still count as a link to it.
void record_failure(AppState& app, const ApiError& error) {
    Lock lock(app.engine_lock);
    Engine& engine = app.engine();
    engine.online = error.kind != ErrorKind::Network &&
                    error.kind != ErrorKind::CertificateUnverified &&
                    error.kind != ErrorKind::NotTheServer;
    engine.link_failure = Error{error.kind, error.detail};
}

bool is_settled_refusal(const std::string& code) {
    return code == "reason_exists" || code == "not_late";
}

// The account as the request found it: the same id still holding the same token. nullptr when it
// is gone, or bound anew while the request ran.
Account* same_binding(AppState& app, std::string_view id, std::string_view token)
    TARVEL_REQUIRES(app.engine_lock) {
    Account* account = app.engine().find(id);
    return account != nullptr && account->token == token ? account : nullptr;
}

// Takes the event the server dealt with off the queue, if it is still the head. Its file follows
// within a second, or at the end of the run: rewriting a long queue after every event would cost
// more than the requests, and until it is written a crash only means those events are sent again
// after a restart, which the server knows by their ids.
bool drop_delivered(AppState& app, Account& account, const Head& head)
    TARVEL_REQUIRES(app.engine_lock) {
    if (account.queue.empty() || account.queue.front().id != head.id) {
        return false;
    }
    store::remove_oldest_event(account, store::QueueFile::Defer);
    app.queue_file_fell_behind();
    // The queue moves: the next head's wait begins now.
    account.delivery_failed = false;
    account.head_waiting_since.reset();
    return true;
}

// An attempt to deliver the account's head ended without delivering it: its data now waits.
void delivery_failed(AppState& app, std::string_view id) {
    Lock lock(app.engine_lock);
    if (Account* account = app.engine().find(id)) {
        account->delivery_failed = true;
    }
}

// The server dealt with an event of a binding that ended while the request ran: the event is off
// the queue kept for that binding, so that no one is asked about it nor sends it again.
void drop_from_kept(AppState& app, const std::string& id, const Head& head)
    TARVEL_REQUIRES(app.engine_lock) {
    std::vector<KeptQueue>& kept = app.engine().kept;
    auto it = std::find_if(kept.begin(), kept.end(),
                           [&](const KeptQueue& queue) { return queue.id == id; });
    if (it == kept.end() || it->queue.empty() || it->queue.front().id != head.id) {
        return;
    }
    it->queue.pop_front();
    if (!it->queue.empty()) {
        (void)store::write_queue(store::queue_file_of(app.data_dir, id), it->queue);
        return;
    }
    kept.erase(it);
    store::delete_account_files(app.data_dir, id);
    (void)store::write_kept_list(app.data_dir, kept);
}

// Hands the account's lagging files to the queue writer, to be written at once away from the
// cycle: a person waits for the delivered state, not for its files.
void write_files_now(AppState& app, const std::string& id) {
    Lock lock(app.engine_lock);
    if (const Account* account = app.engine().find(id)) {
        app.write_files_now(*account);
    }
}

// Delivers one account's queue head by head, then fetches its state unless a delivery returned
// it; returns when the account is done for this cycle.
void deliver_and_fetch(AppState& app, const std::string& id) TARVEL_REQUIRES(app.sync_lock) {
    // The server answers a taken event with the account's state, and a refusal changes nothing:
    // after a taken event the state is current, and fetching it again would only cost a request.
    bool state_current = false;
    while (true) {
        std::optional<Work> work = next_work(app, id);
        if (!work) {
            return;
        }
        if (!work->head) {
            if (state_current) {
                return;
            }
            // The run of deliveries is over; its files are not held back by the fetch, which
            // may take its time.
            write_files_now(app, id);
            auto state = app.api.fetch_state(work->token, id);
            if (state) {
                Lock lock(app.engine_lock);
                apply_server_state(app, id, work->token, *state);
            } else if (state.error().kind == ErrorKind::Unauthorized) {
                unbind_by_admin(app, id, work->token);
            } else {
                record_failure(app, state.error());
            }
            return;
        }

        auto state = app.api.post_event(work->token, work->head->json, id);
        if (state) {
            // One hold for both, so that no view sees the event neither queued nor in the state.
            Lock lock(app.engine_lock);
            if (Account* account = app.engine().find(id)) {
                drop_delivered(app, *account, *work->head);
            } else {
                drop_from_kept(app, id, *work->head);
            }
            apply_server_state(app, id, work->token, *state);
            state_current = true;
            continue;
        }
        const ApiError& error = state.error();
        switch (error.kind) {
            case ErrorKind::Rejected:
            case ErrorKind::RejectedUnexplained: {
                Lock lock(app.engine_lock);
                // The server's own word: the way to it is open.
                app.engine().server_reached();
                Account* account = app.engine().find(id);
                if (account == nullptr) {
                    drop_from_kept(app, id, *work->head);
                    return;
                }
                if (drop_delivered(app, *account, *work->head) && !is_settled_refusal(error.code)) {
                    app.engine().add_notice(catalogue::text(error));
                }
                continue;
            }
            case ErrorKind::Unauthorized:
                unbind_by_admin(app, id, work->token);
                return;
            default:
                record_failure(app, error);
                delivery_failed(app, id);
                return;
        }
    }
}

void sync_account(AppState& app, const std::string& id) TARVEL_REQUIRES(app.sync_lock) {
    deliver_and_fetch(app, id);
    // The cache file is written once per run, not after every state: it is a copy of the
    // server's state that the next fetch repairs.
    write_files_now(app, id);
}

void run_one_cycle(AppState& app) {
    Lock cycle(app.sync_lock);
    std::vector<std::string> ids;
    {
        Lock lock(app.engine_lock);
        ids.reserve(app.engine().accounts.size());
        for (const Account& account : app.engine().accounts) {
            ids.push_back(account.id);
        }
    }
    for (const std::string& id : ids) {
        sync_account(app, id);
    }
}

}  // namespace

void sync_cycle(AppState& app) {
    app.sync_schedule.run_or_join([&app] { run_one_cycle(app); }, app.after_sync_cycle);
}

void request_sync(AppState& app) {
    app.sync_schedule.request();
}

namespace {

// server_time is the one field that changes with every answer and that nothing reads: a state
// differing in it alone leaves the cache file as it is, so an idle cycle writes nothing.
bool same_apart_from_time(const ServerState& a, ServerState b) {
    b.server_time = a.server_time;
    return a == b;
}

}  // namespace

void apply_server_state(AppState& app, std::string_view account_id, std::string_view token,
                        const ServerState& state) {
    app.engine().server_reached();
    Account* account = same_binding(app, account_id, token);
    if (account == nullptr) {
        return;
    }
    bool name_changed = !state.employee.empty() && state.employee != display_name(*account);
    if (!account->state || !same_apart_from_time(*account->state, state)) {
        account->cache_file_behind = true;
    }
    account->state = state;
    if (name_changed) {
        store::save_index(app.data_dir, app.engine());
    }
}

void unbind_by_admin(AppState& app, std::string_view account_id, std::string_view token) {
    const auto step = [&app](std::string_view name) {
        if (app.revocation_step) {
            app.revocation_step(name);
        }
    };
    // Held throughout: no binding replaces this account between the steps.
    Lock tokens(app.token_lock);
    // Its undelivered events are the employee's work: revoked.json names them before the token
    // and the index entry go, so that a stop at any moment leaves them found at the next start.
    {
        Lock lock(app.engine_lock);
        Account* account = same_binding(app, account_id, token);
        if (account == nullptr) {
            return;
        }
        // A queue that cannot be kept keeps its binding: the next request is refused again and
        // the revocation is tried once more.
        if (!list_queue_as_kept(app, *account)) {
            return;
        }
    }
    step("kept");
    // The entry may stay in the store on failure; the account goes away locally all the same.
    (void)app.tokens.remove(account_id);
    step("token removed");

    Account retired;
    {
        Lock lock(app.engine_lock);
        Engine& engine = app.engine();
        if (engine.find(account_id) == nullptr) {
            return;
        }
        retired = retire_account(app, account_id);
        engine.add_notice(engine.accounts.empty()
                              ? std::string(catalogue::text(catalogue::Message::DeviceRevoked))
                              : catalogue::employee_revoked(display_name(retired)));
        store::save_index(app.data_dir, engine);
    }
    step("index written");
    remove_retired_files(app, retired);
}

}  // namespace tarvel
