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
}

TEST(EnableAutostart, WritesTheEntryForTheRunningExecutable) {
    testing::TempDir config;
    ASSERT_TRUE(enable_autostart(config.path()));
    const fs::path entry = config / "autostart" / "ru.tarvel-mirk.office.desktop";
    EXPECT_EQ(testing::read_file(entry),
              autostart_entry(fs::read_symlink("/proc/self/exe").string()));
    EXPECT_FALSE(fs::exists(config / "autostart" / "ru.tarvel-mirk.office.desktop.tmp"));
}

TEST(EnableAutostart, PutsBackAnEntryTheUserChangedOrRemoved) {
    testing::TempDir config;
    const fs::path entry = config / "autostart" / "ru.tarvel-mirk.office.desktop";
    ASSERT_TRUE(enable_autostart(config.path()));
    const std::string written = testing::read_file(entry);

    testing::write_file(entry, "[Desktop Entry]\nHidden=true\n");
    ASSERT_TRUE(enable_autostart(config.path()));
    EXPECT_EQ(testing::read_file(entry), written);

    fs::remove(entry);
    ASSERT_TRUE(enable_autostart(config.path()));
    EXPECT_EQ(testing::read_file(entry), written);
}

TEST(EnableAutostart, FailsWhenTheFolderCannotBeMade) {
    testing::TempDir config;
    testing::write_file(config / "autostart", "a file where the folder should be");
    const auto result = enable_autostart(config.path());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::System);
    EXPECT_FALSE(result.error().detail.empty());
}

}  // namespace
}  // namespace tarvel
