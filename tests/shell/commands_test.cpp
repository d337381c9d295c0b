#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "errors.h"
#include "records/records.h"
#include "scoped_locale.h"
#include "shell/commands.h"
#include "shell/runner.h"
#include "sync_fixture.h"

namespace tarvel {
namespace {

using testing::EngineFixture;
using testing::error_of;
using testing::LockedEngine;
using testing::state_json;
using testing::TestAnswer;

class Commands : public EngineFixture {};

TEST_F(Commands, UnknownCommandIsRefused) {
    auto answer = run_command(*app, "format_disk", "{}");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), error_of(ErrorKind::UnknownCommand));
}

struct ArgumentCase {
    const char* command;
    const char* args;
    ErrorKind kind;
    const char* key;  // the key the error names
};

TEST_F(Commands, ArgumentErrorsNameTheKeyBeforeTheEngineIsTouched) {
    add_account("aaaaaaaa", "Иванова");
    using enum ErrorKind;
    const ArgumentCase cases[] = {
        {"bind", R"({"code":12345678})", ArgumentNotText, "code"},
        {"bind", R"({})", ArgumentMissing, "code"},
        {"send_reason", R"({"reason":"Пробки"})", ArgumentMissing, "date"},
        {"send_reason", R"({"date":"2025-05-05"})", ArgumentMissing, "reason"},
        {"send_reason", R"({"date":5,"reason":"Пробки"})", ArgumentNotText, "date"},
        {"start_day", R"({"account":5})", ArgumentNotTextOrNull, "account"},
        {"start_day_late", R"({"account":null})", ArgumentMissing, "reason"},
        {"end_day", R"({"account":["aaaaaaaa"]})", ArgumentNotTextOrNull, "account"},
        {"switch_account", R"({"id":null})", ArgumentNotText, "id"},
        {"late_preview", R"({"account":true})", ArgumentNotTextOrNull, "account"},
    };
    for (const ArgumentCase& c : cases) {
        auto answer = run_command(*app, c.command, c.args);
        ASSERT_FALSE(answer) << c.command << " " << c.args;
        EXPECT_EQ(answer.error(), error_of(c.kind, c.key)) << c.command << " " << c.args;
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(LockedEngine(*app)->accounts[0].queue.empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "accounts.json"));
}

TEST_F(Commands, ArgumentsMustBeAnObject) {
    for (const char* args : {"[]", "5", "{", "\"x\""}) {
        EXPECT_EQ(run_command(*app, "get_view", args).error(),
                  error_of(ErrorKind::ArgumentsNotObject))
            << args;
    }
    EXPECT_TRUE(run_command(*app, "get_view", ""));
    EXPECT_TRUE(run_command(*app, "get_view", "null"));
}

TEST_F(Commands, AccountNullAndAbsentBothMeanTheSelectedEmployee) {
    add_account("aaaaaaaa", "Иванова");
    go_offline();
    auto absent = run_command(*app, "start_day", R"({"unknown_key":1})");
    ASSERT_TRUE(absent) << absent.error();
    EXPECT_EQ(run_command(*app, "start_day", R"({"account":null})").error(),
              error_of(ErrorKind::DayAlreadyStarted));
    EXPECT_EQ(LockedEngine(*app)->accounts[0].queue.size(), 1u);
}

TEST_F(Commands, LatePreviewAnswersAPlainInteger) {
    EXPECT_EQ(run_command(*app, "late_preview", "{}").error(), error_of(ErrorKind::NotBound));
    add_account("aaaaaaaa", "Иванова");
    EXPECT_EQ(*run_command(*app, "late_preview", R"({"account":"aaaaaaaa"})"), "0");
}

TEST_F(Commands, ViewsCarryAPendingNoticeOnce) {
    add_account("aaaaaaaa", "Иванова");
    LockedEngine(*app)->notices = {"День уже начат"};
    auto first = nlohmann::json::parse(*run_command(*app, "get_view", "{}"));
    auto second = nlohmann::json::parse(*run_command(*app, "get_view", "{}"));
    EXPECT_EQ(first["notice"], "День уже начат");
    EXPECT_EQ(first["notices"], nlohmann::json::array({"День уже начат"}));
    EXPECT_TRUE(second["notice"].is_null());
    EXPECT_EQ(second["notices"], nlohmann::json::array());
    EXPECT_LT(first["sequence"], second["sequence"]);
    first["notice"] = nullptr;
    first["notices"] = nlohmann::json::array();
    first["sequence"] = second["sequence"];
    EXPECT_EQ(first, second);
}

// The bridge hands over the argument value it read from the page's message; it is decoded as the
// text would be, and not written out and read again.
TEST_F(Commands, ArgumentsReadByTheBridgeAreDecodedAsTheTextWouldBe) {
    add_account("aaaaaaaa", "Иванова");
    using nlohmann::json;
    EXPECT_TRUE(run_command_with(*app, "get_view", json()));
    EXPECT_TRUE(run_command_with(*app, "get_view", json::object()));
    EXPECT_EQ(run_command_with(*app, "get_view", json::array()).error(),
              error_of(ErrorKind::ArgumentsNotObject));
    EXPECT_EQ(run_command_with(*app, "late_preview", json{{"account", "aaaaaaaa"}}).value(), "0");
    const auto wrong = run_command_with(*app, "bind", json{{"code", 12345678}});
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), run_command(*app, "bind", R"({"code":12345678})").error());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Commands, SyncNowAnswersWithTheViewEvenWhenOffline) {
    add_account("aaaaaaaa", "Иванова");
    go_offline();
    auto view = run_command(*app, "sync_now", "{}");
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(nlohmann::json::parse(*view)["online"], false);
}

// The page's report about itself is a row of the table like any other: answered before the call
// returns, on the caller's thread and in the page's order, without touching the engine. Any other
// shape leaves the shell's idea of the page unchanged.
TEST_F(Commands, PageStateIsToldToThePageHostOnTheCallersThread) {
    using nlohmann::json;
    Runner runner(1);
    std::vector<bool> told;
    const std::thread::id caller = std::this_thread::get_id();
    const PageStateHandler page_state = [&](bool keeps) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        told.push_back(keeps);
    };
    std::vector<std::string> answers;
    const auto record = [&](const Result<std::string, Error>& answer) {
        answers.push_back(answer ? *answer : "error");
    };
    for (const char* args : {R"({"keeps":true})", R"({"keeps":false})", R"({"keeps":1})", "{}",
                             "null", R"({"keeps":false,"more":1})"}) {
        start_command(*app, runner, "page_state", json::parse(args), record, page_state);
    }
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
    EXPECT_EQ(answers,
              (std::vector<std::string>{"null", "null", "error", "error", "error", "error"}));
    EXPECT_EQ(run_command_with(*app, "page_state", json{{"keeps", 5}}, page_state).error(),
              error_of(ErrorKind::BadCall));
    EXPECT_TRUE(run_command_with(*app, "page_state", json{{"keeps", true}}));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Commands, BindPassesTheDashedCodeOn) {
    server.answer("POST", "/api/v1/bind", TestAnswer(200, to_json(BindResp{"t", "Иванова"})));
    server.answer("GET", "/api/v1/state", TestAnswer(200, state_json("2025-05-05")));
    auto view = run_command(*app, "bind", R"({"code":"1234-5678"})");
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(nlohmann::json::parse(requests_to("/api/v1/bind").at(0).body)["code"], "1234-5678");
    EXPECT_EQ(nlohmann::json::parse(*view)["bound"], true);
}

// In a locale whose character set is not UTF-8 the system's own message about a failed write is
// not UTF-8 either; the page must get it as readable text all the same.
TEST_F(Commands, SystemMessageOfAKoi8LocaleReachesThePageAsUtf8) {
    Account& account = add_account("aaaaaaaa", "Иванова");
    // The queue's temporary file cannot be created where a directory stands.
    std::filesystem::create_directory(
        std::filesystem::path(account.queue_path).replace_extension(".tmp"));
    testing::ScopedLocale koi8("ru_RU", "KOI8-R");
    ASSERT_TRUE(koi8.active()) << koi8.problem();

    auto answer = run_command(*app, "start_day", "{}");

    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), error_of(ErrorKind::EventNotSaved, "Это каталог"));
}

// A token store that throws where a real one would answer, standing for any exception a
// library might raise inside a command.
class ThrowingTokenStore : public TokenStore {
public:
    Result<std::optional<std::string>, Error> get(std::string_view) override {
        throw std::runtime_error("get");
    }
    Result<void, Error> set(std::string_view, std::string_view) override {
        throw std::runtime_error("set");
    }
    Result<void, Error> remove(std::string_view) override { throw std::runtime_error("remove"); }
};

TEST_F(Commands, AnExceptionInsideACommandBecomesAnErrorAndTheProgramGoesOn) {
    ThrowingTokenStore throwing;
    AppState throwing_app(*api, throwing, dir.path(), server.origin(), store::Loaded{});
    server.answer("POST", "/api/v1/bind", TestAnswer(200, to_json(BindResp{"t", "Иванова"})));

    auto answer = run_command(throwing_app, "bind", R"({"code":"1234-5678"})");

    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), error_of(ErrorKind::CommandFailed));
    auto view = run_command(throwing_app, "get_view", "{}");
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(nlohmann::json::parse(*view)["bound"], false);
}

}  // namespace
}  // namespace tarvel
