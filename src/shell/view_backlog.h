// The views the background loop pushes while the main window is hidden. A hidden page would only
// re-render them unseen, waking WebKit's processes every cycle; instead they wait here and reach
// the page when the window is shown.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarvel {

class ViewBacklog {
public:
    // Keeps the newest view and every notice of the views it replaces, in order, so that each
    // notice handed out while hidden is still shown, once.
    void add(std::string view_json);
    // The waiting views, oldest first: the newest one, carrying every notice kept (equal ones in
    // a row once), and after it an unreadable payload if that came last. Empty afterwards.
    std::vector<std::string> take();

private:
    std::vector<std::string> notices_;
    std::optional<std::string> readable_;    // the newest view that could be read
    std::optional<std::string> unreadable_;  // a later payload that could not
};

}  // namespace tarvel
