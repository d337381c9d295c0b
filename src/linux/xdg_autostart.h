// Launch at login on a freedesktop desktop: an entry in the user's autostart folder that starts
// the program's own executable with --hidden. It has the name of the entry a system-wide
// installation puts into /etc/xdg/autostart, so it takes that one's place and the program starts
// once.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace tarvel {

// A switch-off of starting at login, as the sessions' settings write it into an entry: Xfce's
// Hidden=true ("removed"), GNOME's X-GNOME-Autostart-enabled=false.
struct AutostartChoice {
    bool hidden = false;
    bool disabled = false;

    bool switched_off() const { return hidden || disabled; }
};

// The switch-off an entry's text holds, read as the sessions read it; none for a text that is no
// desktop entry.
AutostartChoice autostart_choice(std::string_view entry);

// The text of the autostart entry for this executable, keeping the person's switch-off.
std::string autostart_entry(std::string_view executable, AutostartChoice choice = {});

// One argument of an Exec line, quoted and escaped as the desktop entry format asks.
std::string exec_argument(std::string_view argument);

// Writes <config_home>/autostart/<identifier>.desktop for the running executable, so that an
// entry the user removed comes back and a moved program is found, and keeps the switch-off the
// user's entry held. When the entry of the first of system_config_dirs that has one is switched
// off, an administrator turned the start off for everyone: the user's entry is removed instead,
// so the system's decides.
Result<void, Error> enable_autostart(const std::filesystem::path& config_home,
                                     const std::vector<std::filesystem::path>& system_config_dirs);

}  // namespace tarvel
