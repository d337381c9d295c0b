// The desktop's events as a test sees them: each pushed view kept, and a wait for one that shows
// what the test expects.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/desktop.h"

namespace tarvel::testing {

class RecordedEvents : public DesktopEvents {
public:
    void push_event(std::string name, std::string payload_json) override {
        std::lock_guard lock(mutex_);
        if (name == "view") {
            views_.push_back(nlohmann::json::parse(payload_json));
        }
        changed_.notify_all();
    }
    void request_show_main_window() override {}
    void request_restart(std::filesystem::path, std::vector<std::string>) override {}

    // The first view pushed that `shows`, waiting for it up to `limit`.
    std::optional<nlohmann::json> wait_for_view(
        const std::function<bool(const nlohmann::json&)>& shows,
        std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        std::optional<nlohmann::json> found;
        changed_.wait_for(lock, limit, [&] {
            for (const nlohmann::json& view : views_) {
                if (shows(view)) {
                    found = view;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    std::vector<nlohmann::json> views() const {
        std::lock_guard lock(mutex_);
        return views_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<nlohmann::json> views_;
};

}  // namespace tarvel::testing
