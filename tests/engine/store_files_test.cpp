// Writing record files, and the queue operations on top of them, against a real directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "engine/store.h"
#include "errors.h"
#include "flush_counter.h"
#include "store_test_util.h"
#include "temp_dir.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using testing::error_of;
using testing::numbered_event;
using testing::numbered_events;
using testing::permission_bits;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::string system_text(int error) {
    return std::generic_category().message(error);
}

// Lets no file of this process grow beyond a few bytes, so that a write fails half-way with
// EFBIG; this holds for root too, whom permission bits do not stop.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        saved_signal_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, saved_signal_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    sighandler_t saved_signal_;
};

// Runs `work` on a thread of its own that has given up the capabilities by which root reads and
// searches any directory. Capabilities belong to a thread, so the rest of the test keeps them.
void without_permission_override(const std::function<void()>& work) {
    std::thread([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
        for (unsigned cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
            data[cap / 32].effective &= ~(1u << (cap % 32));
        }
        ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
        work();
    }).join();
}

class Umask {
public:
    explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
    ~Umask() { ::umask(saved_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t saved_;
};

TEST(WriteRecordFile, ReplacesTheTargetAndLeavesNoTemporaryFile) {
    TempDir dir;
    ASSERT_TRUE(store::write_record_file(dir / "accounts.json", "first").has_value());
    ASSERT_TRUE(store::write_record_file(dir / "accounts.json", "second").has_value());
    EXPECT_EQ(read_file(dir / "accounts.json"), "second");
    EXPECT_FALSE(fs::exists(dir / "accounts.tmp"));
}

TEST(WriteRecordFile, OverwritesAStrayTemporaryFile) {
    TempDir dir;
    write_file(dir / "queue-3fa2c1d0.tmp", "a longer leftover of an interrupted write");
    ASSERT_TRUE(store::write_record_file(dir / "queue-3fa2c1d0.json", "[]").has_value());
    EXPECT_EQ(read_file(dir / "queue-3fa2c1d0.json"), "[]");
}

class WriteUnderUmask : public ::testing::TestWithParam<mode_t> {};

TEST_P(WriteUnderUmask, FileIsOwnerReadWriteOnly) {
    TempDir dir;
    // A target and a stray temporary file that both carry wider bits than the store's.
    write_file(dir / "cache-3fa2c1d0.json", "old");
    fs::permissions(dir / "cache-3fa2c1d0.json", fs::perms::all);
    write_file(dir / "queue-3fa2c1d0.tmp", "stray");
    fs::permissions(dir / "queue-3fa2c1d0.tmp", fs::perms::all);

    Umask mask(GetParam());
    for (const char* name : {"accounts.json", "cache-3fa2c1d0.json", "queue-3fa2c1d0.json"}) {
        ASSERT_TRUE(store::write_record_file(dir / name, "{}").has_value()) << name;
        EXPECT_EQ(permission_bits(dir / name), 0600) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Masks, WriteUnderUmask, ::testing::Values(0000, 0022, 0077, 0777));

struct WriteFailureCase {
    const char* name;
    std::function<void(const TempDir&)> arrange;
    int error;
};

class WriteFailure : public ::testing::TestWithParam<WriteFailureCase> {};

TEST_P(WriteFailure, KeepsTheTargetAndGivesTheSystemText) {
    TempDir dir;
    write_file(dir / "queue-3fa2c1d0.json", "previous");
    write_file(dir / "outside", "untouched");
    GetParam().arrange(dir);

    Result<void, Error> written{};
    {
        std::optional<FileSizeLimit> limit;
        if (GetParam().error == EFBIG) {
            limit.emplace(8);
        }
        written = store::write_record_file(dir / "queue-3fa2c1d0.json", "a new content too long");
    }
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), error_of(ErrorKind::System, system_text(GetParam().error)));
    EXPECT_EQ(read_file(dir / "queue-3fa2c1d0.json"), "previous");
    EXPECT_EQ(read_file(dir / "outside"), "untouched");
}

INSTANTIATE_TEST_SUITE_P(
    Causes, WriteFailure,
    ::testing::Values(WriteFailureCase{"temporary_name_is_a_directory",
                                       [](const TempDir& dir) {
                                           fs::create_directory(dir / "queue-3fa2c1d0.tmp");
                                       },
                                       EISDIR},
                      WriteFailureCase{"temporary_name_is_a_link",
                                       [](const TempDir& dir) {
                                           fs::create_symlink(dir / "outside",
                                                              dir / "queue-3fa2c1d0.tmp");
                                       },
                                       ELOOP},
                      WriteFailureCase{"disk_refuses_the_bytes", [](const TempDir&) {}, EFBIG}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WriteRecordFile, FailsWhenTheDirectoryIsGone) {
    TempDir dir;
    write_file(dir / "data", "a file where the data directory was");
    auto written = store::write_record_file(dir / "data" / "accounts.json", "{}");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), error_of(ErrorKind::System, system_text(ENOTDIR)));
}

struct IdCase {
    const char* id;
    bool valid;
};

class AccountId : public ::testing::TestWithParam<IdCase> {};

TEST_P(AccountId, NamesFilesOnlyWhenOneOfOurs) {
    EXPECT_EQ(store::is_valid_account_id(GetParam().id), GetParam().valid) << GetParam().id;
}

INSTANTIATE_TEST_SUITE_P(Ids, AccountId,
                         ::testing::Values(IdCase{"main", true}, IdCase{"3fa2c1d0", true},
                                           IdCase{"00000000", true}, IdCase{"abcdef98", true},
                                           IdCase{"3FA2C1D0", false}, IdCase{"3fa2c1d", false},
                                           IdCase{"3fa2c1d0a", false}, IdCase{"3fa2c1dg", false},
                                           IdCase{"", false}, IdCase{"Main", false},
                                           IdCase{"main/", false}, IdCase{"../../x", false},
                                           IdCase{"/etc/pwd", false}, IdCase{"3fa2-1d0", false}));

// An engine with one account whose files lie in the data directory, read as at start-up.
class QueueTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directory(data_); }

    Account& load(const std::string& id = "3fa2c1d0") {
        engine_.accounts.push_back(store::load_account(data_, id, "dt_token", "Иванов"));
        return engine_.accounts.back();
    }
    std::optional<std::vector<Event>> queue_on_disk(const std::string& id = "3fa2c1d0") {
        return read_event_queue(read_file(data_ / ("queue-" + id + ".json")));
    }

    TempDir dir_;
    fs::path data_ = dir_ / "data";
    Engine engine_;
};

TEST_F(QueueTest, AppendWritesTheWholeQueue) {
    write_file(data_ / "queue-3fa2c1d0.json", to_json(numbered_events(1, 2)));
    load();
    ASSERT_TRUE(store::append_event(engine_, "3fa2c1d0", numbered_event(3), false).has_value());
    EXPECT_EQ(queue_on_disk(), numbered_events(1, 3));
    EXPECT_EQ(engine_.accounts[0].queue, numbered_events(1, 3));
    EXPECT_EQ(permission_bits(data_ / "queue-3fa2c1d0.json"), 0600);
}

// An event reported as stored must outlive a power loss, and so must the events still waiting
// behind a delivered one; a queue that deliveries have emptied loses nothing if its write is
// undone, and is not flushed, so that a short sync does not wait for the disk.
TEST_F(QueueTest, OnlyWritesThatKeepEventsAreFlushed) {
    struct Case {
        const char* name;
        long queued;
        std::function<void(Engine&, const fs::path&, Account&)> write;
        std::vector<Event> on_disk;
        bool flushed;
    };
    const std::vector<Case> cases = {
        {"an appended event", 0,
         [](Engine& engine, const fs::path&, Account&) {
             ASSERT_TRUE(
                 store::append_event(engine, "3fa2c1d0", numbered_event(7), false).has_value());
         },
         numbered_events(7, 1), true},
        {"a delivery with events left", 3,
         [](Engine&, const fs::path&, Account& account) { store::remove_oldest_event(account); },
         numbered_events(1, 2), true},
        {"the last delivery",
         1,
         [](Engine&, const fs::path&, Account& account) { store::remove_oldest_event(account); },
         {},
         false},
        {"deferred deliveries caught up",
         2,
         [](Engine&, const fs::path&, Account& account) {
             store::remove_oldest_event(account, store::QueueFile::Defer);
             store::remove_oldest_event(account, store::QueueFile::Defer);
             store::catch_up_files(account);
         },
         {},
         false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        engine_.accounts.clear();
        write_file(data_ / "queue-3fa2c1d0.json", to_json(numbered_events(0, test.queued)));
        Account& account = load();
        const int before = testing::flushes_so_far();
        test.write(engine_, data_, account);
        EXPECT_EQ(queue_on_disk(), test.on_disk);
        EXPECT_EQ(testing::flushes_so_far() > before, test.flushed);
    }
}

// The selection follows the event's own write: the index is left behind for the queue writer,
// and written as memory holds it.
TEST_F(QueueTest, AppendWithSelectionMakesTheAccountCurrentAndLeavesTheIndexBehind) {
    load("3fa2c1d0");
    Account& second = load("0badf00d");
    second.state = ServerState{1, "2025-03-03", 10800, "Петров Пётр", {}, {}, {}, 0};
    engine_.current = "3fa2c1d0";

    ASSERT_TRUE(store::append_event(engine_, "0badf00d", numbered_event(1), true).has_value());
    EXPECT_EQ(engine_.current, "0badf00d");
    EXPECT_TRUE(engine_.index_file_behind);
    EXPECT_FALSE(fs::exists(data_ / "accounts.json"));
    EXPECT_EQ(store::index_json(engine_),
              R"({"accounts":[{"id":"3fa2c1d0","employee":"Иванов"},)"
              R"({"id":"0badf00d","employee":"Петров Пётр"}],"current":"0badf00d"})");
    store::save_index(data_, engine_);
    EXPECT_FALSE(engine_.index_file_behind);
    EXPECT_EQ(read_file(data_ / "accounts.json"), store::index_json(engine_));

    ASSERT_TRUE(store::append_event(engine_, "0badf00d", numbered_event(2), true).has_value());
    EXPECT_FALSE(engine_.index_file_behind);
}

// An index that could not be written lags behind, for the queue writer to catch it up.
TEST_F(QueueTest, AnIndexWriteThatFailsLeavesTheIndexBehind) {
    load();
    fs::create_directory(data_ / "accounts.tmp");
    store::save_index(data_, engine_);
    EXPECT_TRUE(engine_.index_file_behind);
    EXPECT_FALSE(fs::exists(data_ / "accounts.json"));
    fs::remove(data_ / "accounts.tmp");
    store::save_index(data_, engine_);
    EXPECT_FALSE(engine_.index_file_behind);
    EXPECT_EQ(read_file(data_ / "accounts.json"), store::index_json(engine_));
}

TEST_F(QueueTest, AppendWithoutSelectionLeavesSelectionAndIndexAlone) {
    load();
    engine_.current = "0badf00d";
    ASSERT_TRUE(store::append_event(engine_, "3fa2c1d0", numbered_event(1), false).has_value());
    EXPECT_EQ(engine_.current, "0badf00d");
    EXPECT_FALSE(fs::exists(data_ / "accounts.json"));
}

TEST_F(QueueTest, AppendToAnUnknownAccountIsRefused) {
    load();
    auto appended = store::append_event(engine_, "0badf00d", numbered_event(1), true);
    ASSERT_FALSE(appended.has_value());
    EXPECT_EQ(appended.error(), error_of(ErrorKind::NotBound));
    EXPECT_FALSE(engine_.current.has_value());
    EXPECT_TRUE(engine_.accounts[0].queue.empty());
    EXPECT_FALSE(fs::exists(data_ / "queue-3fa2c1d0.json"));
}

TEST_F(QueueTest, LoadedQueueAboveTheLimitIsKeptAndRefusesAppendsUntilBelowIt) {
    write_file(data_ / "queue-3fa2c1d0.json", to_json(numbered_events(0, 1200)));
    Account& account = load();
    ASSERT_EQ(account.queue.size(), 1200u);

    const Error overflow = error_of(ErrorKind::QueueFull);
    auto refused = store::append_event(engine_, "3fa2c1d0", numbered_event(5000), true);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), overflow);
    EXPECT_EQ(account.queue.size(), 1200u);
    EXPECT_FALSE(engine_.current.has_value());

    // Deliveries take the queue down to exactly the limit: still full.
    for (int i = 0; i < 200; ++i) {
        store::remove_oldest_event(account);
    }
    auto still_refused = store::append_event(engine_, "3fa2c1d0", numbered_event(5001), false);
    ASSERT_FALSE(still_refused.has_value());
    EXPECT_EQ(still_refused.error(), overflow);
    EXPECT_EQ(queue_on_disk(), numbered_events(200, 1000));

    store::remove_oldest_event(account);
    ASSERT_TRUE(store::append_event(engine_, "3fa2c1d0", numbered_event(5002), false).has_value());
    EXPECT_EQ(account.queue.size(), 1000u);
    EXPECT_EQ(account.queue.back(), numbered_event(5002));
}

TEST_F(QueueTest, ThousandthEventIsAcceptedAndTheNextRefused) {
    write_file(data_ / "queue-3fa2c1d0.json", to_json(numbered_events(0, 999)));
    Account& account = load();

    ASSERT_TRUE(store::append_event(engine_, "3fa2c1d0", numbered_event(999), false).has_value());
    EXPECT_EQ(queue_on_disk(), numbered_events(0, 1000));

    auto refused = store::append_event(engine_, "3fa2c1d0", numbered_event(1000), false);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), error_of(ErrorKind::QueueFull));
    EXPECT_EQ(account.queue, numbered_events(0, 1000));
    EXPECT_EQ(queue_on_disk(), numbered_events(0, 1000));
}

struct AppendFailureCase {
    const char* name;
    // Makes the queue file unwritable and returns what undoes it.
    std::function<std::function<void()>(const fs::path& data)> break_writes;
    int error;
};

class AppendWriteFailure : public ::testing::TestWithParam<AppendFailureCase> {
protected:
    TempDir dir_;
    fs::path data_ = dir_ / "data";
};

// An event that could not be written is in no queue, in memory or on disk, and the message says
// so: the person was told it was not recorded, so it must never reach the server.
TEST_P(AppendWriteFailure, FailsWithTheSystemTextAndQueuesNothing) {
    fs::create_directory(data_);
    write_file(data_ / "queue-3fa2c1d0.json", to_json(numbered_events(1, 1)));
    Engine engine;
    engine.accounts.push_back(store::load_account(data_, "3fa2c1d0", "dt_token", "Иванов"));
    const std::function<void()> repair = GetParam().break_writes(data_);

    Result<void, Error> appended{};
    {
        std::optional<FileSizeLimit> limit;
        if (GetParam().error == EFBIG) {
            limit.emplace(8);
        }
        appended = store::append_event(engine, "3fa2c1d0", numbered_event(2), true);
    }
    ASSERT_FALSE(appended.has_value());
    EXPECT_EQ(appended.error(), error_of(ErrorKind::EventNotSaved, system_text(GetParam().error)));
    EXPECT_EQ(engine.accounts[0].queue, numbered_events(1, 1));
    EXPECT_FALSE(engine.accounts[0].queue_file_behind);
    EXPECT_FALSE(engine.current.has_value());

    // The next write that succeeds holds the queue without it.
    repair();
    EXPECT_EQ(read_event_queue(read_file(data_ / "queue-3fa2c1d0.json")), numbered_events(1, 1));
    ASSERT_TRUE(store::append_event(engine, "3fa2c1d0", numbered_event(3), false).has_value());
    const std::vector<Event> expected = {numbered_event(1), numbered_event(3)};
    EXPECT_EQ(read_event_queue(read_file(data_ / "queue-3fa2c1d0.json")), expected);
    EXPECT_FALSE(fs::exists(data_ / "queue-3fa2c1d0.tmp"));
}

INSTANTIATE_TEST_SUITE_P(
    Causes, AppendWriteFailure,
    ::testing::Values(AppendFailureCase{"temporary_name_taken_by_a_directory",
                                        [](const fs::path& data) -> std::function<void()> {
                                            fs::create_directory(data / "queue-3fa2c1d0.tmp");
                                            return
                                                [data] { fs::remove(data / "queue-3fa2c1d0.tmp"); };
                                        },
                                        EISDIR},
                      AppendFailureCase{"data_directory_replaced_by_a_file",
                                        [](const fs::path& data) -> std::function<void()> {
                                            const fs::path moved = data.string() + ".moved";
                                            fs::rename(data, moved);
                                            write_file(data, "not a directory");
                                            return [data, moved] {
                                                fs::remove(data);
                                                fs::rename(moved, data);
                                            };
                                        },
                                        ENOTDIR},
                      AppendFailureCase{
                          "disk_refuses_the_bytes",
                          [](const fs::path&) -> std::function<void()> { return [] {}; }, EFBIG}),
    [](const auto& info) { return std::string(info.param.name); });

// Once the rename has happened the event is in the file and will be sent: a directory that
// cannot be flushed afterwards does not turn that into a failure.
TEST_F(QueueTest, AppendIsStoredWhenOnlyTheDirectoryFlushFails) {
    load();
    // Writable and searchable but not readable: the rename goes through, while the directory
    // cannot be opened to be flushed.
    fs::permissions(data_, fs::perms::owner_write | fs::perms::owner_exec);
    std::optional<Result<void, Error>> appended;
    without_permission_override([&] {
        const int opened = ::open(data_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        EXPECT_LT(opened, 0) << "the directory can still be opened";
        if (opened >= 0) {
            ::close(opened);
        }
        appended = store::append_event(engine_, "3fa2c1d0", numbered_event(1), false);
    });
    fs::permissions(data_, fs::perms::owner_all);

    ASSERT_TRUE(appended);
    EXPECT_TRUE(appended->has_value()) << appended->error();
    EXPECT_EQ(queue_on_disk(), numbered_events(1, 1));
}

TEST_F(QueueTest, RemoveOldestDropsTheHeadAndRewritesTheFile) {
    write_file(data_ / "queue-3fa2c1d0.json", to_json(numbered_events(1, 3)));
    Account& account = load();
    store::remove_oldest_event(account);
    EXPECT_EQ(account.queue, numbered_events(2, 2));
    EXPECT_EQ(queue_on_disk(), numbered_events(2, 2));
    store::remove_oldest_event(account);
    store::remove_oldest_event(account);
    EXPECT_EQ(read_file(data_ / "queue-3fa2c1d0.json"), "[]");
    store::remove_oldest_event(account);
    EXPECT_TRUE(account.queue.empty());
}

TEST_F(QueueTest, RemoveOldestWithAFailingWriteStillDropsTheEventInMemory) {
    write_file(data_ / "queue-3fa2c1d0.json", to_json(numbered_events(1, 2)));
    Account& account = load();
    fs::create_directory(data_ / "queue-3fa2c1d0.tmp");
    store::remove_oldest_event(account);
    EXPECT_EQ(account.queue, numbered_events(2, 1));
    EXPECT_EQ(queue_on_disk(), numbered_events(1, 2));
}

TEST(SaveIndex, ListsDisplayNamesInOrderAndANullSelection) {
    TempDir dir;
    Engine engine;
    engine.accounts.push_back(store::load_account(dir.path(), "main", "dt_a", ""));
    engine.accounts.push_back(store::load_account(dir.path(), "3fa2c1d0", "dt_b", "Иванов"));
    engine.accounts[0].state = ServerState{1, "2025-03-03", 0, "Сидорова \"Аня\"", {}, {}, {}, 0};
    store::save_index(dir.path(), engine);
    EXPECT_EQ(read_file(dir / "accounts.json"),
              R"({"accounts":[{"id":"main","employee":"Сидорова \"Аня\""},)"
              R"({"id":"3fa2c1d0","employee":"Иванов"}],"current":null})");
}

TEST(DeleteAccountFiles, RemovesQueueAndCacheOfThatAccountOnly) {
    TempDir dir;
    for (const char* name : {"queue-3fa2c1d0.json", "cache-3fa2c1d0.json", "queue-0badf00d.json",
                             "cache-0badf00d.json", "accounts.json"}) {
        write_file(dir / name, "[]");
    }
    store::delete_account_files(dir.path(), "3fa2c1d0");
    EXPECT_FALSE(fs::exists(dir / "queue-3fa2c1d0.json"));
    EXPECT_FALSE(fs::exists(dir / "cache-3fa2c1d0.json"));
    EXPECT_TRUE(fs::exists(dir / "queue-0badf00d.json"));
    EXPECT_TRUE(fs::exists(dir / "cache-0badf00d.json"));
    EXPECT_TRUE(fs::exists(dir / "accounts.json"));

    // Nothing left to delete is no failure.
    store::delete_account_files(dir.path(), "3fa2c1d0");
}

TEST(DeleteAccountFiles, NeverReachesOutsideTheDataDirectory) {
    TempDir dir;
    fs::create_directories(dir / "data" / "queue-");
    write_file(dir / "victim.json", "keep me");
    store::delete_account_files(dir / "data", "/../../victim");
    EXPECT_EQ(read_file(dir / "victim.json"), "keep me");
}

// revoked.json lists the kept queues in the index's form, so that an earlier version still reads
// their ids and names; with none kept, the file goes.
TEST(KeptList, IsWrittenInTheIndexFormAndRemovedWhenEmpty) {
    TempDir dir;
    Account ivanova = store::load_account(dir.path(), "3fa2c1d0", "t1", "Иванова");
    ivanova.queue = EventQueue(numbered_events(1, 2));
    ivanova.state = ServerState{};
    ivanova.state->utc_offset = 18000;
    KeptQueue petrov{"0badf00d", "Петров", std::nullopt, {"1a2b3c4d"}, {}};

    ASSERT_TRUE(store::write_kept_list(dir.path(), {store::kept_queue_of(ivanova), petrov}));
    const std::string written = read_file(dir / "revoked.json");
    EXPECT_EQ(written, R"({"accounts":[{"id":"3fa2c1d0","employee":"Иванова","utc_offset":18000,)"
                       R"("declined":[]},{"id":"0badf00d","employee":"Петров","utc_offset":null,)"
                       R"("declined":["1a2b3c4d"]}],"current":null})");
    EXPECT_EQ(permission_bits(dir / "revoked.json"), 0600u);
    std::optional<Index> as_index = read_index(written);
    ASSERT_TRUE(as_index);
    EXPECT_EQ(as_index->accounts,
              (std::vector<IndexAccount>{{"3fa2c1d0", "Иванова"}, {"0badf00d", "Петров"}}));

    ASSERT_TRUE(store::write_kept_list(dir.path(), {}));
    EXPECT_FALSE(fs::exists(dir / "revoked.json"));
}

}  // namespace
}  // namespace tarvel
