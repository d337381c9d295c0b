#include "linux/xdg_autostart.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include <glib.h>

#include "base/glib_ptr.h"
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

constexpr const char* kGroup = "Desktop Entry";

// Whether a boolean key holds this value, read by GLib as the sessions read it; false when the key
// is missing or its value unreadable.
bool key_is(GKeyFile* file, const char* key, bool value) {
    GErrorPtr error;
    const bool read = g_key_file_get_boolean(file, kGroup, key, error.out());
    return !error && read == value;
}

std::string entry_name() {
    return std::string(config::kIdentifier) + ".desktop";
}

// The text of a file, or nothing when it cannot be read.
std::optional<std::string> read_entry(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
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

AutostartChoice autostart_choice(std::string_view entry) {
    GKeyFile* file = g_key_file_new();
    AutostartChoice choice;
    if (g_key_file_load_from_data(file, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr)) {
        choice.hidden = key_is(file, "Hidden", true);
        choice.disabled = key_is(file, "X-GNOME-Autostart-enabled", false);
    }
    g_key_file_free(file);
    return choice;
}

std::string autostart_entry(std::string_view executable, AutostartChoice choice) {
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
    text += "\nTerminal=false\nX-GNOME-Autostart-enabled=";
    text += choice.disabled ? "false" : "true";
    if (choice.hidden) {
        text += "\nHidden=true";
    }
    text += '\n';
    return text;
}

Result<void, Error> enable_autostart(const fs::path& config_home,
                                     const std::vector<fs::path>& system_config_dirs) {
    const fs::path folder = config_home / "autostart";
    const fs::path target = folder / entry_name();
    std::error_code error;
    // The session reads the first system folder that has the entry, and only when the user's own
    // is missing.
    for (const fs::path& dir : system_config_dirs) {
        const std::optional<std::string> system_entry =
            read_entry(dir / "autostart" / entry_name());
        if (!system_entry) {
            continue;
        }
        if (autostart_choice(*system_entry).switched_off()) {
            fs::remove(target, error);
            return error ? system_error(error) : Result<void, Error>{};
        }
        break;
    }

    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error) {
        return system_error(error);
    }
    fs::create_directories(folder, error);
    if (error) {
        return system_error(error);
    }
    const std::optional<std::string> previous = read_entry(target);
    const AutostartChoice choice = previous ? autostart_choice(*previous) : AutostartChoice{};
    // Written beside the target and renamed over it, so a session that starts while we write
    // never reads half an entry. Not flushed to disk: the next start writes it again anyway.
    const fs::path temporary = folder / (entry_name() + ".tmp");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << autostart_entry(executable.string(), choice);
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
