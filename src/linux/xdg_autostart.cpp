#include "linux/xdg_autostart.h"

#include <cstdio>
#include <fstream>
#include <system_error>

#include "shell/config.h"
#include "shell/launch.h"

namespace tarvel {
namespace fs = std::filesystem;

namespace {

// Characters that make the desktop entry format require the argument to be quoted.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
// Characters that stay special inside the quotes and take a backslash.
constexpr std::string_view kEscapedInQuotes = "\"`$\\";

// The escapes every string value of a desktop entry goes through after the Exec quoting.
std::string escape_value(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

Unexpected<Error> system_error(std::error_code error) {
    return Unexpected{Error{ErrorKind::System, error.message()}};
}

}  // namespace

std::string exec_argument(std::string_view argument) {
    const bool quoted =
        argument.empty() || argument.find_first_of(kReserved) != std::string_view::npos;
    std::string out;
    if (quoted) {
        out += '"';
    }
    for (char c : argument) {
        if (c == '%') {
            // A lone % would start a field code such as %f.
            out += "%%";
            continue;
        }
        if (quoted && kEscapedInQuotes.find(c) != std::string_view::npos) {
            out += '\\';
        }
        out += c;
    }
    if (quoted) {
        out += '"';
    }
    return out;
}

std::string autostart_entry(std::string_view executable) {
    std::string exec = exec_argument(executable);
    exec += ' ';
    exec += exec_argument(kHiddenArgument);

    std::string text = "[Desktop Entry]\nType=Application\nName=";
    text += config::kProductName;
    text += "\nComment=";
    text += config::kDescription;
    // A removed program is not started: a launcher skips an entry whose TryExec is gone.
    text += "\nTryExec=";
    text += escape_value(executable);
    text += "\nExec=";
    text += escape_value(exec);
    text += "\nIcon=";
    text += config::kIdentifier;
    text += "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    return text;
}

Result<void, Error> enable_autostart(const fs::path& config_home) {
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error) {
        return system_error(error);
    }
    const fs::path folder = config_home / "autostart";
    fs::create_directories(folder, error);
    if (error) {
        return system_error(error);
    }
    const fs::path target = folder / (std::string(config::kIdentifier) + ".desktop");
    // Written beside the target and renamed over it, so a session that starts while we write
    // never reads half an entry. Not flushed to disk: the next start writes it again anyway.
    const fs::path temporary = folder / (std::string(config::kIdentifier) + ".desktop.tmp");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << autostart_entry(executable.string());
        out.close();
        if (!out) {
            std::remove(temporary.c_str());
            return Unexpected{Error{ErrorKind::AutostartNotWritten, temporary.string()}};
        }
    }
    fs::rename(temporary, target, error);
    if (error) {
        return system_error(error);
    }
    return {};
}

}  // namespace tarvel
