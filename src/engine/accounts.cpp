#include "engine/accounts.h"

#include <sys/utsname.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "base/text.h"
#include "engine/ids.h"
#include "engine/sync.h"

namespace tarvel {
namespace {

using Lock = MutexLock;

const Account* find_by_name(const Engine& engine, const std::string& employee) {
    auto it = std::find_if(engine.accounts.begin(), engine.accounts.end(),
                           [&](const Account& a) { return display_name(a) == employee; });
    return it != engine.accounts.end() ? &*it : nullptr;
}

// Never the id of an account here, nor one whose queue waits for a revoked employee.
std::string fresh_account_id(const Engine& engine, const std::filesystem::path& data_dir) {
    std::string id = new_account_id();
    while (engine.find(id) != nullptr || store::is_revoked_queue_id(data_dir, id)) {
        id = new_account_id();
    }
    return id;
}

// The employee's account after binding: the queue still waiting, from the account bound before or
// kept for a revoked binding, is delivered before anything newer; the cached state is dropped
// until the server sends the new binding's first.
Account rebound_account(const std::filesystem::path& data_dir, const std::string& id,
                        const BindResp& answer, std::optional<Account> previous) {
    store::forget_cached_state(data_dir, id);
    Account account = store::load_account(data_dir, id, answer.token, answer.employee);
    if (previous) {
        // Memory is ahead of the file when a write of it was left for later.
        account.queue = std::move(previous->queue);
        account.queue_file_behind = previous->queue_file_behind;
        if (account.queue_file_behind) {
            store::write_queue_file(account);
        }
    }
    return account;
}

}  // namespace

std::string device_name() {
    struct utsname names {};
    std::string node = uname(&names) == 0 ? names.nodename : "";
    return text::replace_invalid_utf8(node) + " (linux)";
}

Result<View, Error> bind(AppState& app, std::string_view typed_code, std::int64_t now) {
    std::string code = text::trim(typed_code);
    if (code.empty()) {
        return Unexpected{Error{ErrorKind::CodeMissing, {}}};
    }
    const BindResp answer = TARVEL_TRY(app.api.bind_device(code, device_name()));
    std::string id;
    {
        // Held from choosing the id to adding the account: no other binding and no unbinding can
        // come in between, so the id chosen is still the right one when the account is added.
        Lock tokens(app.token_lock);
        std::optional<std::string> old_token;
        {
            Lock lock(app.engine_lock);
            const Account* same_employee = find_by_name(app.engine(), answer.employee);
            if (same_employee != nullptr) {
                id = same_employee->id;
                old_token = same_employee->token;
            } else if (auto kept = store::revoked_queue_of(app.data_dir, answer.employee)) {
                // The employee's undelivered events from a revoked binding are in that queue.
                id = std::move(*kept);
            } else {
                id = fresh_account_id(app.engine(), app.data_dir);
            }
        }
        // Outside the engine lock: the store may wait for the user to unlock it, and views and
        // the sync cycle go on meanwhile. It is stored before anything changes, so a refusing
        // credential store leaves every account, its queue and its files exactly as they were.
        TARVEL_TRY(app.tokens.set(id, answer.token));
        std::optional<Error> failure;
        {
            Lock lock(app.engine_lock);
            Engine& engine = app.engine();
            Engine before = engine;
            std::optional<Account> previous;
            auto same = std::find_if(engine.accounts.begin(), engine.accounts.end(),
                                     [&](const Account& account) { return account.id == id; });
            if (same != engine.accounts.end()) {
                previous = std::move(*same);
                engine.accounts.erase(same);
            }
            engine.accounts.push_back(
                rebound_account(app.data_dir, id, answer, std::move(previous)));
            engine.current = id;
            engine.online = true;
            engine.link_failure.reset();
            engine.notices.clear();
            // A binding the index does not hold is gone at the next start without a word: it
            // fails now instead, and nothing of it remains.
            if (auto saved = store::write_index(app.data_dir, engine); !saved) {
                engine = std::move(before);
                failure = Error{ErrorKind::BindingNotSaved, std::move(saved.error().detail)};
            } else {
                store::forget_revoked_queue(app.data_dir, id);
            }
        }
        if (failure) {
            // The credential store holds what it held before this binding.
            (void)(old_token ? app.tokens.set(id, *old_token) : app.tokens.remove(id));
            return Unexpected{std::move(*failure)};
        }
    }
    // The first state comes with a request of the binding's own, never behind a cycle in
    // flight; the cycle asked for then delivers whatever is queued for the employee.
    if (auto state = app.api.fetch_state(answer.token)) {
        Lock lock(app.engine_lock);
        apply_server_state(app, id, answer.token, *state);
    }
    request_sync(app);
    return get_view(app, now);
}

Result<View, Error> switch_account(AppState& app, std::string_view id, std::int64_t now) {
    {
        Lock lock(app.engine_lock);
        if (app.engine().find(id) == nullptr) {
            return Unexpected{Error{ErrorKind::EmployeeNotFound, {}}};
        }
        app.engine().current = std::string(id);
        store::save_index(app.data_dir, app.engine());
    }
    return get_view(app, now);
}

}  // namespace tarvel
