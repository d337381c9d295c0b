// The server link against a real HTTPS server in the test process: how every kind of answer is
// classified, the exact requests, TLS verification, the whole-request timeout, connection reuse
// and concurrent use.
#include "api/api_client.h"
#include "errors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <set>
#include <thread>

#include "https_test_server.h"
#include "raw_tls_server.h"
#include "test_ca.h"

namespace tarvel {
namespace {

using tarvel::testing::HttpsTestServer;
using tarvel::testing::RawTlsServer;
using tarvel::testing::RecordedRequest;
using tarvel::testing::TestAnswer;
using tarvel::testing::trusted_ca_file;

constexpr const char* kStateJson =
    R"({"server_time":1714543200,"date":"2024-05-01","utc_offset":10800,)"
    R"("employee":"Ирина Петрова","today":{"status":"working","started_at":1714543000},)"
    R"("schedule":{"start":"09:00","end":"18:00"},)"
    R"("pending_reasons":[{"date":"2024-04-30","late_minutes":12}],"late_grace_min":5})";

ServerState full_state() {
    ServerState state;
    state.server_time = 1714543200;
    state.date = "2024-05-01";
    state.utc_offset = 10800;
    state.employee = "Ирина Петрова";
    state.today.emplace();
    state.today->status = "working";
    state.today->started_at = 1714543000;
    state.schedule = ScheduleToday{"09:00", "18:00"};
    state.pending_reasons = {PendingReason{"2024-04-30", 12}};
    state.late_grace_min = 5;
    return state;
}

Event start_event() {
    Event event;
    event.id = "6f1c2d3e-4b5a-4c7d-8e9f-0a1b2c3d4e5f";
    event.type = "start";
    event.at = 1714543200;
    return event;
}

std::unique_ptr<ApiClient> make_client(const std::string& origin,
                                       const std::string& ca_file = trusted_ca_file().string()) {
    auto created = ApiClient::create({origin, ca_file, "0.1.5"});
    if (!created) {
        ADD_FAILURE() << "ApiClient::create: " << created.error();
        return nullptr;
    }
    return std::move(created).value();
}

std::string decoded(const ServerState& state) {
    return "ok " + to_json(state);
}
std::string rejected(const std::string& code, const std::string& message) {
    return "Rejected code=[" + code + "] message=[" + message + "]";
}
std::string unexplained(const std::string& code, const std::string& status) {
    return "RejectedUnexplained code=[" + code + "] status=[" + status + "]";
}
std::string not_the_server(int status) {
    return "NotTheServer status=[" + std::to_string(status) + "]";
}

// What a call gave, written out so that a mismatch shows both sides in full.
template <typename T>
std::string outcome(const Result<T, ApiError>& result) {
    if (result) {
        return "ok " + to_json(*result);
    }
    const ApiError& error = result.error();
    switch (error.kind) {
        case ErrorKind::Network:
            return "Network";
        case ErrorKind::Unauthorized:
            return "Unauthorized";
        case ErrorKind::TooManyRequests:
            return "TooManyRequests";
        case ErrorKind::ServerUnavailable:
            return "ServerUnavailable";
        case ErrorKind::Rejected:
            return rejected(error.code, error.detail);
        case ErrorKind::RejectedUnexplained:
            return unexplained(error.code, error.detail);
        case ErrorKind::NotTheServer:
            return "NotTheServer status=[" + error.detail + "]";
        case ErrorKind::CertificateUnverified:
            return "CertificateUnverified";
        default:
            return "unexpected kind " + std::to_string(static_cast<int>(error.kind));
    }
}

enum class Call { Bind, State, Event };

struct Route {
    const char* method;
    const char* path;
};

Route route_of(Call call) {
    switch (call) {
        case Call::Bind:
            return {"POST", "/api/v1/bind"};
        case Call::State:
            return {"GET", "/api/v1/state"};
        case Call::Event:
            return {"POST", "/api/v1/events"};
    }
    return {"", ""};
}

std::string make_call(ApiClient& client, Call call) {
    switch (call) {
        case Call::Bind:
            return outcome(client.bind_device("1234-5678", "office-pc (linux)"));
        case Call::State:
            return outcome(client.fetch_state("device-token"));
        case Call::Event:
            return outcome(client.post_event("device-token", to_json(start_event())));
    }
    return "no call";
}

// ---- Classification of answers -----------------------------------------------------------

struct ClassificationRow {
    std::string name;
    Call call;
    TestAnswer answer;
    std::string expected;
};

const std::string kNetwork = "Network";

// Announces a body of the JSON and some white space, sends the JSON, then drops the connection:
// what arrived would decode, but the body was never read to its end.
TestAnswer cut_after_json(int status, const std::string& json) {
    return TestAnswer(status, json + "    ").cut_after(json.size());
}

void PrintTo(const ClassificationRow& row, std::ostream* out) {
    *out << row.name;
}

std::vector<ClassificationRow> classification_rows() {
    ServerState minimal;
    minimal.server_time = 1714543200;
    minimal.date = "2024-05-01";
    std::vector<ClassificationRow> rows = {
        // 2xx: the decoded record. No status at all, or a body cut short: Network. A whole 2xx
        // answer that is not the record: something in between answered, NotTheServer.
        {"state_200_full", Call::State, {200, kStateJson}, decoded(full_state())},
        {"state_200_spaced_reordered_unknown_keys",
         Call::State,
         {200,
          " {\n \"future\": [1, {\"x\": null}],\t\"date\": \"2024-05-01\",\n"
          " \"server_time\": 1714543200 }\n"},
         decoded(minimal)},
        {"state_200_any_content_type", Call::State,
         TestAnswer(200, kStateJson).with_content_type("text/plain"), decoded(full_state())},
        {"event_201_is_2xx", Call::Event, {201, kStateJson}, decoded(full_state())},
        {"bind_200",
         Call::Bind,
         {200, R"({"employee":"Ирина Петрова","token":"t-1"})"},
         R"(ok {"token":"t-1","employee":"Ирина Петрова"})"},
        {"state_no_answer", Call::State, TestAnswer(404).drop(), kNetwork},
        {"bind_no_answer", Call::Bind, TestAnswer(401).drop(), kNetwork},
        {"state_200_empty_body", Call::State, {200}, not_the_server(200)},
        {"state_200_html", Call::State,
         TestAnswer(200, "<html><body>Вход</body></html>").with_content_type("text/html"),
         not_the_server(200)},
        {"state_200_lacks_server_time",
         Call::State,
         {200, R"({"date":"2024-05-01"})"},
         not_the_server(200)},
        {"state_200_server_time_wrong_type",
         Call::State,
         {200, R"({"server_time":"1714543200","date":"2024-05-01"})"},
         not_the_server(200)},
        {"state_200_trailing_characters",
         Call::State,
         {200, std::string(kStateJson) + " x"},
         not_the_server(200)},
        {"state_200_two_values",
         Call::State,
         {200, std::string(kStateJson) + kStateJson},
         not_the_server(200)},
        {"event_204_no_content", Call::Event, {204}, not_the_server(204)},
        {"bind_200_lacks_token",
         Call::Bind,
         {200, R"({"employee":"Ирина Петрова"})"},
         not_the_server(200)},
        {"bind_200_token_not_string",
         Call::Bind,
         {200, R"({"token":42,"employee":"Ирина Петрова"})"},
         not_the_server(200)},
        // The connection drops where the JSON would be complete, short of the announced length.
        {"state_200_body_cut_short", Call::State, cut_after_json(200, kStateJson), kNetwork},

        // 401, 429 and 5xx: the status alone decides, whatever the body, once it is whole.
        {"state_401_with_body",
         Call::State,
         {401, R"({"error":"reason_exists","message":"Токен отозван"})"},
         "Unauthorized"},
        {"bind_401_html", Call::Bind,
         TestAnswer(401, "<h1>401</h1>").with_content_type("text/html"), "Unauthorized"},
        {"event_401_body_cut_short", Call::Event,
         TestAnswer(401, R"({"message":"нет"})").cut_after(3), kNetwork},
        {"event_429_with_body",
         Call::Event,
         {429, R"({"error":"slow_down","message":"Подождите"})"},
         "TooManyRequests"},
        {"bind_429_empty", Call::Bind, {429}, "TooManyRequests"},
        {"state_500", Call::State, {500}, "ServerUnavailable"},
        {"event_503_with_message",
         Call::Event,
         {503, R"({"error":"maintenance","message":"Обслуживание"})"},
         "ServerUnavailable"},
        {"state_599", Call::State, {599, "oops"}, "ServerUnavailable"},
        {"state_600", Call::State, {600}, "ServerUnavailable"},
        {"bind_503_body_cut_short", Call::Bind,
         TestAnswer(503, R"({"message":"нет"})").cut_after(2), kNetwork},

        // Any other 4xx: Rejected with the server's code and message, or the fallback text,
        // when its body is the protocol's error object.
        {"event_400_code_only",
         Call::Event,
         {400, R"({"error":"reason_exists"})"},
         unexplained("reason_exists", "400")},
        {"event_400_empty_message",
         Call::Event,
         {400, R"({"error":"not_late","message":""})"},
         unexplained("not_late", "400")},
        {"bind_400_code_and_message",
         Call::Bind,
         {400, R"({"error":"invalid_code","message":"Код не найден или истёк"})"},
         rejected("invalid_code", "Код не найден или истёк")},
        {"event_409_code_and_message",
         Call::Event,
         {409, R"({"message":"День уже начат","error":"day_open"})"},
         rejected("day_open", "День уже начат")},
        {"event_404_body_cut_short", Call::Event,
         cut_after_json(404, R"({"error":"gone","message":"Нет"})"), kNetwork},
        // Without that object a 4xx is no refusal: a proxy's or a balancer's page, an empty
        // body or another service's JSON says nothing about the request, and is not the server.
        {"bind_403_only_unknown_keys",
         Call::Bind,
         {403, R"({"detail":"forbidden"})"},
         not_the_server(403)},
        {"event_400_empty_object", Call::Event, {400, "{}"}, not_the_server(400)},
        {"event_400_trailing_characters",
         Call::Event,
         {400, R"({"error":"not_late","message":"Не опоздание"} x)"},
         not_the_server(400)},
        {"event_400_error_wrong_type",
         Call::Event,
         {400, R"({"error":5,"message":"Не опоздание"})"},
         not_the_server(400)},
        {"bind_404_html", Call::Bind,
         TestAnswer(404, "<html>Not Found</html>").with_content_type("text/html"),
         not_the_server(404)},
        {"bind_404_gateway",
         Call::Bind,
         {404, R"({"message":"no Route matched with those values"})"},
         not_the_server(404)},
        {"bind_403_gateway", Call::Bind, {403, R"({"message":"Forbidden"})"}, not_the_server(403)},
        {"bind_422_message_only",
         Call::Bind,
         {422, R"({"message":"Код не найден или истёк"})"},
         not_the_server(422)},
        {"bind_400_office_closed",
         Call::Bind,
         {400, R"({"error":"office_closed","message":"Офис закрыт"})"},
         rejected("office_closed", "Офис закрыт")},
        // A binding answer that names no token or no employee cannot be used.
        {"bind_200_empty_token",
         Call::Bind,
         {200, R"({"token":"","employee":"Ирина Петрова"})"},
         not_the_server(200)},
        {"bind_200_empty_employee",
         Call::Bind,
         {200, R"({"token":"t-1","employee":""})"},
         not_the_server(200)},
        {"bind_200_token_not_a_header_value",
         Call::Bind,
         {200, R"({"token":"t-1\r\nX-Other: 1","employee":"Ирина Петрова"})"},
         not_the_server(200)},
    };
    // Each of these on the state fetch and on an event alike.
    struct Both {
        const char* name;
        TestAnswer answer;
        std::string expected;
    };
    const TestAnswer html_403 =
        TestAnswer(403, "<html><body><h1>Доступ запрещён прокси-сервером</h1></body></html>")
            .with_content_type("text/html");
    const TestAnswer html_404 = TestAnswer(404, "<html><body>Сервер на обслуживании</body></html>")
                                    .with_content_type("text/html");
    const std::string gone = R"({"error":"gone","message":"Нет такого сотрудника"})";
    const std::vector<Both> both = {
        {"301_moved", TestAnswer(301).with_header("Location", "/api/v1/elsewhere"),
         not_the_server(301)},
        {"302_with_message",
         TestAnswer(302, R"({"message":"Сервер переехал"})")
             .with_header("Location", "/api/v1/elsewhere"),
         not_the_server(302)},
        {"307_not_followed", TestAnswer(307).with_header("Location", "/api/v1/elsewhere"),
         not_the_server(307)},
        {"308_html",
         TestAnswer(308, "<a href=\"/api/v1/elsewhere\">moved</a>")
             .with_content_type("text/html")
             .with_header("Location", "/api/v1/elsewhere"),
         not_the_server(308)},
        {"403_html", html_403, not_the_server(403)},
        {"404_html", html_404, not_the_server(404)},
        {"404_empty", {404}, not_the_server(404)},
        // A proxy asking to be let through is no server either.
        {"407_proxy", TestAnswer(407).with_header("Proxy-Authenticate", "Basic realm=\"x\""),
         not_the_server(407)},
        {"404_error_object", {404, gone}, rejected("gone", "Нет такого сотрудника")},
        // A timeout or an early-data refusal on the way is no verdict, even in the object's form.
        {"408_timeout", {408, R"({"error":"timeout","message":"Долго"})"}, kNetwork},
        {"413_proxy_page", TestAnswer(413, "<h1>413</h1>").with_content_type("text/html"),
         not_the_server(413)},
        {"413_error_object",
         {413, R"({"error":"too_large","message":"Слишком длинно"})"},
         rejected("too_large", "Слишком длинно")},
        {"425_too_early", {425}, kNetwork},
        // What a gateway or a framework in front of the server answers for a route it does
        // not know, or a request it turns away: JSON, but without the server's machine code.
        {"404_gateway",
         {404, R"({"message":"no Route matched with those values"})"},
         not_the_server(404)},
        {"403_gateway", {403, R"({"message":"Forbidden"})"}, not_the_server(403)},
        {"404_framework",
         {404,
          R"({"timestamp":"2027-01-02T09:05:00.000+00:00","status":404,"error":"Not Found","path":"/api/v1/events"})"},
         not_the_server(404)},
        {"400_detail", {400, R"({"detail":"Bad Request"})"}, not_the_server(400)},
        {"400_bom_before_object",
         {400, "\xEF\xBB\xBF{\"error\":\"office_closed\"}"},
         not_the_server(400)},
        {"409_office_closed",
         {409, R"({"error":"office_closed","message":"Офис закрыт"})"},
         rejected("office_closed", "Офис закрыт")},
        {"409_reason_exists",
         {409, R"({"error":"reason_exists"})"},
         unexplained("reason_exists", "409")},
    };
    for (const Both& row : both) {
        for (Call call : {Call::State, Call::Event}) {
            rows.push_back({std::string(call == Call::State ? "state_" : "event_") + row.name, call,
                            row.answer, row.expected});
        }
    }
    return rows;
}

class Classification : public ::testing::TestWithParam<ClassificationRow> {};

TEST_P(Classification, AnswerBecomesRecordOrError) {
    const ClassificationRow& row = GetParam();
    HttpsTestServer server;
    const Route route = route_of(row.call);
    server.answer(route.method, route.path, row.answer);
    // A client that followed a redirect would land here and succeed.
    for (const char* method : {"GET", "POST"}) {
        server.answer(method, "/api/v1/elsewhere", {200, kStateJson});
    }
    auto client = make_client(server.origin());
    ASSERT_NE(client, nullptr);

    EXPECT_EQ(make_call(*client, row.call), row.expected);

    // Exactly one request, to the call's own endpoint: nothing repeated, no redirect followed.
    const std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, route.method);
    EXPECT_EQ(requests[0].path, route.path);
}

INSTANTIATE_TEST_SUITE_P(ApiClient, Classification, ::testing::ValuesIn(classification_rows()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Answers that never completed --------------------------------------------------------
//
// A status counts only once its whole answer has arrived: a final header block, ended, and the
// body to the end its framing gives. Every row is the exact byte stream of a server that then
// closes the connection (cleanly, with a TLS close_notify) or stalls.

// A header block for status with the given further header lines, ended.
std::string head(const std::string& status_line, const std::string& lines = "") {
    return "HTTP/1.1 " + status_line + "\r\n" + lines + "\r\n";
}
std::string length_of(const std::string& body) {
    return "Content-Length: " + std::to_string(body.size()) + "\r\n";
}
std::string whole(const std::string& status_line, const std::string& body) {
    return head(status_line, length_of(body)) + body;
}
// The body announced as `announced` bytes long, of which only `body` arrives.
std::string short_of(const std::string& status_line, const std::string& body,
                     std::size_t announced) {
    return head(status_line, "Content-Length: " + std::to_string(announced) + "\r\n") + body;
}
const std::string kChunked = "Transfer-Encoding: chunked\r\n";
std::string chunk(const std::string& data) {
    char size[20];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
}
const std::string kLastChunk = "0\r\n\r\n";

const std::string kRefusal = R"({"error":"day_open","message":"День уже начат"})";
const std::string kContinue = head("100 Continue");

struct RawRow {
    const char* name;
    Call call;
    std::string bytes;
    std::string expected;
};

void PrintTo(const RawRow& row, std::ostream* out) {
    *out << row.name;
}

// Scripts that end with the server closing the connection.
std::vector<RawRow> closed_rows() {
    const std::string state = kStateJson;
    const std::string day_open = rejected("day_open", "День уже начат");
    return {
        // Complete answers, for contrast: each of these counts.
        {"state_200_whole", Call::State, whole("200 OK", state), decoded(full_state())},
        {"state_200_chunked", Call::State,
         head("200 OK", kChunked) + chunk(state.substr(0, 40)) + chunk(state.substr(40)) +
             kLastChunk,
         decoded(full_state())},
        {"event_409_whole", Call::Event, whole("409 Conflict", kRefusal), day_open},
        {"event_409_chunked", Call::Event,
         head("409 Conflict", kChunked) + chunk(kRefusal) + kLastChunk, day_open},
        // Without a length the body ends where the connection does.
        {"event_409_body_until_close", Call::Event,
         head("409 Conflict", "Connection: close\r\n") + kRefusal, day_open},
        {"event_401_empty_body", Call::Event, whole("401 Unauthorized", ""), "Unauthorized"},
        {"event_401_after_continue", Call::Event, kContinue + whole("401 Unauthorized", ""),
         "Unauthorized"},
        {"state_503_whole", Call::State, whole("503 Service Unavailable", "down"),
         "ServerUnavailable"},

        // Nothing or a cut status line.
        {"event_nothing", Call::Event, "", kNetwork},
        {"event_cut_in_status_line", Call::Event, "HTTP/1.1 40", kNetwork},
        {"state_cut_in_status_line", Call::State, "HTTP/1.1 401 Unauth", kNetwork},
        // A status line alone, or headers that never end.
        {"event_401_status_line_only", Call::Event, "HTTP/1.1 401 Unauthorized\r\n", kNetwork},
        {"state_401_status_line_only", Call::State, "HTTP/1.1 401 Unauthorized\r\n", kNetwork},
        {"bind_401_status_line_only", Call::Bind, "HTTP/1.1 401 Unauthorized\r\n", kNetwork},
        {"event_401_cut_in_headers", Call::Event,
         "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n", kNetwork},
        {"event_409_cut_in_header_line", Call::Event,
         "HTTP/1.1 409 Conflict\r\nContent-Type: applic", kNetwork},
        {"event_503_cut_in_headers", Call::Event,
         "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 5\r\n", kNetwork},
        {"bind_422_cut_in_headers", Call::Bind, "HTTP/1.1 422 Unprocessable\r\n", kNetwork},
        {"state_200_cut_in_headers", Call::State, "HTTP/1.1 200 OK\r\n" + length_of(state) + "\r",
         kNetwork},
        // An interim answer is no answer: whatever follows it must be complete too.
        {"event_continue_then_close", Call::Event, kContinue, kNetwork},
        {"event_processing_then_close", Call::Event, head("102 Processing"), kNetwork},
        {"event_continue_then_status_line_only", Call::Event,
         kContinue + "HTTP/1.1 401 Unauthorized\r\n", kNetwork},
        {"event_continue_then_cut_body", Call::Event,
         kContinue + short_of("409 Conflict", kRefusal, kRefusal.size() + 10), kNetwork},
        // A body that stops short of its Content-Length, even where what came would decode.
        {"event_401_length_body_cut", Call::Event, short_of("401 Unauthorized", R"({"mess)", 30),
         kNetwork},
        {"event_409_length_body_cut", Call::Event,
         short_of("409 Conflict", kRefusal, kRefusal.size() + 4), kNetwork},
        {"event_429_length_body_cut", Call::Event, short_of("429 Too Many Requests", "{", 2),
         kNetwork},
        {"event_503_length_body_cut", Call::Event, short_of("503 Service Unavailable", "do", 4),
         kNetwork},
        {"state_200_length_body_cut", Call::State, short_of("200 OK", state, state.size() + 1),
         kNetwork},
        {"event_409_length_but_no_body", Call::Event, short_of("409 Conflict", "", kRefusal.size()),
         kNetwork},
        // A chunked body cut inside a chunk, between chunks, or before its last chunk ends.
        {"event_409_chunked_cut_in_chunk", Call::Event,
         head("409 Conflict", kChunked) + chunk(kRefusal).substr(0, 12), kNetwork},
        {"event_409_chunked_cut_in_chunk_size", Call::Event, head("409 Conflict", kChunked) + "2",
         kNetwork},
        {"event_409_chunked_without_last_chunk", Call::Event,
         head("409 Conflict", kChunked) + chunk(kRefusal), kNetwork},
        {"event_401_chunked_without_last_chunk", Call::Event,
         head("401 Unauthorized", kChunked) + chunk("{}"), kNetwork},
        {"state_200_chunked_without_last_chunk", Call::State,
         head("200 OK", kChunked) + chunk(state), kNetwork},
        {"event_503_chunked_cut_in_last_chunk", Call::Event,
         head("503 Service Unavailable", kChunked) + chunk("down") + "0\r\n", kNetwork},
    };
}

// Scripts after which the server sends nothing more and keeps the connection open: the whole-
// request timeout ends each of them.
std::vector<RawRow> stalled_rows() {
    const std::string state = kStateJson;
    return {
        {"event_stall_before_answer", Call::Event, "", kNetwork},
        {"event_stall_in_status_line", Call::Event, "HTTP/1.1 4", kNetwork},
        {"event_401_stall_in_headers", Call::Event, "HTTP/1.1 401 Unauthorized\r\n", kNetwork},
        {"event_stall_after_continue", Call::Event, kContinue, kNetwork},
        {"state_200_stall_in_body", Call::State, short_of("200 OK", state, state.size() + 1),
         kNetwork},
        {"event_401_stall_in_body", Call::Event, short_of("401 Unauthorized", "{", 2), kNetwork},
        {"event_409_stall_in_body", Call::Event,
         short_of("409 Conflict", kRefusal, kRefusal.size() + 1), kNetwork},
        {"event_503_stall_in_body", Call::Event, short_of("503 Service Unavailable", "d", 4),
         kNetwork},
        {"event_409_chunked_stall", Call::Event, head("409 Conflict", kChunked) + chunk(kRefusal),
         kNetwork},
        {"event_409_stall_in_body_until_close", Call::Event, head("409 Conflict") + kRefusal,
         kNetwork},
    };
}

class ClosedAnswer : public ::testing::TestWithParam<RawRow> {};

TEST_P(ClosedAnswer, CountsOnlyWhenComplete) {
    const RawRow& row = GetParam();
    RawTlsServer server({row.bytes, RawTlsServer::End::Close});
    auto client = make_client(server.origin());
    ASSERT_NE(client, nullptr);

    EXPECT_EQ(make_call(*client, row.call), row.expected);
    // The request arrived whole and was not repeated.
    EXPECT_EQ(server.requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(ApiClient, ClosedAnswer, ::testing::ValuesIn(closed_rows()),
                         [](const auto& info) { return std::string(info.param.name); });

// Every stalled answer lasts the whole-request timeout, so the rows run side by side, each with
// its own server and client.
TEST(StalledAnswer, CountsOnlyWhenComplete) {
    const std::vector<RawRow> rows = stalled_rows();
    std::vector<std::string> got(rows.size());
    std::vector<std::size_t> requests(rows.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        threads.emplace_back([&, i] {
            RawTlsServer server({rows[i].bytes, RawTlsServer::End::Stall});
            auto client = make_client(server.origin());
            if (client != nullptr) {
                got[i] = make_call(*client, rows[i].call);
            }
            requests[i] = server.requests().size();
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(got[i], rows[i].expected);
        EXPECT_EQ(requests[i], 1u);
    }
}

// ---- The requests as sent -------------------------------------------------------------------

struct RequestRow {
    const char* name;
    std::function<void(ApiClient&)> call;
    const char* method;
    const char* target;
    std::optional<std::string> authorization;
    std::optional<std::string> body;  // nullopt: no body and no Content-Type
};

std::vector<RequestRow> request_rows() {
    const std::string token = "dT0k.AZaz-09_~+/=";
    // The longest reason the engine makes: 500 characters, 1000 bytes, still one plain request
    // without an "Expect" header.
    std::string long_reason;
    for (int i = 0; i < 500; ++i) {
        long_reason += "ж";
    }
    return {
        {"bind",
         [](ApiClient& client) {
             (void)client.bind_device("1234-5678", "ноутбук \"Иры\"\\2 (linux)");
         },
         "POST", "/api/v1/bind", std::nullopt,
         R"json({"code":"1234-5678","device_name":"ноутбук \"Иры\"\\2 (linux)"})json"},
        {"state", [token](ApiClient& client) { (void)client.fetch_state(token); }, "GET",
         "/api/v1/state", "Bearer " + token, std::nullopt},
        {"start_event",
         [token](ApiClient& client) { (void)client.post_event(token, to_json(start_event())); },
         "POST", "/api/v1/events", "Bearer " + token,
         R"({"id":"6f1c2d3e-4b5a-4c7d-8e9f-0a1b2c3d4e5f","type":"start","at":1714543200})"},
        {"late_reason_event",
         [token](ApiClient& client) {
             (void)client.post_event(
                 token, to_json(Event{"0b9e8d7c-6a5b-4c3d-9e2f-1a0b9c8d7e6f", "late_reason", 0,
                                      "2024-04-30", "Пробки на \"Садовом\""}));
         },
         "POST", "/api/v1/events", "Bearer " + token,
         R"({"id":"0b9e8d7c-6a5b-4c3d-9e2f-1a0b9c8d7e6f","type":"late_reason","at":0,)"
         R"("date":"2024-04-30","reason":"Пробки на \"Садовом\""})"},
        {"longest_late_reason",
         [token, long_reason](ApiClient& client) {
             (void)client.post_event(
                 token, to_json(Event{"0b9e8d7c-6a5b-4c3d-9e2f-1a0b9c8d7e6f", "late_reason", 0,
                                      "2024-04-30", long_reason}));
         },
         "POST", "/api/v1/events", "Bearer " + token,
         R"({"id":"0b9e8d7c-6a5b-4c3d-9e2f-1a0b9c8d7e6f","type":"late_reason","at":0,)"
         R"("date":"2024-04-30","reason":")" +
             long_reason + R"("})"},
    };
}

void PrintTo(const RequestRow& row, std::ostream* out) {
    *out << row.name;
}

class RequestBytes : public ::testing::TestWithParam<RequestRow> {};

TEST_P(RequestBytes, MethodTargetHeadersAndBodyAreExact) {
    const RequestRow& row = GetParam();
    HttpsTestServer server;
    auto client = make_client(server.origin());
    ASSERT_NE(client, nullptr);

    row.call(*client);

    const std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const RecordedRequest& request = requests[0];
    EXPECT_EQ(request.method, row.method);
    EXPECT_EQ(request.target, row.target);  // no query string, nothing after the path

    std::multimap<std::string, std::string> expected{
        {"host", "127.0.0.1:" + std::to_string(server.port())},
        {"user-agent", "TarvelOffice/0.1.5"},
        {"accept", "*/*"},
    };
    if (row.authorization) {
        expected.emplace("authorization", *row.authorization);
    }
    if (row.body) {
        expected.emplace("content-type", "application/json");
        expected.emplace("content-length", std::to_string(row.body->size()));
    }
    EXPECT_EQ(request.headers, expected);
    EXPECT_EQ(request.body, row.body.value_or(""));
}

INSTANTIATE_TEST_SUITE_P(ApiClient, RequestBytes, ::testing::ValuesIn(request_rows()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ApiClientOptions, UserAgentNamesTheVersion) {
    HttpsTestServer server;
    for (const std::string version : {"0.1.5", "9.9.9"}) {
        auto client = ApiClient::create({server.origin(), trusted_ca_file().string(), version});
        ASSERT_TRUE(client) << client.error();
        (void)client.value()->fetch_state("t");
    }
    const std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("User-Agent"), "TarvelOffice/0.1.5");
    EXPECT_EQ(requests[1].header("User-Agent"), "TarvelOffice/9.9.9");
}

TEST(ApiClientOptions, CreateRefusesWhatCannotWork) {
    struct Row {
        ApiClientOptions options;
        std::optional<ErrorKind> refused;  // nullopt: created
    };
    using enum ErrorKind;
    const Row rows[] = {
        {{"https://127.0.0.1:8443", "", "0.1.5"}, std::nullopt},
        {{"https://office.example.ru", "", "0.1.5"}, std::nullopt},
        {{"http://127.0.0.1:8443", "", "0.1.5"}, ServerNotHttps},  // TLS is never optional
        {{"ftp://office.example.ru", "", "0.1.5"}, ServerNotHttps},
        {{"office example", "", "0.1.5"}, ServerNotHttps},
        {{"", "", "0.1.5"}, ServerNotHttps},
        {{"https://office.example.ru", "", ""}, NoVersion},  // the User-Agent needs the version
        {{"https://office.example.ru", "", "0.1.5\r\nX-Extra: 1"}, VersionNotSendable},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.options.base_url + " / " + row.options.version);
        auto created = ApiClient::create(row.options);
        EXPECT_EQ(created.has_value(), !row.refused);
        if (!created) {
            EXPECT_EQ(created.error().kind, row.refused);
        }
    }
}

// A header value with a control character would let a token end its header and add another;
// such a call fails before any connection is made.
TEST(ApiClientRequest, TokenWithControlCharacterIsNeverSent) {
    HttpsTestServer server;
    server.answer("GET", "/api/v1/state", {200, kStateJson});
    server.answer("POST", "/api/v1/events", {200, kStateJson});
    auto client = make_client(server.origin());
    ASSERT_NE(client, nullptr);

    const std::pair<const char*, std::string> tokens[] = {
        {"CR LF and a header", "abc\r\nX-Injected: yes"},
        {"LF", "abc\ndef"},
        {"CR", "abc\r"},
        {"NUL", std::string("abc\0def", 7)},
        {"DEL", "abc\x7f"},
        {"SOH",
         "\x01"
         "abc"},
        {"TAB", "abc\tdef"},
    };
    for (const auto& [label, token] : tokens) {
        SCOPED_TRACE(label);
        EXPECT_EQ(outcome(client->fetch_state(token)), kNetwork);
        EXPECT_EQ(outcome(client->post_event(token, to_json(start_event()))), kNetwork);
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(server.connections(), 0);

    // The client is unharmed: a proper token goes through afterwards.
    EXPECT_EQ(outcome(client->fetch_state("abc")), decoded(full_state()));
    EXPECT_EQ(server.requests().size(), 1u);
}

// ---- TLS ------------------------------------------------------------------------------------

TEST(ApiClientTls, ServerMustProveItsIdentity) {
    using Certificate = HttpsTestServer::Certificate;
    struct Row {
        const char* name;
        Certificate certificate;
        const char* host;
        bool trust_test_ca;  // false: the system's authorities only
        bool succeeds;
    };
    const Row rows[] = {
        {"trusted, by address", Certificate::Trusted, "127.0.0.1", true, true},
        {"trusted, by name", Certificate::Trusted, "localhost", true, true},
        {"authority not trusted", Certificate::UntrustedCa, "127.0.0.1", true, false},
        {"certificate for another host", Certificate::WrongHost, "127.0.0.1", true, false},
        {"test authority not in the system store", Certificate::Trusted, "127.0.0.1", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HttpsTestServer server(row.certificate);
        server.answer("GET", "/api/v1/state", {200, kStateJson});
        const std::string origin =
            std::string("https://") + row.host + ":" + std::to_string(server.port());
        auto client = make_client(origin, row.trust_test_ca ? trusted_ca_file().string() : "");
        ASSERT_NE(client, nullptr);

        EXPECT_EQ(outcome(client->fetch_state("device-token")),
                  row.succeeds ? decoded(full_state()) : "CertificateUnverified");
        // A refused server was reached, yet heard no request (and so no token).
        EXPECT_GE(server.connections(), 1);
        EXPECT_EQ(server.requests().size(), row.succeeds ? 1u : 0u);
    }
}

// ---- Connections ------------------------------------------------------------------------------

TEST(ApiClientConnections, OneConnectionCarriesSuccessiveCalls) {
    HttpsTestServer server;
    server.answer("GET", "/api/v1/state", {200, kStateJson});
    server.answer("POST", "/api/v1/bind", {200, R"({"token":"t-1","employee":"Ирина"})"});
    server.answer_next("POST", "/api/v1/events", {200, kStateJson});
    server.answer_next("POST", "/api/v1/events", {400, R"({"error":"reason_exists"})"});
    server.answer_next("GET", "/api/v1/state", {401, R"({"message":"Устройство отозвано"})"});
    server.answer_next("GET", "/api/v1/state", {503, "<h1>down</h1>"});
    auto client = make_client(server.origin());
    ASSERT_NE(client, nullptr);

    // Answers with and without a usable body alike leave the connection fit for the next call.
    EXPECT_EQ(outcome(client->post_event("t", to_json(start_event()))), decoded(full_state()));
    EXPECT_EQ(outcome(client->post_event("t", to_json(start_event()))),
              unexplained("reason_exists", "400"));
    EXPECT_EQ(outcome(client->fetch_state("t")), "Unauthorized");
    EXPECT_EQ(outcome(client->fetch_state("t")), "ServerUnavailable");
    EXPECT_EQ(outcome(client->fetch_state("t")), decoded(full_state()));
    EXPECT_TRUE(client->bind_device("1234-5678", "office-pc (linux)"));

    EXPECT_EQ(server.connections(), 1);
    const std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 6u);
    for (const RecordedRequest& request : requests) {
        EXPECT_EQ(request.connection, 1) << request.method << " " << request.path;
    }
}

// Many threads share one client; each must get the answer to its own request.
TEST(ApiClientConnections, ConcurrentCallsFromManyThreads) {
    HttpsTestServer server;
    const auto echo_token = [](const RecordedRequest& request) {
        ServerState state;
        state.server_time = 1;
        state.date = "2024-05-01";
        state.employee = request.header("Authorization").value_or("none");
        return TestAnswer(200, to_json(state));
    };
    server.answer_with("GET", "/api/v1/state", echo_token);
    server.answer_with("POST", "/api/v1/events", echo_token);
    auto client = make_client(server.origin());
    ASSERT_NE(client, nullptr);

    constexpr int kThreads = 8;
    constexpr int kCallsEach = 25;
    std::vector<std::vector<std::string>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string token = "thread-" + std::to_string(t);
            for (int i = 0; i < kCallsEach; ++i) {
                auto result = i % 2 == 0 ? client->fetch_state(token)
                                         : client->post_event(token, to_json(start_event()));
                seen[t].push_back(result ? result->employee : outcome(result));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }

    for (int t = 0; t < kThreads; ++t) {
        EXPECT_THAT(seen[t], ::testing::Each("Bearer thread-" + std::to_string(t)));
    }
    EXPECT_EQ(server.requests().size(), std::size_t{kThreads * kCallsEach});
}

// The one slow test: the server sends its headers and a little of the body, then stalls. The
// bounds only tell a timeout from a hang.
TEST(ApiClientTimeout, StalledBodyFailsAfterTheWholeRequestTimeout) {
    HttpsTestServer server;
    server.answer("GET", "/api/v1/state", TestAnswer(200, kStateJson).stall_after(20));
    auto client = make_client(server.origin());
    ASSERT_NE(client, nullptr);

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome(client->fetch_state("device-token")), kNetwork);
    const auto waited = std::chrono::steady_clock::now() - started;

    EXPECT_GE(waited, std::chrono::seconds(9));
    EXPECT_LT(waited, std::chrono::seconds(60));
    EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace tarvel
