#include "shell/view_backlog.h"

#include <utility>

#include <nlohmann/json.hpp>

namespace tarvel {
namespace {

bool carries_notice(const std::string& view_json) {
    const auto view = nlohmann::json::parse(view_json, nullptr, false);
    if (!view.is_object()) {
        return false;
    }
    const auto notice = view.find("notice");
    return notice != view.end() && !notice->is_null();
}

}  // namespace

void ViewBacklog::add(std::string view_json) {
    if (carries_notice(view_json)) {
        with_notice_ = std::move(view_json);
        latest_.reset();
    } else {
        latest_ = std::move(view_json);
    }
}

std::vector<std::string> ViewBacklog::take() {
    std::vector<std::string> views;
    for (auto* slot : {&with_notice_, &latest_}) {
        if (*slot) {
            views.push_back(std::move(**slot));
            slot->reset();
        }
    }
    return views;
}

}  // namespace tarvel
