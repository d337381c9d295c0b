#include "engine/accounts.h"

#include <sys/utsname.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "base/text.h"
#include "engine/earlier_records.h"
#include "engine/ids.h"
#include "engine/sync.h"

namespace tarvel {
namespace {

using Lock = MutexLock;

Account* find_by_name(Engine& engine, const std::string& employee) {
    auto it = std::find_if(engine.accounts.begin(), engine.accounts.end(),
                           [&](const Account& a) { return display_name(a) == employee; });
    return it != engine.accounts.end() ? &*it : nullptr;
}

// Every binding has an id of its own, which names its queue file: the events in that file were
// all made under that binding. Never an id of an account here, of a kept queue, or of any file
// left in the data directory.
std::string fresh_account_id(const Engine& engine, const std::filesystem::path& data_dir) {
    const auto taken = [&](const std::string& id) {
        return engine.find(id) != nullptr ||
               std::any_of(engine.kept.begin(), engine.kept.end(),
                           [&](const KeptQueue& queue) { return queue.id == id; }) ||
               store::names_files(data_dir, id);
    };
    std::string id = new_account_id();
    while (taken(id)) {
        id = new_account_id();
    }
    return id;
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
        // come in between.
        Lock tokens(app.token_lock);
        {
            Lock lock(app.engine_lock);
            id = fresh_account_id(app.engine(), app.data_dir);
        }
        // Outside the engine lock: the store may wait for the user to unlock it, and views and
        // the sync cycle go on meanwhile. It is stored before anything changes, so a refusing
        // credential store leaves every account, its queue and its files exactly as they were.
        TARVEL_TRY(app.tokens.set(id, answer.token));
        std::optional<Error> failure;
        std::optional<Account> replaced;
        {
            Lock lock(app.engine_lock);
            Engine& engine = app.engine();
            Engine before = engine;
            // The binding replaces the one of the same name. Its queue is kept, not handed over:
            // only its person can say whether the new binding's person is the same.
            Account* same_name = find_by_name(engine, answer.employee);
            if (same_name != nullptr) {
                if (auto listed = list_queue_as_kept(app, *same_name); !listed) {
                    failure = Error{ErrorKind::BindingNotSaved, std::move(listed.error().detail)};
                } else {
                    const std::string replaced_id = same_name->id;
                    replaced = retire_account(app, replaced_id);
                }
            }
            if (!failure) {
                engine.accounts.push_back(
                    store::load_account(app.data_dir, id, answer.token, answer.employee));
                engine.current = id;
                engine.server_reached();
                engine.notices.clear();
                // A binding the index does not hold is gone at the next start without a word: it
                // fails now instead, and nothing of it remains.
                if (auto saved = store::write_index(app.data_dir, engine); !saved) {
                    failure = Error{ErrorKind::BindingNotSaved, std::move(saved.error().detail)};
                }
            }
            if (failure) {
                // The replaced account stands as it was; a list that still names its queue is
                // read so at the next start too, as its index entry holds a token.
                engine = std::move(before);
                (void)store::write_kept_list(app.data_dir, engine.kept);
                replaced.reset();
            }
        }
        if (failure) {
            // The credential store holds what it held before this binding.
            (void)app.tokens.remove(id);
            return Unexpected{std::move(*failure)};
        }
        if (replaced) {
            remove_retired_files(app, *replaced);
            (void)app.tokens.remove(replaced->id);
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
