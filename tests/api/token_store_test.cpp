#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "api/keychain_token_store.h"
#include "api/token_store.h"
#include "child_process.h"
#include "errors.h"
#include "temp_dir.h"

namespace tarvel {
namespace {

struct NameCase {
    const char* id;
    const char* entry;
};

class EntryName : public ::testing::TestWithParam<NameCase> {};

TEST_P(EntryName, FollowsTheAccountId) {
    EXPECT_EQ(token_entry_name(GetParam().id), GetParam().entry);
}

// Only the exact id "main" gets the bare name. "mainx" and "Main" would expose a match by prefix
// or without regard to case, which would make two accounts share one entry.
INSTANTIATE_TEST_SUITE_P(Ids, EntryName,
                         ::testing::Values(NameCase{"main", "device-token"},
                                           NameCase{"3fa2c1d0", "device-token-3fa2c1d0"},
                                           NameCase{"mainx", "device-token-mainx"},
                                           NameCase{"Main", "device-token-Main"}));

// Everything a child writes until it closes the pipe, or nullopt when it has not done so within
// the given time.
std::optional<std::string> read_until_closed(int fd, std::chrono::milliseconds limit) {
    std::string text;
    // Fixed once, so a child that keeps writing small pieces cannot stretch the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        // At least 1 ms is left here, so poll never gets a negative timeout, which would wait
        // forever. A timeout or an interrupting signal goes back to the top, where the time left
        // is worked out anew.
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[512];
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        // Zero means that every write end is closed, whether the child finished or crashed; a read
        // error ends the text in the same way.
        if (count <= 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
}

// The lines are filled in only when finished is true.
struct Outcomes {
    bool finished = false;
    std::vector<std::string> lines;  // get, set, remove
};

// libsecret keeps one connection per process, so each case talks to the store from a process of
// What a child reports of a failure: its kind's number and its detail, on one line.
std::string report_of(const Error& error) {
    return std::to_string(static_cast<int>(error.kind)) + " " + error.detail;
}

std::string report_of(ErrorKind kind) {
    return report_of(Error{kind, {}});
}

// its own, with the bus address it is given. This process never touches GLib itself.
Outcomes run_store_in_child(const std::string& bus_address) {
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) {
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_address.c_str(), 1);
        auto store = make_keychain_token_store("ru.tarvel-mirk.office");
        std::string report;
        auto got = store->get("3fa2c1d0");
        report += (got ? std::string("ok") : report_of(got.error())) + "\n";
        auto set = store->set("3fa2c1d0", "dt_never_stored");
        report += (set ? std::string("ok") : report_of(set.error())) + "\n";
        auto removed = store->remove("3fa2c1d0");
        report += (removed ? std::string("ok") : report_of(removed.error())) + "\n";
        (void)!::write(channel[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(channel[1]);
    // A store that cannot be reached has to answer, not hang: a child that has not finished
    // well within ctest's own limit is killed and the case fails.
    const std::optional<std::string> report =
        read_until_closed(channel[0], std::chrono::seconds(40));
    ::close(channel[0]);
    Outcomes outcomes;
    if (!report) {
        ::kill(child, SIGKILL);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    outcomes.finished = report && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!outcomes.finished) {
        return outcomes;
    }
    std::size_t start = 0;
    for (std::size_t end; (end = report->find('\n', start)) != std::string::npos; start = end + 1) {
        outcomes.lines.push_back(report->substr(start, end - start));
    }
    return outcomes;
}

void expect_every_operation_unavailable(const Outcomes& outcomes) {
    ASSERT_TRUE(outcomes.finished);
    ASSERT_EQ(outcomes.lines.size(), 3u);
    for (const std::string& line : outcomes.lines) {
        // The store's own description follows the kind.
        const std::string kind = report_of(ErrorKind::StoreUnavailable);
        EXPECT_EQ(line.rfind(kind, 0), 0u) << line;
        EXPECT_GT(line.size(), kind.size()) << line;
    }
}

TEST(UnreachableTokenStore, NoBusAtTheAddress) {
    testing::TempDir dir;
    expect_every_operation_unavailable(
        run_store_in_child("unix:path=" + (dir / "no-bus-here").string()));
}

// A session bus of its own that knows no services at all: nothing owns the Secret Service name
// and nothing can be started for it.
class BareBus {
public:
    BareBus() {
        const auto config = dir_ / "session.conf";
        testing::write_file(
            config,
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
            "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>unix:dir=" +
                dir_.path().string() +
                "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                "<allow own=\"*\"/></policy></busconfig>\n");
        // With --nofork the spawned process stays the daemon itself, so the destructor's signal
        // and wait reach it. The daemon picks the socket's name within the directory, so the
        // address has to be read from its output.
        const testing::ChildWithOutput bus = testing::spawn_with_output(
            {"dbus-daemon", "--nofork", "--print-address", "--config-file=" + config.string()});
        pid_ = bus.pid;
        std::string line;
        char c;
        // Stops at the newline, as the daemon keeps its output open while it runs. If it ends
        // without printing, the address stays empty, which the tests check first.
        while (pid_ > 0 && ::read(bus.output, &c, 1) == 1 && c != '\n') {
            line.push_back(c);
        }
        if (bus.output >= 0) {
            ::close(bus.output);
        }
        address_ = line;
    }
    ~BareBus() {
        // kill with -1 would signal every process the user may signal. The daemon is reaped here,
        // before dir_ is destroyed with its socket.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // A copy would stop and reap the same process a second time.
    BareBus(const BareBus&) = delete;
    BareBus& operator=(const BareBus&) = delete;

    const std::string& address() const { return address_; }

private:
    testing::TempDir dir_;
    pid_t pid_ = -1;
    std::string address_;
};

TEST(UnreachableTokenStore, BusWithoutSecretService) {
    BareBus bus;
    ASSERT_FALSE(bus.address().empty());
    expect_every_operation_unavailable(run_store_in_child(bus.address()));
}

// What wait_for_secret_service answers in a process of its own on the given bus: "ok" or its
// failure text; nullopt when it did not answer within a minute.
std::optional<std::string> wait_in_child(const std::string& bus_address,
                                         std::chrono::milliseconds limit) {
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_address.c_str(), 1);
        const auto ready = wait_for_secret_service(limit);
        const std::string report = ready ? std::string("ok") : report_of(ready.error());
        (void)!::write(channel[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(channel[1]);
    std::optional<std::string> report = read_until_closed(channel[0], std::chrono::seconds(60));
    ::close(channel[0]);
    if (!report) {
        ::kill(child, SIGKILL);
    }
    ::waitpid(child, nullptr, 0);
    return report;
}

TEST(SecretServiceWait, GivesUpWhenNoServiceComesWithinItsLimit) {
    BareBus bus;
    ASSERT_FALSE(bus.address().empty());
    const auto answer = wait_in_child(bus.address(), std::chrono::milliseconds(300));
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, report_of(Error{ErrorKind::StoreNotStarted, "0"}));
}

TEST(SecretServiceWait, NoBusAtAllIsTheStoreBeingUnavailable) {
    testing::TempDir dir;
    const auto answer =
        wait_in_child("unix:path=" + (dir / "no-bus-here").string(), std::chrono::seconds(5));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->rfind(report_of(ErrorKind::StoreUnavailable), 0), 0u) << *answer;
}

// As at a login where the keyring comes up a moment after the program.
TEST(SecretServiceWait, ReturnsOnceAKeyringComesUpMeanwhile) {
    BareBus bus;
    ASSERT_FALSE(bus.address().empty());
    testing::TempDir home;
    // The child sleeps half a second before it becomes the keyring, so the wait normally starts on
    // a bus without the service. Its home and data directories are temporary, away from the user's
    // own keyring. exec keeps the process id, so the parent can stop the daemon by it.
    const pid_t keyring = ::fork();
    ASSERT_GE(keyring, 0);
    if (keyring == 0) {
        ::usleep(500'000);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        ::setenv("HOME", home.path().c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execlp("gnome-keyring-daemon", "gnome-keyring-daemon", "--foreground",
                 "--components=secrets", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto answer = wait_in_child(bus.address(), std::chrono::seconds(20));
    ::kill(keyring, SIGTERM);
    ::waitpid(keyring, nullptr, 0);
    // Checked only after the keyring is stopped and reaped, so a failure leaves no daemon behind.
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, "ok");
}

}  // namespace
}  // namespace tarvel
