// A token store held in memory, for tests of the engine. A failure can be switched on per
// operation to stand for a credential store that refuses.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "api/token_store.h"
#include "errors.h"

namespace tarvel::testing {

class MemoryTokenStore : public TokenStore {
public:
    Result<std::optional<std::string>, Error> get(std::string_view id) override {
        std::lock_guard lock(mutex_);
        if (fail_get) {
            return Unexpected{*fail_get};
        }
        auto it = entries_.find(token_entry_name(id));
        if (it == entries_.end()) {
            return std::optional<std::string>{};
        }
        return std::optional<std::string>{it->second};
    }
    Result<void, Error> set(std::string_view id, std::string_view token) override {
        std::lock_guard lock(mutex_);
        if (fail_set) {
            return Unexpected{*fail_set};
        }
        entries_[token_entry_name(id)] = std::string(token);
        return {};
    }
    Result<void, Error> remove(std::string_view id) override {
        std::lock_guard lock(mutex_);
        if (fail_remove) {
            return Unexpected{*fail_remove};
        }
        entries_.erase(token_entry_name(id));
        return {};
    }

    std::optional<std::string> entry(std::string_view id) {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(token_entry_name(id));
        return it == entries_.end() ? std::nullopt : std::optional<std::string>{it->second};
    }

    std::size_t size() {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }

    std::optional<Error> fail_get;
    std::optional<Error> fail_set;
    std::optional<Error> fail_remove;

private:
    std::mutex mutex_;
    std::map<std::string, std::string> entries_;
};

}  // namespace tarvel::testing
