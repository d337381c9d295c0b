// Only the server refuses: a 4xx with the protocol's error object (a machine-readable code) drops
// the event it answers, while a redirect, a 408 or 425, or a 4xx with any other body (a proxy's,
// a balancer's or a gateway's page, HTML or JSON, an empty one) leaves it queued and the program
// offline, on an event and on the state fetch.
#include <gtest/gtest.h>

#include "engine/sync.h"
#include "locked_engine.h"
#include "records/records.h"
#include "sync_fixture.h"

namespace tarvel {
namespace {

using testing::EngineFixture;
using testing::LockedEngine;
using testing::state_json;
using testing::TestAnswer;

const std::string kFetch = "/api/v1/state";
const std::string kPost = "/api/v1/events";

struct Row {
    const char* name;
    TestAnswer answer;
    bool refusal;  // the server's own word: the event is dropped, and the program is online
    std::optional<std::string> notice = std::nullopt;
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

TestAnswer page(int status, const char* html) {
    return TestAnswer(status, html).with_content_type("text/html");
}

TestAnswer moved(int status) {
    return TestAnswer(status).with_header("Location", "/api/v1/elsewhere");
}

std::vector<Row> rows() {
    return {
        {"301", moved(301), false},
        {"302", moved(302), false},
        {"307", moved(307), false},
        {"308", moved(308), false},
        {"403_proxy_page", page(403, "<h1>Access denied by proxy</h1>"), false},
        {"404_balancer_page", page(404, "<html>Сервис на обслуживании</html>"), false},
        {"404_empty", TestAnswer(404), false},
        {"404_error_object",
         TestAnswer(404, R"({"error":"unknown_employee","message":"Сотрудник не найден"})"), true,
         "Сотрудник не найден"},
        {"408", TestAnswer(408, R"({"error":"timeout","message":"Долго"})"), false},
        {"413_proxy_page", page(413, "<h1>Request Entity Too Large</h1>"), false},
        {"413_error_object", TestAnswer(413, R"({"error":"too_large"})"), true,
         "сервер отклонил запрос (413)"},
        {"425", TestAnswer(425), false},
        // A gateway's or a framework's JSON: no machine-readable code, so not the server.
        {"404_gateway", TestAnswer(404, R"({"message":"no Route matched with those values"})"),
         false},
        {"403_gateway", TestAnswer(403, R"({"message":"Forbidden"})"), false},
        {"404_framework",
         TestAnswer(
             404,
             R"({"timestamp":"2027-01-02T09:05:00Z","status":404,"error":"Not Found","path":"/api/v1/events"})"),
         false},
        {"400_detail", TestAnswer(400, R"({"detail":"Bad Request"})"), false},
        {"400_bom", TestAnswer(400, "\xEF\xBB\xBF{\"error\":\"office_closed\"}"), false},
        {"409_office_closed",
         TestAnswer(409, R"({"error":"office_closed","message":"Офис закрыт"})"), true,
         "Офис закрыт"},
        // Already settled on the server: dropped without a word.
        {"409_reason_exists", TestAnswer(409, R"({"error":"reason_exists"})"), true},
    };
}

class EventAnswer : public EngineFixture, public ::testing::WithParamInterface<Row> {};

TEST_P(EventAnswer, DropsTheEventOnlyForTheServersRefusal) {
    const Row& row = GetParam();
    add_account("aaaaaaaa", "Иванова", {Event{"e1", "start", 100, std::nullopt, std::nullopt}});
    server.answer("POST", kPost, row.answer);
    server.answer("GET", kFetch, TestAnswer(200, state_json("2025-05-05")));

    sync_cycle(*app);

    LockedEngine engine(*app);
    EXPECT_EQ(engine->accounts.at(0).queue.size(), row.refusal ? 0u : 1u);
    EXPECT_EQ(engine->online, row.refusal);
    EXPECT_EQ(engine->notices,
              row.notice ? std::vector<std::string>{*row.notice} : std::vector<std::string>{});
    // Kept, the event waits for the next cycle and no state is asked for meanwhile.
    EXPECT_EQ(requests_to(kFetch).size(), row.refusal ? 1u : 0u);
    EXPECT_EQ(requests_to(kPost).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Statuses, EventAnswer, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return std::string(info.param.name); });

class FetchAnswer : public EngineFixture, public ::testing::WithParamInterface<Row> {};

TEST_P(FetchAnswer, KeepsTheStateAndIsOfflineUnlessTheServerSpoke) {
    const Row& row = GetParam();
    Account& account = add_account("aaaaaaaa", "Иванова");
    account.state = read_server_state(state_json("2025-05-04", "Иванова М.", 7));
    server.answer("GET", kFetch, row.answer);

    sync_cycle(*app);

    LockedEngine engine(*app);
    ASSERT_TRUE(engine->accounts.at(0).state);
    EXPECT_EQ(engine->accounts.at(0).state->server_time, 7);
    EXPECT_EQ(engine->online, row.refusal);
    EXPECT_TRUE(engine->notices.empty());
}

INSTANTIATE_TEST_SUITE_P(Statuses, FetchAnswer, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return std::string(info.param.name); });

// Two refusals in one cycle: both notices reach the next view, in order, none overwritten.
TEST_F(EngineFixture, TwoRefusalsInOneCycleReachTheViewInOrder) {
    add_account("aaaaaaaa", "Иванова",
                {Event{"e1", "start", 100, std::nullopt, std::nullopt},
                 Event{"e2", "end", 200, std::nullopt, std::nullopt}});
    server.answer_next("POST", kPost,
                       TestAnswer(409, R"({"error":"day_exists","message":"Отказ первый"})"));
    server.answer_next("POST", kPost,
                       TestAnswer(422, R"({"error":"bad_end","message":"Отказ второй"})"));
    server.answer("GET", kFetch, TestAnswer(200, state_json("2025-05-05")));

    sync_cycle(*app);

    View view = get_view(*app, 1746428400);
    EXPECT_EQ(view.notices, (std::vector<std::string>{"Отказ первый", "Отказ второй"}));
    EXPECT_EQ(view.notice, "Отказ второй");
    EXPECT_TRUE(get_view(*app, 1746428400).notices.empty());
}

}  // namespace
}  // namespace tarvel
