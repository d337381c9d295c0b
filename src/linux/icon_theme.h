// Where an installation keeps the program's icons, so that a tray host can find the icon by name.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tarvel {

// The installation's icon folder, <prefix>/share/icons, for an executable installed as
// <prefix>/lib/<app>/bin/<name>, when its hicolor theme holds the named icon; nothing for a
// program run from anywhere else (a build tree, say).
std::optional<std::filesystem::path> installed_icon_folder(const std::filesystem::path& executable,
                                                           std::string_view icon_name);

}  // namespace tarvel
