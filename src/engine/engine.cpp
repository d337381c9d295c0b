#include "engine/engine.h"

#include <algorithm>

namespace tarvel {

const std::string& display_name(const Account& account) {
    if (account.state && !account.state->employee.empty()) {
        return account.state->employee;
    }
    return account.employee;
}

Account* Engine::find(std::string_view id) {
    auto it = std::find_if(accounts.begin(), accounts.end(),
                           [&](const Account& account) { return account.id == id; });
    return it == accounts.end() ? nullptr : &*it;
}

const Account* Engine::find(std::string_view id) const {
    return const_cast<Engine*>(this)->find(id);
}

void Engine::add_notice(std::string notice) {
    if (notices.empty() || notices.back() != notice) {
        notices.push_back(std::move(notice));
    }
}

}  // namespace tarvel
