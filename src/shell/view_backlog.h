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
    // Keeps the newest view, and the newest one that carried a notice when a later view has none,
    // so a notice taken while hidden is still shown, once.
    void add(std::string view_json);
    // The waiting views, oldest first; the backlog is empty afterwards.
    std::vector<std::string> take();

private:
    std::optional<std::string> with_notice_;
    std::optional<std::string> latest_;
};

}  // namespace tarvel
