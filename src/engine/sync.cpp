#include "engine/sync.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tarvel {
namespace {

using Lock = std::lock_guard<std::mutex>;

struct Work {
    std::string token;
    std::optional<Event> head;
};

// What the cycle needs of one account, copied under the lock; nullopt when it is gone.
std::optional<Work> next_work(AppState& app, const std::string& id) {
    Lock lock(app.engine_lock);
    const Account* account = app.engine.find(id);
    if (account == nullptr) {
        return std::nullopt;
    }
    Work work{account->token, std::nullopt};
    if (!account->queue.empty()) {
        work.head = account->queue.front();
    }
    return work;
}

void set_online(AppState& app, bool online) {
    Lock lock(app.engine_lock);
    app.engine.online = online;
}

void record_failure(AppState& app, const ApiError& error) {
    set_online(app, error.kind != ApiErrorKind::Network);
}

bool is_settled_refusal(const std::string& code) {
    return code == "reason_exists" || code == "not_late";
}

// A run of deliveries writes the queue file once at its end (and once a second on a long run),
// not after every event: rewriting a long queue per event would cost more than the requests.
// Until the file is written, a crash only means those events are sent again after a restart,
// and the server knows them by their ids.
class DeferredQueueWrite {
public:
    DeferredQueueWrite(AppState& app, const std::string& id) : app_(app), id_(id) {}
    ~DeferredQueueWrite() {
        if (pending_) {
            Lock lock(app_.engine_lock);
            write();
        }
    }

    // Called with the engine lock held, right after an event left the queue in memory.
    void removed() {
        pending_ = true;
        if (std::chrono::steady_clock::now() - last_write_ >= kLongestDelay) {
            write();
        }
    }

private:
    static constexpr std::chrono::seconds kLongestDelay{1};

    void write() {
        if (const Account* account = app_.engine.find(id_)) {
            store::write_queue_file(*account);
        }
        pending_ = false;
        last_write_ = std::chrono::steady_clock::now();
    }

    AppState& app_;
    const std::string& id_;
    bool pending_ = false;
    std::chrono::steady_clock::time_point last_write_ = std::chrono::steady_clock::now();
};

// Takes the delivered or refused head off the account's queue, if the account still exists.
void drop_head(AppState& app, const std::string& id, DeferredQueueWrite& queue_write) {
    if (Account* account = app.engine.find(id)) {
        store::remove_oldest_event(*account, store::QueueFile::Defer);
        queue_write.removed();
    }
}

// Delivers one account's queue head by head; returns when the account is done for this cycle.
void sync_account(AppState& app, const std::string& id) {
    DeferredQueueWrite queue_write(app, id);
    while (true) {
        std::optional<Work> work = next_work(app, id);
        if (!work) {
            return;
        }
        if (!work->head) {
            auto state = app.api.fetch_state(work->token);
            if (state) {
                apply_server_state(app, id, *state);
            } else if (state.error().kind == ApiErrorKind::Unauthorized) {
                unbind_by_admin(app, id);
            } else {
                record_failure(app, state.error());
            }
            return;
        }

        auto state = app.api.post_event(work->token, *work->head);
        if (state) {
            {
                Lock lock(app.engine_lock);
                drop_head(app, id, queue_write);
            }
            apply_server_state(app, id, *state);
            continue;
        }
        const ApiError& error = state.error();
        switch (error.kind) {
            case ApiErrorKind::Rejected: {
                Lock lock(app.engine_lock);
                drop_head(app, id, queue_write);
                app.engine.online = true;
                if (!is_settled_refusal(error.code)) {
                    app.engine.notice = error.message;
                }
                continue;
            }
            case ApiErrorKind::Unauthorized:
                unbind_by_admin(app, id);
                return;
            default:
                record_failure(app, error);
                return;
        }
    }
}

}  // namespace

void sync_cycle(AppState& app) {
    Lock cycle(app.sync_lock);
    std::vector<std::string> ids;
    {
        Lock lock(app.engine_lock);
        ids.reserve(app.engine.accounts.size());
        for (const Account& account : app.engine.accounts) {
            ids.push_back(account.id);
        }
    }
    for (const std::string& id : ids) {
        sync_account(app, id);
    }
}

void apply_server_state(AppState& app, std::string_view account_id, const ServerState& state) {
    Lock lock(app.engine_lock);
    app.engine.online = true;
    Account* account = app.engine.find(account_id);
    if (account == nullptr) {
        return;
    }
    bool name_changed = !state.employee.empty() && state.employee != display_name(*account);
    // A failed cache write is ignored: memory stays authoritative and the next state repairs it.
    (void)store::write_record_file(account->cache_path, to_json(state));
    account->state = state;
    if (name_changed) {
        store::save_index(app.data_dir, app.engine);
    }
}

void unbind_by_admin(AppState& app, std::string_view account_id) {
    // The entry may stay in the store on failure; the account goes away locally all the same.
    (void)app.tokens.remove(account_id);

    Lock lock(app.engine_lock);
    Engine& engine = app.engine;
    auto it = std::find_if(engine.accounts.begin(), engine.accounts.end(),
                           [&](const Account& account) { return account.id == account_id; });
    if (it == engine.accounts.end()) {
        return;
    }
    std::string name = display_name(*it);
    std::string id = it->id;
    engine.accounts.erase(it);
    store::delete_account_files(app.data_dir, id);
    if (engine.current == id) {
        engine.current.reset();
    }
    engine.notice = engine.accounts.empty()
                        ? "Устройство отвязано администратором. Введите новый код привязки."
                        : "Сотрудник «" + name + "» отвязан администратором.";
    store::save_index(app.data_dir, engine);
}

}  // namespace tarvel
