#include <optional>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/accounts.h"
#include "engine/sync.h"
#include "errors.h"
#include "records/records.h"
#include "sync_fixture.h"

namespace tarvel {
namespace {

using testing::EngineFixture;
using testing::error_of;
using testing::LockedEngine;
using testing::read_file;
using testing::state_json;
using testing::TestAnswer;

const std::string kBind = "/api/v1/bind";
constexpr std::int64_t kNow = 1746428400;  // 2025-05-05 10:00 at UTC+3

class Binding : public EngineFixture {
protected:
    void answer_bind(const std::string& token, const std::string& employee) {
        server.answer_next("POST", kBind, TestAnswer(200, to_json(BindResp{token, employee})));
    }
    void serve_states() {
        server.answer("GET", "/api/v1/state", TestAnswer(200, state_json("2025-05-05")));
    }
};

TEST_F(Binding, BlankCodeIsRefusedWithoutARequest) {
    for (const char* code : {"", "   ", "\t\u00a0 "}) {
        EXPECT_EQ(bind(*app, code, kNow).error(), error_of(ErrorKind::CodeMissing));
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Binding, SendsTheTrimmedCodeWithItsDashAndTheDeviceName) {
    answer_bind("tok-1", "Иванова Мария Петровна");
    serve_states();

    auto view = bind(*app, " 1234-5678 ", kNow);

    ASSERT_TRUE(view) << view.error();
    auto sent = requests_to(kBind);
    ASSERT_EQ(sent.size(), 1u);
    auto body = nlohmann::json::parse(sent[0].body);
    EXPECT_EQ(body["code"], "1234-5678");
    std::string device = body["device_name"];
    EXPECT_TRUE(device.ends_with(" (linux)")) << device;
    EXPECT_EQ(sent[0].body.find("\"code\""), 1u);
    EXPECT_FALSE(sent[0].header("authorization"));

    EXPECT_TRUE(view->bound);
    EXPECT_EQ(view->employee, "Иванова Мария Петровна");
    EXPECT_FALSE(view->multi);
    ASSERT_EQ(LockedEngine(*app)->accounts.size(), 1u);
    const Account account = LockedEngine(*app)->accounts[0];
    EXPECT_TRUE(std::regex_match(account.id, std::regex("[0-9a-f]{8}")));
    EXPECT_EQ(tokens.entry(account.id), "tok-1");
    EXPECT_EQ(LockedEngine(*app)->current, account.id);
    // The first state is fetched by the sync that follows the binding.
    EXPECT_EQ(requests_to("/api/v1/state").size(), 1u);
    EXPECT_TRUE(account.state);
    auto index = read_index(read_file(dir / "accounts.json"));
    ASSERT_TRUE(index);
    EXPECT_EQ(index->accounts.at(0), (IndexAccount{account.id, "Иванова Мария Петровна"}));
    EXPECT_EQ(index->current, account.id);
    EXPECT_EQ(read_file(dir / "accounts.json").find("tok-1"), std::string::npos);
}

struct BindFailureCase {
    const char* name;
    TestAnswer answer;
    Error error;
};

class BindFailure : public Binding, public ::testing::WithParamInterface<BindFailureCase> {};

TEST_P(BindFailure, FailsWithTheExchangesErrorAndChangesNothing) {
    server.answer("POST", kBind, GetParam().answer);
    EXPECT_EQ(bind(*app, "1234-5678", kNow).error(), GetParam().error);
    EXPECT_TRUE(LockedEngine(*app)->accounts.empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "accounts.json"));
    EXPECT_EQ(tokens.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, BindFailure,
    ::testing::Values(
        BindFailureCase{"refused_with_message",
                        TestAnswer(400, R"({"error":"invalid_code","message":"Код истёк"})"),
                        error_of(ErrorKind::Rejected, "Код истёк")},
        BindFailureCase{"too_many", TestAnswer(429), error_of(ErrorKind::TooManyRequests)},
        BindFailureCase{"unavailable", TestAnswer(502), error_of(ErrorKind::ServerUnavailable)},
        BindFailureCase{"unreadable_answer", TestAnswer(200, "<html>"),
                        error_of(ErrorKind::NotTheServer, "200")},
        BindFailureCase{"empty_token", TestAnswer(200, R"({"token":"","employee":"Иванова"})"),
                        error_of(ErrorKind::NotTheServer, "200")},
        BindFailureCase{"empty_employee", TestAnswer(200, R"({"token":"tok-1","employee":""})"),
                        error_of(ErrorKind::NotTheServer, "200")},
        // A gateway's page is not the server refusing the code.
        BindFailureCase{"gateway_page",
                        TestAnswer(404, R"({"message":"no Route matched with those values"})"),
                        error_of(ErrorKind::NotTheServer, "404")},
        BindFailureCase{"revoked", TestAnswer(401), error_of(ErrorKind::Unauthorized)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Binding, SecondEmployeeIsAppendedAndSelected) {
    serve_states();
    answer_bind("tok-a", "Иванова");
    ASSERT_TRUE(bind(*app, "1111-1111", kNow));
    answer_bind("tok-b", "Петров");
    auto view = bind(*app, "2222-2222", kNow);
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->multi);
    ASSERT_EQ(view->accounts.size(), 2u);
    EXPECT_EQ(view->accounts[1].employee, "Петров");
    EXPECT_EQ(view->current, view->accounts[1].id);
    EXPECT_NE(view->accounts[0].id, view->accounts[1].id);
}

TEST_F(Binding, RefusingCredentialStoreLeavesEverythingAsItWas) {
    Account& old = add_account("aaaaaaaa", "Иванова",
                               {Event{"e1", "start", kNow - 60, std::nullopt, std::nullopt}});
    testing::write_file(old.queue_path, to_json(old.queue));
    add_account("bbbbbbbb", "Петров");
    LockedEngine(*app)->current = "bbbbbbbb";
    tokens.fail_set = error_of(ErrorKind::TokenSaveFailed, "access denied");

    for (const char* employee : {"Иванова", "Сидоров"}) {
        answer_bind("tok-new", employee);
        EXPECT_EQ(bind(*app, "1234-5678", kNow).error(), *tokens.fail_set);
        ASSERT_EQ(LockedEngine(*app)->accounts.size(), 2u) << employee;
        EXPECT_EQ(LockedEngine(*app)->accounts[0].id, "aaaaaaaa");
        EXPECT_EQ(LockedEngine(*app)->accounts[0].queue.size(), 1u);
        EXPECT_EQ(LockedEngine(*app)->accounts[1].id, "bbbbbbbb");
        EXPECT_EQ(LockedEngine(*app)->current, "bbbbbbbb");
        EXPECT_EQ(tokens.entry("aaaaaaaa"), "token-aaaaaaaa");
        EXPECT_TRUE(std::filesystem::exists(dir / "queue-aaaaaaaa.json"));
        EXPECT_FALSE(std::filesystem::exists(dir / "accounts.json"));
    }
}

// The store may wait for the user to unlock it; views and the other commands must not wait with
// it.
TEST_F(Binding, StoresTheTokenWithoutHoldingTheEngine) {
    answer_bind("tok-1", "Иванова");
    serve_states();
    std::optional<bool> engine_free;
    tokens.before_set = [&] {
        std::thread([&] {
            engine_free = false;
            if (app->engine_lock.try_lock()) {
                engine_free = true;
                app->engine_lock.unlock();
            }
        }).join();
    };

    ASSERT_TRUE(bind(*app, "1234-5678", kNow));

    EXPECT_EQ(engine_free, true);
    EXPECT_EQ(tokens.entry(LockedEngine(*app)->accounts.at(0).id), "tok-1");
}

TEST_F(Binding, SwitchingSavesTheSelectionWithoutARequest) {
    add_account("aaaaaaaa", "Иванова");
    add_account("bbbbbbbb", "Петров");
    auto view = switch_account(*app, "bbbbbbbb", kNow);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->current, "bbbbbbbb");
    EXPECT_EQ(view->employee, "Петров");
    EXPECT_EQ(read_index(read_file(dir / "accounts.json"))->current, "bbbbbbbb");
    EXPECT_EQ(switch_account(*app, "cccccccc", kNow).error(),
              error_of(ErrorKind::EmployeeNotFound));
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace tarvel
