// Start-up in process: set_up with a stand-in desktop, tokens in memory and a test server, as the
// program's shell calls it, and the same way out it takes.
#include "shell/setup.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/store.h"
#include "errors.h"
#include "https_test_server.h"
#include "memory_token_store.h"
#include "recorded_events.h"
#include "shell/config.h"
#include "temp_dir.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using testing::error_of;
using testing::TestAnswer;

const std::string kState = R"({"server_time":1,"date":"2025-05-05","utc_offset":10800})";

// Records what set-up asked of the desktop, in order; each answer can be made to fail.
class StandInDesktop : public Desktop {
public:
    explicit StandInDesktop(fs::path dir) : dir_(std::move(dir)) {}

    Result<fs::path, Error> data_dir() override {
        calls.push_back("data_dir");
        if (data_dir_error) {
            return Unexpected{*data_dir_error};
        }
        return dir_;
    }
    Result<void, Error> enable_launch_at_login() override {
        calls.push_back("launch_at_login");
        return {};
    }
    Result<void, Error> create_tray() override {
        calls.push_back("tray");
        if (tray_error) {
            return Unexpected{*tray_error};
        }
        return {};
    }
    void attach_close_handler() override { calls.push_back("close_handler"); }
    void show_main_window() override { calls.push_back("show"); }
    void put_main_window_away() override { calls.push_back("away"); }

    std::vector<std::string> calls;
    std::optional<Error> data_dir_error;
    std::optional<Error> tray_error;

private:
    fs::path dir_;
};

// What a start that succeeds asks of the desktop, ending with how the window is left.
std::vector<std::string> started_calls(const char* window) {
    std::vector<std::string> calls = {"data_dir"};
    // A development build never starts at login.
    if (!config::kDevelopmentBuild) {
        calls.push_back("launch_at_login");
    }
    for (const char* call : {"tray", "close_handler", window}) {
        calls.push_back(call);
    }
    return calls;
}

class StartUp : public ::testing::Test {
protected:
    StartUp() : desktop(dir / "data") {}

    StartupServices services() {
        return {
            .server_origin = server.origin(),
            .ca_file = testing::trusted_ca_file().string(),
            .wait_for_token_store = [this](std::chrono::seconds limit) -> Result<void, Error> {
                waited = limit;
                if (store_error) {
                    return Unexpected{*store_error};
                }
                return {};
            },
            .make_token_store = [this]() -> std::unique_ptr<TokenStore> {
                ++stores_made;
                auto store = std::make_unique<testing::MemoryTokenStore>();
                for (const auto& [id, token] : tokens) {
                    EXPECT_TRUE(store->set(id, token));
                }
                return store;
            },
        };
    }

    Result<std::unique_ptr<Program>, Error> start(std::vector<std::string> args) {
        args.insert(args.begin(), "tarvel-office");
        return set_up(desktop, events, args, services());
    }

    // An employee bound here before: in the index, with the token in the store.
    void bind_before() {
        fs::create_directories(dir / "data");
        Engine engine;
        engine.accounts.push_back(store::load_account(dir / "data", "aaaaaaaa", "", "Иванова"));
        store::save_index(dir / "data", engine);
        tokens.emplace_back("aaaaaaaa", "token-aaaaaaaa");
    }

    testing::TempDir dir;
    testing::HttpsTestServer server;
    StandInDesktop desktop;
    testing::RecordedEvents events;
    std::vector<std::pair<std::string, std::string>> tokens;
    std::optional<Error> store_error;
    std::optional<std::chrono::seconds> waited;
    int stores_made = 0;
};

TEST_F(StartUp, AFirstStartMakesAPrivateFolderShowsTheWindowAndEndsInOrder) {
    auto program = start({});
    ASSERT_TRUE(program) << program.error();

    EXPECT_EQ(desktop.calls, started_calls("show"));
    struct stat folder {};
    ASSERT_EQ(::stat((dir / "data").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(waited, std::chrono::seconds(config::kSecretServiceWait));
    EXPECT_EQ(stores_made, 1);
    EXPECT_TRUE(shut_down(**program));
}

// Started at login with --hidden: the window stays out of sight only for a computer already
// bound, whose first sync then goes to the server with its token and its view to the page.
TEST_F(StartUp, HiddenStaysAwayOnlyWhenBound) {
    auto unbound = start({"--hidden"});
    ASSERT_TRUE(unbound) << unbound.error();
    EXPECT_EQ(desktop.calls.back(), "show");
    EXPECT_TRUE(shut_down(**unbound));
    unbound->reset();

    desktop.calls.clear();
    bind_before();
    server.answer("GET", "/api/v1/state", TestAnswer(200, kState));
    auto bound = start({"--hidden"});
    ASSERT_TRUE(bound) << bound.error();
    EXPECT_EQ(desktop.calls, started_calls("away"));
    auto view = events.wait_for_view([](const nlohmann::json& v) { return v["bound"] == true; });
    ASSERT_TRUE(view);
    EXPECT_EQ((*view)["employee"], "Иванова");
    EXPECT_EQ(server.requests().at(0).path, "/api/v1/state");
    EXPECT_TRUE(shut_down(**bound));
}

TEST_F(StartUp, AWaitForTheCredentialStoreIsTheOneTheCommandLineAsks) {
    auto program = start({"--secret-service-wait=5"});
    ASSERT_TRUE(program) << program.error();
    EXPECT_EQ(waited, std::chrono::seconds(config::kWebDriver ? 5 : config::kSecretServiceWait));
    EXPECT_TRUE(shut_down(**program));
}

// A start that fails says why and goes no further: no store made past a failed wait, no tray and
// no window after a failure before them.
TEST_F(StartUp, AFailureIsItsCauseAndStopsTheStartThere) {
    desktop.data_dir_error = error_of(ErrorKind::NoDataFolder);
    auto no_folder = start({});
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error(), error_of(ErrorKind::NoDataFolder));
    EXPECT_EQ(desktop.calls, std::vector<std::string>{"data_dir"});
    desktop.data_dir_error.reset();

    desktop.calls.clear();
    store_error = error_of(ErrorKind::StoreNotStarted, "5");
    auto no_store = start({});
    ASSERT_FALSE(no_store);
    EXPECT_EQ(no_store.error(), *store_error);
    EXPECT_EQ(desktop.calls, std::vector<std::string>{"data_dir"});
    EXPECT_EQ(stores_made, 0);
    store_error.reset();

    desktop.calls.clear();
    desktop.tray_error = error_of(ErrorKind::NoIcon);
    auto no_tray = start({});
    ASSERT_FALSE(no_tray);
    EXPECT_EQ(no_tray.error(), error_of(ErrorKind::NoIcon));
    EXPECT_EQ(desktop.calls.back(), "tray");
}

// The data folder is held for the program's life: a second start on it starts nothing.
TEST_F(StartUp, ASecondStartOnTheSameFolderStartsNothing) {
    auto first = start({});
    ASSERT_TRUE(first) << first.error();
    desktop.calls.clear();

    auto second = start({});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, ErrorKind::RunningInAnotherSession);
    EXPECT_EQ(desktop.calls, std::vector<std::string>{"data_dir"});
    EXPECT_EQ(stores_made, 1);
    EXPECT_TRUE(shut_down(**first));
}

}  // namespace
}  // namespace tarvel
