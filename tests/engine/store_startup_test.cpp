// Loading the data directory at start-up: the index, the tokens, the older single-account layout
// and the files that cannot be read.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "engine/store.h"
#include "errors.h"
#include "memory_token_store.h"
#include "store_test_util.h"
#include "temp_dir.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using testing::MemoryTokenStore;
using testing::numbered_events;
using testing::permission_bits;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr const char* kEmptyIndex = R"({"accounts":[],"current":null})";
constexpr const char* kMainOnlyIndex =
    R"({"accounts":[{"id":"main","employee":""}],"current":null})";

ServerState state_of(const std::string& employee) {
    return ServerState{1735700000, "2025-01-01", 10800, employee, {}, {}, {}, 0};
}

// How a file of the data directory is made to fail reading for anyone, root included: a
// directory in its place (EISDIR), or a link to a file whose read is an input/output error.
enum class Unreadable { directory, io_error };

void make_unreadable(const fs::path& file, Unreadable how) {
    if (how == Unreadable::directory) {
        fs::create_directory(file);
        write_file(file / "inside", "kept");
    } else {
        // Reading a process's memory at address 0, which is never mapped, fails with EIO.
        fs::create_symlink("/proc/self/mem", file);
    }
}

// The set-aside file is the one that could not be read, not a copy or a new file.
void expect_set_aside(const fs::path& corrupt, Unreadable how) {
    if (how == Unreadable::directory) {
        EXPECT_EQ(read_file(corrupt / "inside"), "kept");
    } else {
        EXPECT_EQ(fs::read_symlink(corrupt), "/proc/self/mem");
    }
}

using Loaded = store::Loaded;

class StartupTest : public ::testing::Test {
protected:
    Loaded load() {
        auto loaded = store::load_at_startup(dir_.path(), tokens_);
        EXPECT_TRUE(loaded.has_value()) << loaded.error();
        return loaded ? std::move(*loaded) : Loaded{};
    }

    TempDir dir_;
    MemoryTokenStore tokens_;
};

TEST_F(StartupTest, NothingOnDiskAndNoLegacyTokenMeansNoAccounts) {
    const Loaded loaded = load();
    EXPECT_TRUE(loaded.accounts.empty());
    EXPECT_FALSE(loaded.current.has_value());
    EXPECT_EQ(read_file(dir_ / "accounts.json"), kEmptyIndex);
    EXPECT_EQ(permission_bits(dir_ / "accounts.json"), 0600);
}

TEST_F(StartupTest, IndexedAccountsLoadInOrderWithTokensAndFiles) {
    write_file(dir_ / "accounts.json",
               R"({"accounts":[{"id":"3fa2c1d0","employee":"Иванов"},)"
               R"({"id":"0badf00d","employee":"Старое Имя"}],"current":"0badf00d"})");
    write_file(dir_ / "queue-3fa2c1d0.json", to_json(numbered_events(1, 2)));
    write_file(dir_ / "cache-0badf00d.json", to_json(state_of("Петров Пётр")));
    ASSERT_TRUE(tokens_.set("3fa2c1d0", "dt_first").has_value());
    ASSERT_TRUE(tokens_.set("0badf00d", "dt_second").has_value());

    const Loaded loaded = load();
    ASSERT_EQ(loaded.accounts.size(), 2u);
    const Account& first = loaded.accounts[0];
    const Account& second = loaded.accounts[1];
    EXPECT_EQ(first.id, "3fa2c1d0");
    EXPECT_TRUE(first.token == "dt_first");
    EXPECT_EQ(first.employee, "Иванов");
    EXPECT_EQ(first.queue, numbered_events(1, 2));
    EXPECT_FALSE(first.state.has_value());
    EXPECT_EQ(first.queue_path, dir_ / "queue-3fa2c1d0.json");
    EXPECT_EQ(first.cache_path, dir_ / "cache-3fa2c1d0.json");
    EXPECT_EQ(second.id, "0badf00d");
    EXPECT_TRUE(second.token == "dt_second");
    EXPECT_TRUE(second.queue.empty());
    EXPECT_EQ(second.state, state_of("Петров Пётр"));
    EXPECT_EQ(loaded.current, "0badf00d");

    // The index is rewritten with the display names.
    EXPECT_EQ(read_file(dir_ / "accounts.json"),
              R"({"accounts":[{"id":"3fa2c1d0","employee":"Иванов"},)"
              R"({"id":"0badf00d","employee":"Петров Пётр"}],"current":"0badf00d"})");
}

// A token gone from the credential store (a keyring made anew, say) ends that binding, but never
// its records: its queue is kept as a revoked binding's is, for the person to claim.
TEST_F(StartupTest, AccountWithoutTokenLeavesItsQueueKept) {
    write_file(dir_ / "accounts.json",
               R"({"accounts":[{"id":"3fa2c1d0","employee":"Иванов"},)"
               R"({"id":"0badf00d","employee":"Петров"}],"current":"3fa2c1d0"})");
    write_file(dir_ / "queue-3fa2c1d0.json", to_json(numbered_events(1, 2)));
    ServerState ivanov = state_of("Иванов");
    ivanov.utc_offset = 18000;
    write_file(dir_ / "cache-3fa2c1d0.json", to_json(ivanov));
    ASSERT_TRUE(tokens_.set("0badf00d", "dt_second").has_value());

    const Loaded loaded = load();
    ASSERT_EQ(loaded.accounts.size(), 1u);
    EXPECT_EQ(loaded.accounts[0].id, "0badf00d");
    // The selection is taken as it stands, though it names the account left out.
    EXPECT_EQ(loaded.current, "3fa2c1d0");
    EXPECT_EQ(read_file(dir_ / "accounts.json"),
              R"({"accounts":[{"id":"0badf00d","employee":"Петров"}],"current":"3fa2c1d0"})");
    ASSERT_EQ(loaded.kept.size(), 1u);
    EXPECT_EQ(loaded.kept[0].id, "3fa2c1d0");
    EXPECT_EQ(loaded.kept[0].employee, "Иванов");
    EXPECT_EQ(loaded.kept[0].utc_offset, 18000);
    EXPECT_EQ(loaded.kept[0].queue, numbered_events(1, 2));
    EXPECT_EQ(read_file(dir_ / "queue-3fa2c1d0.json"), to_json(numbered_events(1, 2)));
    EXPECT_FALSE(fs::exists(dir_ / "cache-3fa2c1d0.json"));
    EXPECT_EQ(read_file(dir_ / "revoked.json"),
              R"({"accounts":[{"id":"3fa2c1d0","employee":"Иванов","utc_offset":18000,)"
              R"("declined":[]}],"current":null})");

    // The next start finds it the same way, with nothing left to change.
    const Loaded again = load();
    ASSERT_EQ(again.kept.size(), 1u);
    EXPECT_EQ(again.kept[0].queue, numbered_events(1, 2));
}

// Every way a queue can be left without its binding ends with the queue kept or, where an account
// already holds its events, nowhere twice.
TEST_F(StartupTest, KeptQueuesAreFoundWhereverTheyWereLeft) {
    write_file(dir_ / "accounts.json",
               R"({"accounts":[{"id":"0badf00d","employee":"Петров"},)"
               R"({"id":"1a2b3c4d","employee":"Сидоров"}],"current":null})");
    ASSERT_TRUE(tokens_.set("0badf00d", "dt_petrov").has_value());
    ASSERT_TRUE(tokens_.set("1a2b3c4d", "dt_sidorov").has_value());
    // Petrov's binding was being ended when the program stopped: it still has its token, so it
    // stands, and its queue is its own.
    write_file(dir_ / "queue-0badf00d.json", to_json(numbered_events(1, 1)));
    // Sidorov said yes to a kept queue and the program stopped before the kept one was gone.
    write_file(dir_ / "queue-1a2b3c4d.json", to_json(numbered_events(10, 3)));
    write_file(dir_ / "queue-2b3c4d5e.json", to_json(numbered_events(10, 2)));
    // Listed, with a decline by an account no longer here and one by Petrov.
    write_file(dir_ / "queue-3c4d5e6f.json", to_json(numbered_events(20, 1)));
    // Listed, but its file is gone.
    // Named by no list, as an earlier version left a queue whose token was gone: its cached
    // state tells whose it is.
    write_file(dir_ / "queue-4d5e6f70.json", to_json(numbered_events(30, 1)));
    write_file(dir_ / "cache-4d5e6f70.json", to_json(state_of("Иванова")));
    write_file(dir_ / "revoked.json",
               R"({"accounts":[{"id":"0badf00d","employee":"Петров"},)"
               R"({"id":"2b3c4d5e","employee":"Сидоров"},)"
               R"({"id":"3c4d5e6f","employee":"Смирнова","declined":["7f000000","0badf00d"]},)"
               R"({"id":"5e6f7081","employee":"Кузнецов"}],"current":null})");

    const Loaded loaded = load();
    ASSERT_EQ(loaded.accounts.size(), 2u);
    EXPECT_EQ(loaded.accounts[0].queue, numbered_events(1, 1));
    EXPECT_EQ(loaded.accounts[1].queue, numbered_events(10, 3));
    ASSERT_EQ(loaded.kept.size(), 2u);
    EXPECT_EQ(loaded.kept[0].id, "3c4d5e6f");
    EXPECT_EQ(loaded.kept[0].employee, "Смирнова");
    EXPECT_EQ(loaded.kept[0].declined, std::vector<std::string>{"0badf00d"});
    EXPECT_EQ(loaded.kept[0].queue, numbered_events(20, 1));
    EXPECT_EQ(loaded.kept[1].id, "4d5e6f70");
    EXPECT_EQ(loaded.kept[1].employee, "Иванова");
    EXPECT_EQ(loaded.kept[1].utc_offset, 10800);
    EXPECT_EQ(loaded.kept[1].queue, numbered_events(30, 1));
    EXPECT_FALSE(fs::exists(dir_ / "queue-2b3c4d5e.json"));
    EXPECT_FALSE(fs::exists(dir_ / "cache-4d5e6f70.json"));
    EXPECT_EQ(read_file(dir_ / "revoked.json"),
              R"({"accounts":[{"id":"3c4d5e6f","employee":"Смирнова","utc_offset":null,)"
              R"("declined":["0badf00d"]},{"id":"4d5e6f70","employee":"Иванова",)"
              R"("utc_offset":10800,"declined":[]}],"current":null})");
}

// An unreadable list is set aside like any other file; the queue files it named are found again
// as files no list names, and an id that could name a file elsewhere is never taken.
TEST_F(StartupTest, AnUnreadableKeptListIsSetAsideAndItsQueuesAreFoundAgain) {
    write_file(dir_ / "queue-3fa2c1d0.json", to_json(numbered_events(1, 1)));
    write_file(dir_ / "revoked.json", R"({"accounts":[{"id":"3fa2c1d0"}]})");
    Loaded loaded = load();
    EXPECT_TRUE(fs::exists(dir_ / "revoked.corrupt"));
    ASSERT_EQ(loaded.kept.size(), 1u);
    EXPECT_EQ(loaded.kept[0].id, "3fa2c1d0");
    EXPECT_EQ(loaded.kept[0].employee, "");

    write_file(dir_ / "revoked.json",
               R"({"accounts":[{"id":"../../x","employee":"Иванова"}],"current":null})");
    loaded = load();
    ASSERT_EQ(loaded.kept.size(), 1u);
    EXPECT_EQ(loaded.kept[0].id, "3fa2c1d0");
}

TEST_F(StartupTest, IndexWithAMissingSelectionReadsAsNone) {
    write_file(dir_ / "accounts.json", R"({"accounts":[{"id":"3fa2c1d0","employee":"Иванов"}]})");
    ASSERT_TRUE(tokens_.set("3fa2c1d0", "dt_first").has_value());
    const Loaded loaded = load();
    EXPECT_EQ(loaded.accounts.size(), 1u);
    EXPECT_FALSE(loaded.current.has_value());
}

struct StoreFailureCase {
    const char* name;
    const char* index;  // nullptr: no accounts.json, so the older layout is looked for
};

class CredentialStoreFailure : public StartupTest,
                               public ::testing::WithParamInterface<StoreFailureCase> {};

TEST_P(CredentialStoreFailure, StopsStartUpWithTheStoreText) {
    if (GetParam().index != nullptr) {
        write_file(dir_ / "accounts.json", GetParam().index);
    }
    tokens_.fail_get = testing::error_of(ErrorKind::TokenReadFailed, "no answer");
    auto loaded = store::load_at_startup(dir_.path(), tokens_);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), *tokens_.fail_get);
    // Start-up stops before the index is rewritten.
    if (GetParam().index != nullptr) {
        EXPECT_EQ(read_file(dir_ / "accounts.json"), GetParam().index);
    } else {
        EXPECT_FALSE(fs::exists(dir_ / "accounts.json"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, CredentialStoreFailure,
    ::testing::Values(StoreFailureCase{"index",
                                       R"({"accounts":[{"id":"3fa2c1d0","employee":"Иванов"}],)"
                                       R"("current":null})"},
                      StoreFailureCase{"older_layout", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

class ForeignIndexEntry : public StartupTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ForeignIndexEntry, IsLeftOutWithNothingReadOrWrittenUnderItsName) {
    const std::string id = GetParam();
    const fs::path data = dir_ / "data";
    fs::create_directories(data / "queue-");
    fs::create_directories(data / "cache-");
    // What a file name made from the id would reach if the id were taken as it stands.
    write_file(dir_ / "outside.json", to_json(numbered_events(1, 1)));
    write_file(dir_ / "outside.tmp", "stray");
    write_file(data / "accounts.json",
               R"({"accounts":[{"id":")" + id + R"(","employee":"Чужой"},)" +
                   R"({"id":"3fa2c1d0","employee":"Иванов"}],"current":null})");
    ASSERT_TRUE(tokens_.set(id, "dt_foreign").has_value());
    ASSERT_TRUE(tokens_.set("3fa2c1d0", "dt_first").has_value());

    auto loaded = store::load_at_startup(data, tokens_);
    ASSERT_TRUE(loaded.has_value());
    ASSERT_EQ(loaded->accounts.size(), 1u);
    EXPECT_EQ(loaded->accounts[0].id, "3fa2c1d0");
    EXPECT_EQ(read_file(data / "accounts.json"),
              R"({"accounts":[{"id":"3fa2c1d0","employee":"Иванов"}],"current":null})");
    EXPECT_EQ(read_file(dir_ / "outside.json"), to_json(numbered_events(1, 1)));
    EXPECT_EQ(read_file(dir_ / "outside.tmp"), "stray");
    EXPECT_FALSE(fs::exists(dir_ / "outside.corrupt"));
}

INSTANTIATE_TEST_SUITE_P(Ids, ForeignIndexEntry,
                         ::testing::Values("/../../outside", "../outside", "3FA2C1D0", "",
                                           "3fa2c1d", "main2", "3fa2c1d0/x"));

TEST_F(StartupTest, RepeatedIdIsLoadedOnce) {
    write_file(dir_ / "accounts.json",
               R"({"accounts":[{"id":"3fa2c1d0","employee":"Иванов"},)"
               R"({"id":"3fa2c1d0","employee":"Двойник"}],"current":null})");
    ASSERT_TRUE(tokens_.set("3fa2c1d0", "dt_first").has_value());
    const Loaded loaded = load();
    ASSERT_EQ(loaded.accounts.size(), 1u);
    EXPECT_EQ(loaded.accounts[0].employee, "Иванов");
}

// accounts.json that cannot serve: the older layout is looked for in every case.
struct IndexCase {
    const char* name;
    std::function<void(const fs::path& file)> arrange;
    std::function<void(const fs::path& corrupt)> expect_corrupt;  // empty: nothing set aside
};

class UnusableIndex : public StartupTest, public ::testing::WithParamInterface<IndexCase> {};

TEST_P(UnusableIndex, FallsBackToTheOlderLayout) {
    GetParam().arrange(dir_ / "accounts.json");
    write_file(dir_ / "queue.json", to_json(numbered_events(1, 1)));
    ASSERT_TRUE(tokens_.set("main", "dt_legacy").has_value());

    const Loaded loaded = load();
    ASSERT_EQ(loaded.accounts.size(), 1u);
    EXPECT_EQ(loaded.accounts[0].id, "main");
    EXPECT_TRUE(loaded.accounts[0].token == "dt_legacy");
    EXPECT_EQ(loaded.accounts[0].queue, numbered_events(1, 1));
    EXPECT_FALSE(loaded.current.has_value());
    EXPECT_EQ(read_file(dir_ / "accounts.json"), kMainOnlyIndex);
    if (GetParam().expect_corrupt) {
        GetParam().expect_corrupt(dir_ / "accounts.corrupt");
    } else {
        EXPECT_FALSE(fs::exists(dir_ / "accounts.corrupt"));
    }
}

auto set_aside_with(std::string content) {
    return [content](const fs::path& corrupt) { EXPECT_EQ(read_file(corrupt), content); };
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableIndex,
    ::testing::Values(
        IndexCase{"missing", [](const fs::path&) {}, {}},
        IndexCase{"not_json", [](const fs::path& f) { write_file(f, "{\"accounts\":[{"); },
                  set_aside_with("{\"accounts\":[{")},
        IndexCase{"not_json_over_an_earlier_set_aside",
                  [](const fs::path& f) {
                      write_file(f.parent_path() / "accounts.corrupt", "an earlier set-aside");
                      write_file(f, "{\"accounts\":[{");
                  },
                  set_aside_with("{\"accounts\":[{")},
        IndexCase{"empty_file", [](const fs::path& f) { write_file(f, ""); }, set_aside_with("")},
        IndexCase{"without_accounts",
                  [](const fs::path& f) { write_file(f, R"({"current":null})"); },
                  set_aside_with(R"({"current":null})")},
        IndexCase{"an_array", [](const fs::path& f) { write_file(f, "[]"); }, set_aside_with("[]")},
        IndexCase{"entry_without_employee",
                  [](const fs::path& f) { write_file(f, R"({"accounts":[{"id":"main"}]})"); },
                  set_aside_with(R"({"accounts":[{"id":"main"}]})")},
        IndexCase{"a_directory",
                  [](const fs::path& f) { make_unreadable(f, Unreadable::directory); },
                  [](const fs::path& c) { expect_set_aside(c, Unreadable::directory); }},
        IndexCase{"input_output_error",
                  [](const fs::path& f) { make_unreadable(f, Unreadable::io_error); },
                  [](const fs::path& c) { expect_set_aside(c, Unreadable::io_error); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The older single-account layout: which of the four files exist before, and what follows.
struct LegacyCase {
    const char* name;
    bool old_queue, new_queue, old_cache, new_cache;
};

class LegacyCarryOver : public StartupTest, public ::testing::WithParamInterface<LegacyCase> {};

TEST_P(LegacyCarryOver, RenamesOnlyWhenTheNewNameIsFree) {
    const LegacyCase& c = GetParam();
    const std::string old_queue = to_json(numbered_events(1, 1));
    const std::string new_queue = to_json(numbered_events(10, 2));
    const std::string old_cache = to_json(state_of("Старый кэш"));
    const std::string new_cache = to_json(state_of("Новый кэш"));
    const auto put_if = [&](bool present, const char* name, const std::string& content) {
        if (present) {
            write_file(dir_ / name, content);
        }
    };
    put_if(c.old_queue, "queue.json", old_queue);
    put_if(c.new_queue, "queue-main.json", new_queue);
    put_if(c.old_cache, "cache.json", old_cache);
    put_if(c.new_cache, "cache-main.json", new_cache);
    ASSERT_TRUE(tokens_.set("main", "dt_legacy").has_value());

    const Loaded loaded = load();
    ASSERT_EQ(loaded.accounts.size(), 1u);
    const Account& main = loaded.accounts[0];
    EXPECT_EQ(main.id, "main");
    EXPECT_EQ(main.employee, "");

    const bool queue_moves = c.old_queue && !c.new_queue;
    EXPECT_EQ(fs::exists(dir_ / "queue.json"), c.old_queue && !queue_moves);
    if (c.new_queue) {
        EXPECT_EQ(main.queue, numbered_events(10, 2));
        EXPECT_EQ(read_file(dir_ / "queue-main.json"), new_queue);
    } else if (c.old_queue) {
        EXPECT_EQ(main.queue, numbered_events(1, 1));
        EXPECT_EQ(read_file(dir_ / "queue-main.json"), old_queue);
    } else {
        EXPECT_TRUE(main.queue.empty());
    }
    if (c.old_queue && c.new_queue) {
        EXPECT_EQ(read_file(dir_ / "queue.json"), old_queue);
    }

    const bool cache_moves = c.old_cache && !c.new_cache;
    EXPECT_EQ(fs::exists(dir_ / "cache.json"), c.old_cache && !cache_moves);
    if (c.new_cache) {
        EXPECT_EQ(main.state, state_of("Новый кэш"));
    } else if (c.old_cache) {
        EXPECT_EQ(main.state, state_of("Старый кэш"));
    } else {
        EXPECT_FALSE(main.state.has_value());
    }
    if (c.old_cache && c.new_cache) {
        EXPECT_EQ(read_file(dir_ / "cache.json"), old_cache);
    }

    // With no name of its own, the account is listed under the cached employee's name.
    const std::string listed = main.state ? main.state->employee : "";
    EXPECT_EQ(read_file(dir_ / "accounts.json"),
              R"({"accounts":[{"id":"main","employee":")" + listed + R"("}],"current":null})");
}

INSTANTIATE_TEST_SUITE_P(
    Files, LegacyCarryOver,
    ::testing::Values(LegacyCase{"both_old_files", true, false, true, false},
                      LegacyCase{"only_the_old_queue", true, false, false, false},
                      LegacyCase{"only_the_old_cache", false, false, true, false},
                      LegacyCase{"no_files_at_all", false, false, false, false},
                      LegacyCase{"new_queue_already_there", true, true, true, false},
                      LegacyCase{"new_cache_already_there", true, false, true, true},
                      LegacyCase{"both_new_files_already_there", true, true, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartupTest, OlderLayoutWithoutTokenMeansNoAccountsAndLeavesItsFiles) {
    write_file(dir_ / "queue.json", to_json(numbered_events(1, 1)));
    write_file(dir_ / "cache.json", to_json(state_of("Иванов")));
    const Loaded loaded = load();
    EXPECT_TRUE(loaded.accounts.empty());
    EXPECT_TRUE(fs::exists(dir_ / "queue.json"));
    EXPECT_TRUE(fs::exists(dir_ / "cache.json"));
    EXPECT_FALSE(fs::exists(dir_ / "queue-main.json"));
    EXPECT_EQ(read_file(dir_ / "accounts.json"), kEmptyIndex);
}

TEST_F(StartupTest, IndexWriteFailureIsIgnored) {
    fs::create_directory(dir_ / "accounts.tmp");
    ASSERT_TRUE(tokens_.set("main", "dt_legacy").has_value());
    const Loaded loaded = load();
    EXPECT_EQ(loaded.accounts.size(), 1u);
    EXPECT_FALSE(fs::exists(dir_ / "accounts.json"));
}

// The two files of one account, each in every state it can be found in.
struct AccountFileCase {
    const char* name;
    const char* file;  // "queue" or "cache"
    std::function<void(const fs::path& file)> arrange;
    enum { taken, absent, set_aside } outcome;
    std::optional<Unreadable> unreadable = std::nullopt;
};

class AccountFile : public ::testing::TestWithParam<AccountFileCase> {};

TEST_P(AccountFile, IsTakenOrTreatedAsAbsent) {
    const AccountFileCase& c = GetParam();
    TempDir dir;
    const fs::path file = dir / (std::string(c.file) + "-3fa2c1d0.json");
    const fs::path corrupt = dir / (std::string(c.file) + "-3fa2c1d0.corrupt");
    c.arrange(file);
    const std::string before = fs::is_regular_file(file) ? read_file(file) : "";

    const Account account = store::load_account(dir.path(), "3fa2c1d0", "dt_token", "Иванов");
    const bool is_queue = std::string(c.file) == "queue";
    switch (c.outcome) {
        case AccountFileCase::taken:
            if (is_queue) {
                EXPECT_FALSE(account.queue.empty());
            } else {
                EXPECT_TRUE(account.state.has_value());
            }
            EXPECT_FALSE(fs::exists(fs::symlink_status(corrupt)));
            break;
        case AccountFileCase::absent:
            EXPECT_TRUE(account.queue.empty());
            EXPECT_FALSE(account.state.has_value());
            EXPECT_FALSE(fs::exists(fs::symlink_status(corrupt)));
            break;
        case AccountFileCase::set_aside:
            EXPECT_TRUE(account.queue.empty());
            EXPECT_FALSE(account.state.has_value());
            EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
            if (c.unreadable) {
                expect_set_aside(corrupt, *c.unreadable);
            } else {
                EXPECT_EQ(read_file(corrupt), before);
            }
            break;
    }
}

void put(const fs::path& file, const std::string& content) {
    write_file(file, content);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AccountFile,
    ::testing::Values(
        AccountFileCase{"queue_missing", "queue", [](const fs::path&) {}, AccountFileCase::absent},
        AccountFileCase{"queue_empty_array", "queue", [](const fs::path& f) { put(f, "[]"); },
                        AccountFileCase::absent},
        AccountFileCase{
            "queue_with_white_space", "queue",
            [](const fs::path& f) { put(f, " \n" + to_json(numbered_events(1, 2)) + "\t\n"); },
            AccountFileCase::taken},
        AccountFileCase{"queue_an_object", "queue", [](const fs::path& f) { put(f, "{}"); },
                        AccountFileCase::set_aside},
        AccountFileCase{"queue_trailing_text", "queue",
                        [](const fs::path& f) { put(f, to_json(numbered_events(1, 1)) + "x"); },
                        AccountFileCase::set_aside},
        AccountFileCase{"queue_one_bad_event", "queue",
                        [](const fs::path& f) {
                            put(f, R"([{"id":"a","type":"start","at":1},{"id":"b","type":"end"}])");
                        },
                        AccountFileCase::set_aside},
        AccountFileCase{"queue_empty_file", "queue", [](const fs::path& f) { put(f, ""); },
                        AccountFileCase::set_aside},
        AccountFileCase{"queue_a_directory", "queue",
                        [](const fs::path& f) { make_unreadable(f, Unreadable::directory); },
                        AccountFileCase::set_aside, Unreadable::directory},
        AccountFileCase{"queue_input_output_error", "queue",
                        [](const fs::path& f) { make_unreadable(f, Unreadable::io_error); },
                        AccountFileCase::set_aside, Unreadable::io_error},
        AccountFileCase{"cache_missing", "cache", [](const fs::path&) {}, AccountFileCase::absent},
        AccountFileCase{"cache_a_state", "cache",
                        [](const fs::path& f) { put(f, to_json(state_of("Иванов"))); },
                        AccountFileCase::taken},
        AccountFileCase{"cache_without_date", "cache",
                        [](const fs::path& f) { put(f, R"({"server_time":1})"); },
                        AccountFileCase::set_aside},
        AccountFileCase{"cache_an_array", "cache", [](const fs::path& f) { put(f, "[]"); },
                        AccountFileCase::set_aside},
        AccountFileCase{"cache_a_directory", "cache",
                        [](const fs::path& f) { make_unreadable(f, Unreadable::directory); },
                        AccountFileCase::set_aside, Unreadable::directory},
        AccountFileCase{"cache_input_output_error", "cache",
                        [](const fs::path& f) { make_unreadable(f, Unreadable::io_error); },
                        AccountFileCase::set_aside, Unreadable::io_error}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AccountFile, SetAsideReplacesAnEarlierOneAndSurvivesTheNextWrite) {
    TempDir dir;
    write_file(dir / "queue-3fa2c1d0.corrupt", "older");
    write_file(dir / "queue-3fa2c1d0.json", "{\"not\":\"a queue\"}");
    Engine engine;
    engine.accounts.push_back(store::load_account(dir.path(), "3fa2c1d0", "dt_token", "Иванов"));
    EXPECT_EQ(read_file(dir / "queue-3fa2c1d0.corrupt"), "{\"not\":\"a queue\"}");

    ASSERT_TRUE(
        store::append_event(engine, "3fa2c1d0", numbered_events(1, 1)[0], false).has_value());
    EXPECT_EQ(read_file(dir / "queue-3fa2c1d0.corrupt"), "{\"not\":\"a queue\"}");
    EXPECT_EQ(read_file(dir / "queue-3fa2c1d0.json"), to_json(numbered_events(1, 1)));
}

TEST(AccountFile, UnreadableQueueIsNotOverwrittenByTheNextAppend) {
    TempDir dir;
    make_unreadable(dir / "queue-3fa2c1d0.json", Unreadable::io_error);
    Engine engine;
    engine.accounts.push_back(store::load_account(dir.path(), "3fa2c1d0", "dt_token", "Иванов"));
    ASSERT_TRUE(
        store::append_event(engine, "3fa2c1d0", numbered_events(1, 1)[0], false).has_value());
    expect_set_aside(dir / "queue-3fa2c1d0.corrupt", Unreadable::io_error);
    EXPECT_EQ(read_file(dir / "queue-3fa2c1d0.json"), to_json(numbered_events(1, 1)));
}

}  // namespace
}  // namespace tarvel
