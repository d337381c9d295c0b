#include "engine/accounts.h"

#include <sys/utsname.h>

#include <algorithm>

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

std::string fresh_account_id(const Engine& engine) {
    std::string id = new_account_id();
    while (engine.find(id) != nullptr) {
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

Result<View, std::string> bind(AppState& app, std::string_view typed_code, std::int64_t now) {
    std::string code = text::trim(typed_code);
    if (code.empty()) {
        return Unexpected{std::string("Введите код привязки")};
    }
    auto answer = app.api.bind_device(code, device_name());
    if (!answer) {
        return Unexpected{user_message(answer.error())};
    }
    std::string id;
    {
        // Held from choosing the id to adding the account: no other binding and no unbinding can
        // come in between, so the id chosen is still the right one when the account is added.
        Lock tokens(app.token_lock);
        {
            Lock lock(app.engine_lock);
            const Account* same_employee = find_by_name(app.engine(), answer->employee);
            id = same_employee != nullptr ? same_employee->id : fresh_account_id(app.engine());
        }
        // Outside the engine lock: the store may wait for the user to unlock it, and views and
        // the sync cycle go on meanwhile. It is stored before anything changes, so a refusing
        // credential store leaves every account, its queue and its files exactly as they were.
        if (auto stored = app.tokens.set(id, answer->token); !stored) {
            return Unexpected{stored.error()};
        }
        Lock lock(app.engine_lock);
        Engine& engine = app.engine();
        std::erase_if(engine.accounts, [&](const Account& account) { return account.id == id; });
        store::delete_account_files(app.data_dir, id);
        engine.accounts.push_back(
            store::load_account(app.data_dir, id, answer->token, answer->employee));
        engine.current = id;
        engine.online = true;
        engine.notice.reset();
        store::save_index(app.data_dir, engine);
    }
    // The first state comes with a request of the binding's own, never behind a cycle in
    // flight; the cycle asked for then delivers whatever is queued for the employee.
    if (auto state = app.api.fetch_state(answer->token)) {
        Lock lock(app.engine_lock);
        apply_server_state(app, id, answer->token, *state);
    }
    request_sync(app);
    return get_view(app, now);
}

Result<View, std::string> switch_account(AppState& app, std::string_view id, std::int64_t now) {
    {
        Lock lock(app.engine_lock);
        if (app.engine().find(id) == nullptr) {
            return Unexpected{std::string("Сотрудник не найден на этом компьютере")};
        }
        app.engine().current = std::string(id);
        store::save_index(app.data_dir, app.engine());
    }
    return get_view(app, now);
}

}  // namespace tarvel
