#include "shell/view_backlog.h"

#include <utility>

#include <nlohmann/json.hpp>

namespace tarvel {
namespace {

using Json = nlohmann::ordered_json;

// A view's notices in order: its "notices" list, or its single "notice" from a core that sent only
// that.
std::vector<std::string> notices_of(const Json& view) {
    std::vector<std::string> notices;
    if (const auto list = view.find("notices"); list != view.end() && list->is_array()) {
        for (const Json& notice : *list) {
            if (notice.is_string()) {
                notices.push_back(notice.get<std::string>());
            }
        }
    } else if (const auto notice = view.find("notice");
               notice != view.end() && notice->is_string()) {
        notices.push_back(notice->get<std::string>());
    }
    return notices;
}

}  // namespace

void ViewBacklog::add(std::string view_json) {
    const Json view = Json::parse(view_json, nullptr, false);
    if (!view.is_object()) {
        unreadable_ = std::move(view_json);
        return;
    }
    for (std::string& notice : notices_of(view)) {
        if (notices_.empty() || notices_.back() != notice) {
            notices_.push_back(std::move(notice));
        }
    }
    readable_ = std::move(view_json);
    unreadable_.reset();
}

std::vector<std::string> ViewBacklog::take() {
    std::vector<std::string> views;
    if (readable_ && (!unreadable_ || !notices_.empty())) {
        Json view = Json::parse(*readable_, nullptr, false);
        view["notice"] = notices_.empty() ? Json(nullptr) : Json(notices_.back());
        view["notices"] = notices_;
        views.push_back(view.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    if (unreadable_) {
        views.push_back(std::move(*unreadable_));
    }
    notices_.clear();
    readable_.reset();
    unreadable_.reset();
    return views;
}

}  // namespace tarvel
