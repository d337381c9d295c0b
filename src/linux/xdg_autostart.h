// Launch at login on a freedesktop desktop: an entry in the user's autostart folder that starts
// the program's own executable with --hidden. It has the name of the entry a system-wide
// installation puts into /etc/xdg/autostart, so it takes that one's place and the program starts
// once.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace tarvel {

// The text of the autostart entry for this executable.
std::string autostart_entry(std::string_view executable);

// One argument of an Exec line, quoted and escaped as the desktop entry format asks.
std::string exec_argument(std::string_view argument);

// Writes <config_home>/autostart/<identifier>.desktop for the running executable, replacing what
// is there, so that an entry the user removed comes back at the next start.
Result<void, Error> enable_autostart(const std::filesystem::path& config_home);

}  // namespace tarvel
