#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <glib.h>

#include "base/glib_ptr.h"
#include "errors.h"
#include "linux/xdg_autostart.h"
#include "shell/config.h"
#include "temp_dir.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;

// A session's field-code expansion of one argument: %% is a percent sign, any other code (%f, %u,
// ...) stands for files or addresses, none of which a login start passes.
std::string expand_field_codes(const std::string& arg) {
    std::string out;
    for (std::size_t i = 0; i < arg.size(); ++i) {
        if (arg[i] != '%') {
            out += arg[i];
        } else if (++i < arg.size() && arg[i] == '%') {
            out += '%';
        }
    }
    return out;
}

// Reads an entry's Exec line the way a session starts it: GLib's key-file reader for the value
// escapes, its shell parser for the quoting, then the field codes, as GDesktopAppInfo does.
// One string value of the entry as GLib's key-file reader gives it; empty when it is missing.
std::string entry_value(const std::string& entry, const char* key) {
    GKeyFile* file = g_key_file_new();
    EXPECT_TRUE(
        g_key_file_load_from_data(file, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr));
    GCharPtr value(g_key_file_get_string(file, "Desktop Entry", key, nullptr));
    g_key_file_free(file);
    return value ? value.get() : "";
}

std::vector<std::string> launched_argv(const std::string& entry) {
    GKeyFile* file = g_key_file_new();
    EXPECT_TRUE(
        g_key_file_load_from_data(file, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr));
    GCharPtr exec(g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr));
    g_key_file_free(file);
    EXPECT_TRUE(exec);
    gchar** argv = nullptr;
    EXPECT_TRUE(g_shell_parse_argv(exec.get(), nullptr, &argv, nullptr)) << exec.get();
    std::vector<std::string> out;
    for (gchar** arg = argv; arg != nullptr && *arg != nullptr; ++arg) {
        out.push_back(expand_field_codes(*arg));
    }
    g_strfreev(argv);
    return out;
}

class ExecLine : public ::testing::TestWithParam<const char*> {};

TEST_P(ExecLine, StartsThisVeryExecutableWithHidden) {
    const std::string executable = GetParam();
    EXPECT_EQ(launched_argv(autostart_entry(executable)),
              (std::vector<std::string>{executable, "--hidden"}));
}

// A launcher looks for TryExec as it stands: once the program is removed, nothing starts.
TEST_P(ExecLine, TriesThisVeryExecutableFirst) {
    const std::string executable = GetParam();
    EXPECT_EQ(entry_value(autostart_entry(executable), "TryExec"), executable);
}

INSTANTIATE_TEST_SUITE_P(Paths, ExecLine,
                         ::testing::Values("/opt/tarvel-office/bin/tarvel-office",
                                           "/home/user/Мои программы/тарвель/tarvel-office",
                                           "/tmp/a \"quoted\" dir/tarvel-office",
                                           "/tmp/$HOME/`id`/tarvel-office",
                                           "/tmp/back\\slash/tarvel-office",
                                           "/tmp/100%/%f/tarvel-office",
                                           "/tmp/tab\there/new\nline/tarvel-office",
                                           "/tmp/it's (mine); & more/*?/tarvel-office"));

TEST(AutostartEntry, IsAnApplicationEntryWithTheProductsNameAndIcon) {
    const std::string entry = autostart_entry("/opt/tarvel-office/bin/tarvel-office");
    EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos);
    EXPECT_NE(entry.find("\nName=Тарвель офис\n"), std::string::npos);
    EXPECT_NE(entry.find("\nIcon=ru.tarvel-mirk.office\n"), std::string::npos);
    EXPECT_NE(entry.find("\nExec=/opt/tarvel-office/bin/tarvel-office --hidden\n"),
              std::string::npos);
    // Hidden=true would mean "removed by the user" to the session.
    EXPECT_EQ(entry.find("Hidden="), std::string::npos);
    EXPECT_NE(entry.find("\nX-GNOME-Autostart-enabled=true\n"), std::string::npos);
}

TEST(EnableAutostart, WritesTheEntryForTheRunningExecutable) {
    testing::TempDir config;
    ASSERT_TRUE(enable_autostart(config.path(), {}));
    const fs::path entry = config / "autostart" / "ru.tarvel-mirk.office.desktop";
    EXPECT_EQ(testing::read_file(entry),
              autostart_entry(fs::read_symlink("/proc/self/exe").string()));
    EXPECT_FALSE(fs::exists(config / "autostart" / "ru.tarvel-mirk.office.desktop.tmp"));
}

TEST(EnableAutostart, PutsBackAnEntryTheUserRemoved) {
    testing::TempDir config;
    const fs::path entry = config / "autostart" / "ru.tarvel-mirk.office.desktop";
    ASSERT_TRUE(enable_autostart(config.path(), {}));
    const std::string written = testing::read_file(entry);
    fs::remove(entry);
    ASSERT_TRUE(enable_autostart(config.path(), {}));
    EXPECT_EQ(testing::read_file(entry), written);
}

// The entry the user's session settings left, and the switch-off its renewal keeps: the program
// and its start are renewed, the person's choice stays.
struct KeptChoice {
    const char* name;
    const char* entry;
    const char* hidden;   // Hidden after the renewal, "" when absent
    const char* enabled;  // X-GNOME-Autostart-enabled after the renewal
};

class RenewedEntry : public ::testing::TestWithParam<KeptChoice> {};

TEST_P(RenewedEntry, KeepsTheUsersSwitchOffAndStartsThisExecutable) {
    const KeptChoice& row = GetParam();
    testing::TempDir config;
    const fs::path entry = config / "autostart" / "ru.tarvel-mirk.office.desktop";
    fs::create_directories(entry.parent_path());
    testing::write_file(entry, row.entry);
    ASSERT_TRUE(enable_autostart(config.path(), {}));
    const std::string renewed = testing::read_file(entry);
    EXPECT_EQ(entry_value(renewed, "Hidden"), row.hidden);
    EXPECT_EQ(entry_value(renewed, "X-GNOME-Autostart-enabled"), row.enabled);
    const std::string executable = fs::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(launched_argv(renewed), (std::vector<std::string>{executable, "--hidden"}));
    EXPECT_EQ(entry_value(renewed, "TryExec"), executable);
}

constexpr const char* kOldEntry =
    "[Desktop Entry]\nType=Application\nName=Тарвель офис\nTryExec=/old/place/tarvel-office\n"
    "Exec=/old/place/tarvel-office --hidden\nX-GNOME-Autostart-enabled=true\n";

INSTANTIATE_TEST_SUITE_P(
    Entries, RenewedEntry,
    ::testing::Values(
        KeptChoice{"Unchanged", kOldEntry, "", "true"},
        KeptChoice{"HiddenByXfce",
                   "[Desktop Entry]\nExec=/old/place/tarvel-office --hidden\nHidden=true\n", "true",
                   "true"},
        KeptChoice{"DisabledByGnome",
                   "[Desktop Entry]\nExec=/old/place/tarvel-office --hidden\n"
                   "X-GNOME-Autostart-enabled=false\n",
                   "", "false"},
        KeptChoice{"Both", "[Desktop Entry]\nHidden=true\nX-GNOME-Autostart-enabled=false\n",
                   "true", "false"},
        KeptChoice{"HiddenAsGlibReadsIt", "[Desktop Entry]\nHidden=1\n", "true", "true"},
        KeptChoice{"HiddenFalse", "[Desktop Entry]\nHidden=false\n", "", "true"},
        KeptChoice{"UnreadableValue", "[Desktop Entry]\nHidden=yes please\n", "", "true"},
        KeptChoice{"KeyInAnotherGroup",
                   "[Desktop Entry]\nName=x\n[Desktop Action x]\nHidden=true\n", "", "true"},
        KeptChoice{"NoDesktopEntry", "Hidden=true\n", "", "true"},
        KeptChoice{"Empty", "", "", "true"}),
    [](const ::testing::TestParamInfo<KeptChoice>& info) { return std::string(info.param.name); });

// An administrator switches the start off for everyone in the system's entry: the users' own
// entries, which would take its place, go; a system entry that starts the program changes
// nothing. Only the first system folder holding the entry counts, as for the session.
struct SystemEntry {
    const char* name;
    std::vector<const char*> system_entries;  // per system folder, nullptr for none
    bool user_entry_stays;
};

class SystemSwitch : public ::testing::TestWithParam<SystemEntry> {};

TEST_P(SystemSwitch, DecidesWhetherTheUsersEntryIsWritten) {
    const SystemEntry& row = GetParam();
    testing::TempDir base;
    const fs::path config = base / "home";
    const fs::path entry = config / "autostart" / "ru.tarvel-mirk.office.desktop";
    fs::create_directories(entry.parent_path());
    testing::write_file(entry, kOldEntry);
    std::vector<fs::path> system_dirs;
    for (std::size_t i = 0; i < row.system_entries.size(); ++i) {
        system_dirs.push_back(base / ("system" + std::to_string(i)));
        if (row.system_entries[i] != nullptr) {
            fs::create_directories(system_dirs.back() / "autostart");
            testing::write_file(system_dirs.back() / "autostart" / "ru.tarvel-mirk.office.desktop",
                                row.system_entries[i]);
        }
    }
    ASSERT_TRUE(enable_autostart(config, system_dirs));
    if (row.user_entry_stays) {
        EXPECT_EQ(testing::read_file(entry),
                  autostart_entry(fs::read_symlink("/proc/self/exe").string()));
    } else {
        EXPECT_FALSE(fs::exists(entry));
    }
}

constexpr const char* kSystemOn = "[Desktop Entry]\nExec=/usr/bin/tarvel-office --hidden\n";
constexpr const char* kSystemHidden = "[Desktop Entry]\nHidden=true\n";
constexpr const char* kSystemDisabled = "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n";

INSTANTIATE_TEST_SUITE_P(
    Entries, SystemSwitch,
    ::testing::Values(SystemEntry{"NoSystemFolder", {}, true},
                      SystemEntry{"NoSystemEntry", {nullptr, nullptr}, true},
                      SystemEntry{"SystemEntryOn", {kSystemOn}, true},
                      SystemEntry{"SystemEntryHidden", {kSystemHidden}, false},
                      SystemEntry{"SystemEntryDisabled", {nullptr, kSystemDisabled}, false},
                      SystemEntry{"FirstFolderOn", {kSystemOn, kSystemHidden}, true},
                      SystemEntry{"FirstFolderOff", {kSystemDisabled, kSystemOn}, false}),
    [](const ::testing::TestParamInfo<SystemEntry>& info) { return std::string(info.param.name); });

TEST(EnableAutostart, FailsWhenTheFolderCannotBeMade) {
    testing::TempDir config;
    testing::write_file(config / "autostart", "a file where the folder should be");
    const auto result = enable_autostart(config.path(), {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::System);
    EXPECT_FALSE(result.error().detail.empty());
}

}  // namespace
}  // namespace tarvel
