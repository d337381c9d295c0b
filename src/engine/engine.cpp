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

std::vector<const KeptQueue*> Engine::earlier_records_of(const Account& account) const {
    std::vector<const KeptQueue*> found;
    const std::string& name = display_name(account);
    // A queue kept without a name can be nobody's; so can an account still without one.
    if (name.empty()) {
        return found;
    }
    for (const KeptQueue& queue : kept) {
        if (queue.employee == name && !queue.queue.empty() &&
            std::find(queue.declined.begin(), queue.declined.end(), account.id) ==
                queue.declined.end()) {
            found.push_back(&queue);
        }
    }
    return found;
}

std::string Engine::earlier_records_key(const std::vector<const KeptQueue*>& queues) {
    std::string key;
    for (const KeptQueue* queue : queues) {
        key += key.empty() ? "" : " ";
        key += queue->id;
    }
    return key;
}

void Engine::add_notice(std::string notice) {
    if (notices.empty() || notices.back() != notice) {
        notices.push_back(std::move(notice));
    }
}

}  // namespace tarvel
