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

// A re-binding of the same employee keeps the events still queued for them: the start the person
// saw on screen reaches the server once, with the new token, before anything newer.
TEST_F(Binding, RebindingAnEmployeeKeepsTheIdAndItsQueue) {
    const Event start{"e1", "start", kNow - 60, std::nullopt, std::nullopt};
    Account& old = add_account("aaaaaaaa", "Иванова", {start});
    testing::write_file(old.queue_path, to_json(old.queue));
    testing::write_file(old.cache_path, state_json("2025-05-04"));
    add_account("bbbbbbbb", "Петров");
    LockedEngine(*app)->notices = {"Сотрудник «В» отвязан администратором."};
    answer_bind("tok-new", "Иванова");
    server.answer("GET", "/api/v1/state", TestAnswer(200, state_json("2025-05-05", "Иванова")));
    server.answer("POST", "/api/v1/events", TestAnswer(200, state_json("2025-05-05", "Иванова")));

    auto view = bind(*app, "1234-5678", kNow);

    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(view->current, "aaaaaaaa");
    EXPECT_FALSE(view->notice);
    {
        LockedEngine engine(*app);
        ASSERT_EQ(engine->accounts.size(), 2u);
        EXPECT_EQ(engine->accounts[0].id, "bbbbbbbb");
        EXPECT_EQ(engine->accounts[1].id, "aaaaaaaa");
        ASSERT_TRUE(store::append_event(*engine, dir.path(), "aaaaaaaa",
                                        Event{"e2", "end", kNow, std::nullopt, std::nullopt},
                                        false));
    }
    EXPECT_EQ(tokens.entry("aaaaaaaa"), "tok-new");
    sync_cycle(*app);
    app->wait_for_file_writes();

    auto sent = requests_to("/api/v1/events");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(read_event(sent[0].body), start);
    EXPECT_EQ(read_event(sent[1].body)->id, "e2");
    for (const auto& request : sent) {
        EXPECT_EQ(request.header("authorization"), "Bearer tok-new");
    }
    EXPECT_TRUE(LockedEngine(*app)->accounts[1].queue.empty());
    EXPECT_EQ(read_file(dir / "queue-aaaaaaaa.json"), "[]");
}

// A revoked binding's undelivered events wait on disk, for no one but the same employee: another
// employee bound meanwhile does not get them, a start-up does not read them, and the employee's
// next binding here delivers them once, with the new token.
TEST_F(Binding, RevokedBindingKeepsItsEventsForTheEmployeesNextBinding) {
    const std::vector<Event> queued = {Event{"e1", "start", kNow - 600, std::nullopt, std::nullopt},
                                       Event{"e2", "end", kNow - 60, std::nullopt, std::nullopt}};
    Account& old = add_account("aaaaaaaa", "Иванова", queued);
    testing::write_file(old.queue_path, to_json(old.queue));
    testing::write_file(old.cache_path, state_json("2025-05-05", "Иванова"));
    server.answer_next("POST", "/api/v1/events", TestAnswer(401));

    sync_cycle(*app);

    EXPECT_TRUE(LockedEngine(*app)->accounts.empty());
    EXPECT_EQ(LockedEngine(*app)->notices,
              std::vector<std::string>{
                  "Устройство отвязано администратором. Введите новый код привязки."});
    EXPECT_FALSE(tokens.entry("aaaaaaaa"));
    EXPECT_EQ(read_file(dir / "accounts.json"), R"({"accounts":[],"current":null})");
    EXPECT_EQ(read_event_queue(read_file(dir / "queue-aaaaaaaa.json")), queued);
    EXPECT_EQ(std::filesystem::status(dir / "queue-aaaaaaaa.json").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(read_file(dir / "revoked.json"),
              R"({"accounts":[{"id":"aaaaaaaa","employee":"Иванова"}],"current":null})");
    EXPECT_FALSE(std::filesystem::exists(dir / "cache-aaaaaaaa.json"));
    auto loaded = store::load_at_startup(dir.path(), tokens);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_TRUE(loaded->accounts.empty());

    server.answer("GET", "/api/v1/state", TestAnswer(200, state_json("2025-05-05")));
    server.answer("POST", "/api/v1/events", TestAnswer(200, state_json("2025-05-05")));
    answer_bind("tok-petrov", "Петров");
    auto other = bind(*app, "1111-2222", kNow);
    ASSERT_TRUE(other) << other.error();
    EXPECT_NE(other->current, "aaaaaaaa");
    sync_cycle(*app);
    EXPECT_EQ(requests_to("/api/v1/events").size(), 1u);

    answer_bind("tok-new", "Иванова");
    auto view = bind(*app, "1234-5678", kNow);
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(view->current, "aaaaaaaa");
    sync_cycle(*app);
    app->wait_for_file_writes();

    std::vector<Event> delivered;
    for (const auto& request : requests_to("/api/v1/events")) {
        if (request.header("authorization") == "Bearer tok-new") {
            delivered.push_back(*read_event(request.body));
        }
    }
    EXPECT_EQ(delivered, queued);
    EXPECT_EQ(requests_to("/api/v1/events").size(), 3u);
    EXPECT_EQ(read_file(dir / "queue-aaaaaaaa.json"), "[]");
    EXPECT_FALSE(std::filesystem::exists(dir / "revoked.json"));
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
