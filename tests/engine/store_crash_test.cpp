// Crash consistency of the queue file: a helper process appends events in a loop and is killed
// with SIGKILL at random moments, over and over. After every kill the file must still read as a
// queue and hold every event whose append the helper had seen succeed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.h"
#include "engine/store.h"
#include "store_test_util.h"
#include "temp_dir.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using testing::numbered_event;
using testing::permission_bits;
using testing::read_file;
using testing::TempDir;

// One run of the helper, with its standard output on a pipe.
class Appender {
public:
    Appender(const fs::path& data_dir, long first) {
        // With no mask at all, only the store's own mode keeps a half-written temporary file
        // from being readable by others.
        const mode_t saved_mask = ::umask(0);
        const testing::ChildWithOutput helper = testing::spawn_with_output(
            {ENGINE_STORE_CRASH_HELPER, data_dir.string(), std::to_string(first)});
        ::umask(saved_mask);
        pid_ = helper.pid;
        output_ = helper.output;
    }
    ~Appender() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (output_ >= 0) {
            ::close(output_);
        }
    }
    Appender(const Appender&) = delete;
    Appender& operator=(const Appender&) = delete;

    // Waits for the helper to have loaded the queue.
    bool ready() {
        while (text_.find('\n') == std::string::npos) {
            if (!read_some()) {
                return false;
            }
        }
        if (text_.compare(0, 6, "ready\n") != 0) {
            return false;
        }
        text_.erase(0, 6);
        return true;
    }

    // Kills the helper and returns whether it died of that kill, not of something of its own.
    bool kill() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(std::exchange(pid_, -1), &status, 0);
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

    // The numbers of the appends the helper saw succeed, once it is dead.
    std::vector<long> reported() {
        while (read_some()) {
        }
        std::vector<long> numbers;
        std::size_t start = 0;
        for (std::size_t end; (end = text_.find('\n', start)) != std::string::npos;
             start = end + 1) {
            numbers.push_back(std::stol(text_.substr(start, end - start)));
        }
        return numbers;
    }

private:
    bool read_some() {
        char buffer[4096];
        const ssize_t count = ::read(output_, buffer, sizeof buffer);
        if (count <= 0) {
            return false;
        }
        text_.append(buffer, static_cast<std::size_t>(count));
        return true;
    }

    pid_t pid_ = -1;
    int output_ = -1;
    std::string text_;
};

TEST(QueueCrash, EveryReportedAppendSurvivesSigkill) {
    constexpr int kKills = 300;
    // Long queues make every write slower; the file is started afresh past this length.
    constexpr std::size_t kRestartLength = 300;

    TempDir dir;
    const fs::path queue_file = dir / "queue-c0ffee00.json";
    const fs::path temporary = dir / "queue-c0ffee00.tmp";
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay_us(0, 6000);
    SCOPED_TRACE("seed " + std::to_string(seed));

    std::vector<Event> on_disk;
    long next = 0;
    long reported_checked = 0;
    int kills_mid_write = 0;
    int stored_not_reported = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        Appender appender(dir.path(), next);
        ASSERT_TRUE(appender.ready()) << "kill " << kill;
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ASSERT_TRUE(appender.kill()) << "the helper ended on its own before kill " << kill;
        const std::vector<long> reported = appender.reported();

        if (fs::exists(temporary)) {
            ++kills_mid_write;
            EXPECT_EQ(permission_bits(temporary), 0600) << "kill " << kill;
        }
        std::optional<std::vector<Event>> queue =
            fs::exists(queue_file) ? read_event_queue(read_file(queue_file))
                                   : std::optional<std::vector<Event>>{std::vector<Event>{}};
        ASSERT_TRUE(queue.has_value()) << "not a queue after kill " << kill;

        // What the file must hold: what it held before this run, then every reported event. The
        // kill may also have landed after an append's rename but before its report.
        std::vector<Event> expected = on_disk;
        for (long number : reported) {
            ASSERT_EQ(number, next + static_cast<long>(expected.size() - on_disk.size()));
            expected.push_back(numbered_event(number));
        }
        ASSERT_GE(queue->size(), expected.size()) << "a reported event is lost, kill " << kill;
        ASSERT_LE(queue->size(), expected.size() + 1) << "kill " << kill;
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), queue->begin()))
            << "kill " << kill;
        if (queue->size() > expected.size()) {
            ASSERT_EQ(queue->back(), numbered_event(next + static_cast<long>(reported.size())));
            ++stored_not_reported;
        }

        reported_checked += static_cast<long>(reported.size());
        next += static_cast<long>(queue->size() - on_disk.size());
        on_disk = std::move(*queue);
        if (on_disk.size() > kRestartLength) {
            fs::remove(queue_file);
            on_disk.clear();
        }
    }
    std::printf(
        "[ crash    ] %d kills, %ld reported appends checked, %d kills left a temporary "
        "file, %d appends stored but not yet reported (seed %u)\n",
        kKills, reported_checked, kills_mid_write, stored_not_reported, seed);
}

}  // namespace
}  // namespace tarvel
