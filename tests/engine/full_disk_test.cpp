// A full or read-only data folder, as the person meets it: the folder is a small tmpfs of its
// own, filled to the last block or remounted read-only. An event that cannot be written is in no
// queue and the answer says so; a binding whose index cannot be written leaves no token and no
// index entry. The mounts live in a mount namespace of this test process, so nothing outside it
// ever sees them; without the right to make one (not root) the tests skip.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "api/api_client.h"
#include "base/text.h"
#include "engine/accounts.h"
#include "engine/actions.h"
#include "engine/app_state.h"
#include "engine/sync.h"
#include "errors.h"
#include "https_test_server.h"
#include "locked_engine.h"
#include "memory_token_store.h"
#include "records/records.h"
#include "temp_dir.h"

namespace tarvel {
namespace {

using testing::LockedEngine;
using testing::TestAnswer;

// Made before any test, and so before any thread: unshare refuses a process that has several.
class PrivateMounts : public ::testing::Environment {
public:
    void SetUp() override {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            problem = std::string("no mount namespace of its own: ") + std::strerror(errno);
        }
    }
    static inline std::string problem;
};
const auto* const kPrivateMounts = ::testing::AddGlobalTestEnvironment(new PrivateMounts);

// Remembers every id a token was stored under, so that a test can tell none is left.
class RecordingTokenStore : public testing::MemoryTokenStore {
public:
    Result<void, Error> set(std::string_view id, std::string_view token) override {
        ids.emplace_back(id);
        return MemoryTokenStore::set(id, token);
    }
    bool holds_any() {
        return std::any_of(ids.begin(), ids.end(),
                           [this](const std::string& id) { return entry(id).has_value(); });
    }
    std::vector<std::string> ids;
};

const std::string kState = R"({"server_time":1,"date":"2025-05-05","utc_offset":10800})";
constexpr std::int64_t kNow = 1746428400;  // 2025-05-05 10:00 at UTC+3

class FullDisk : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PrivateMounts::problem.empty()) {
            GTEST_SKIP() << PrivateMounts::problem;
        }
        data = dir / "data";
        std::filesystem::create_directory(data);
        ASSERT_EQ(::mount("tarvel-test", data.c_str(), "tmpfs", 0, "size=64k,mode=0700"), 0)
            << std::strerror(errno);
        mounted = true;
        auto client =
            ApiClient::create({server.origin(), testing::trusted_ca_file().string(), "0.1.5"});
        ASSERT_TRUE(client) << client.error();
        api = std::move(*client);
        app = std::make_unique<AppState>(*api, tokens, data, server.origin(), store::Loaded{});
        server.answer("GET", "/api/v1/state", TestAnswer(200, kState));
        server.answer("POST", "/api/v1/events", TestAnswer(200, kState));
    }
    void TearDown() override {
        app.reset();
        if (mounted) {
            ::umount2(data.c_str(), MNT_DETACH);
        }
    }

    void add_account() {
        ASSERT_TRUE(tokens.set("aaaaaaaa", "token-a"));
        LockedEngine(*app)->accounts.push_back(
            store::load_account(data, "aaaaaaaa", "token-a", "Иванова"));
        store::save_index(data, *LockedEngine(*app));
    }

public:
    // Takes every block that is left, so that the next file written gets none.
    void fill() {
        const int fd = ::open((data / "filler").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        const int error = errno;
        ::close(fd);
        ASSERT_EQ(error, ENOSPC);
    }
    void remount_read_only() {
        ASSERT_EQ(::mount(nullptr, data.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
            << std::strerror(errno);
    }

protected:
    std::size_t posted() const {
        std::size_t count = 0;
        for (const auto& request : server.requests()) {
            count += request.path == "/api/v1/events" ? 1 : 0;
        }
        return count;
    }

    testing::TempDir dir;
    std::filesystem::path data;
    bool mounted = false;
    testing::HttpsTestServer server;
    RecordingTokenStore tokens;
    std::unique_ptr<ApiClient> api;
    std::unique_ptr<AppState> app;
};

struct Breakage {
    const char* name;
    void (FullDisk::*apply)();
    int error;
};

// The system's description as the program passes it on, in whatever language the locale has.
std::string system_text(int error) {
    return text::from_locale_charset(std::generic_category().message(error));
}

class UnwritableDataFolder : public FullDisk, public ::testing::WithParamInterface<Breakage> {};

TEST_P(UnwritableDataFolder, AnEventNotWrittenIsInNoQueueAndTheAnswerSaysSo) {
    add_account();
    const std::string index_before = testing::read_file(data / "accounts.json");
    (this->*GetParam().apply)();

    auto started = start_day(*app, std::nullopt, kNow);

    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(),
              testing::error_of(ErrorKind::EventNotSaved, system_text(GetParam().error)));
    {
        LockedEngine engine(*app);
        EXPECT_TRUE(engine->accounts.at(0).queue.empty());
    }
    EXPECT_FALSE(std::filesystem::exists(data / "queue-aaaaaaaa.json"));
    EXPECT_EQ(testing::read_file(data / "accounts.json"), index_before);
    // The network is there all along: nothing reaches the server behind the person's back.
    sync_cycle(*app);
    View view = get_view(*app, kNow);
    EXPECT_EQ(view.queued, 0);
    EXPECT_FALSE(view.today);
    EXPECT_EQ(posted(), 0u);
}

TEST_P(UnwritableDataFolder, ABindingWhoseIndexCannotBeWrittenLeavesNothingBehind) {
    server.answer("POST", "/api/v1/bind", TestAnswer(200, to_json(BindResp{"t-new", "Петров"})));
    (this->*GetParam().apply)();

    auto bound = bind(*app, "1234-5678", kNow);

    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error(),
              testing::error_of(ErrorKind::BindingNotSaved, system_text(GetParam().error)));
    EXPECT_EQ(tokens.ids.size(), 1u);
    EXPECT_FALSE(tokens.holds_any());
    EXPECT_TRUE(LockedEngine(*app)->accounts.empty());
    EXPECT_FALSE(std::filesystem::exists(data / "accounts.json"));
    EXPECT_FALSE(get_view(*app, kNow).bound);
}

TEST_P(UnwritableDataFolder, ARebindingThatCannotBeSavedKeepsTheBindingBefore) {
    add_account();
    const std::string index_before = testing::read_file(data / "accounts.json");
    server.answer("POST", "/api/v1/bind", TestAnswer(200, to_json(BindResp{"t-new", "Иванова"})));
    (this->*GetParam().apply)();

    ASSERT_FALSE(bind(*app, "1234-5678", kNow));

    EXPECT_EQ(tokens.entry("aaaaaaaa"), "token-a");
    EXPECT_EQ(testing::read_file(data / "accounts.json"), index_before);
    LockedEngine engine(*app);
    ASSERT_EQ(engine->accounts.size(), 1u);
    EXPECT_EQ(engine->accounts[0].token, "token-a");
}

INSTANTIATE_TEST_SUITE_P(DataFolder, UnwritableDataFolder,
                         ::testing::Values(Breakage{"full", &FullDisk::fill, ENOSPC},
                                           Breakage{"read_only", &FullDisk::remount_read_only,
                                                    EROFS}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvel
