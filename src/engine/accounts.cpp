#include "engine/accounts.h"

#include <sys/utsname.h>

#include <algorithm>

#include "engine/ids.h"
#include "engine/sync.h"
#include "base/text.h"

namespace tarvel {
namespace {

using Lock = std::lock_guard<std::mutex>;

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
    {
        Lock lock(app.engine_lock);
        Engine& engine = app.engine;
        auto same_employee =
            std::find_if(engine.accounts.begin(), engine.accounts.end(),
                         [&](const Account& a) { return display_name(a) == answer->employee; });
        std::string id =
            same_employee != engine.accounts.end() ? same_employee->id : fresh_account_id(engine);
        // The token is stored before anything changes, so a refusing credential store leaves
        // every account, its queue and its files exactly as they were.
        if (auto stored = app.tokens.set(id, answer->token); !stored) {
            return Unexpected{stored.error()};
        }
        if (same_employee != engine.accounts.end()) {
            engine.accounts.erase(same_employee);
        }
        store::delete_account_files(app.data_dir, id);
        engine.accounts.push_back(
            store::load_account(app.data_dir, id, answer->token, answer->employee));
        engine.current = id;
        engine.online = true;
        engine.notice.reset();
        store::save_index(app.data_dir, engine);
    }
    sync_cycle(app);
    return get_view(app, now);
}

Result<View, std::string> switch_account(AppState& app, std::string_view id, std::int64_t now) {
    {
        Lock lock(app.engine_lock);
        if (app.engine.find(id) == nullptr) {
            return Unexpected{std::string("Сотрудник не найден на этом компьютере")};
        }
        app.engine.current = std::string(id);
        store::save_index(app.data_dir, app.engine);
    }
    return get_view(app, now);
}

}  // namespace tarvel
