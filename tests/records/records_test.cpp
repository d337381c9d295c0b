#include <gtest/gtest.h>

#include "records/records.h"

namespace tarvel {
namespace {

struct ReadCase {
    const char* name;
    const char* json;
    bool readable;
};

class ServerStateReading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ServerStateReading, AcceptsOnlyWellFormedStates) {
    EXPECT_EQ(read_server_state(GetParam().json).has_value(), GetParam().readable)
        << GetParam().json;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ServerStateReading,
    ::testing::Values(
        ReadCase{"minimal", R"({"server_time":1,"date":"2025-01-01"})", true},
        ReadCase{"white_space_around", " \n{\"server_time\":1,\"date\":\"d\"}\t ", true},
        ReadCase{"missing_date", R"({"server_time":1})", false},
        ReadCase{"missing_server_time", R"({"date":"d"})", false},
        ReadCase{"duplicate_known_key", R"({"server_time":1,"date":"a","date":"b"})", false},
        ReadCase{
            "duplicate_nested_key",
            R"({"server_time":1,"date":"d","today":{"status":"working","status":"x","started_at":1}})",
            false},
        ReadCase{"unknown_keys_any_value",
                 R"({"server_time":1,"date":"d","future":{"a":[1,2,{"b":null}]},"x":1.5})", true},
        // Only a key the record knows may not be given twice; unknown ones are skipped whatever
        // they hold, however often.
        ReadCase{"duplicate_unknown_key", R"({"server_time":1,"date":"d","x":1,"x":2})", true},
        ReadCase{"unknown_key_three_times_with_objects",
                 R"({"x":{"date":1},"server_time":1,"x":[{"x":1,"x":2}],"date":"d","x":null})",
                 true},
        ReadCase{
            "duplicate_unknown_key_nested",
            R"({"server_time":1,"date":"d","today":{"status":"w","n":1,"n":1,"started_at":1}})",
            true},
        ReadCase{"duplicate_known_key_same_value", R"({"server_time":1,"date":"d","date":"d"})",
                 false},
        ReadCase{"duplicate_default_key",
                 R"({"server_time":1,"date":"d","utc_offset":0,"utc_offset":0})", false},
        ReadCase{"duplicate_optional_key_null",
                 R"({"server_time":1,"date":"d","today":null,"today":null})", false},
        ReadCase{
            "duplicate_key_in_pending_entry",
            R"({"server_time":1,"date":"d","pending_reasons":[{"date":"a","late_minutes":1,"date":"a"}]})",
            false},
        ReadCase{"int_with_fraction", R"({"server_time":1.0,"date":"d"})", false},
        ReadCase{"int_with_exponent", R"({"server_time":1e3,"date":"d"})", false},
        ReadCase{"int64_max", R"({"server_time":9223372036854775807,"date":"d"})", true},
        ReadCase{"int64_min", R"({"server_time":-9223372036854775808,"date":"d"})", true},
        ReadCase{"above_int64", R"({"server_time":9223372036854775808,"date":"d"})", false},
        ReadCase{"below_int64", R"({"server_time":-9223372036854775809,"date":"d"})", false},
        ReadCase{"int_as_string", R"({"server_time":"1","date":"d"})", false},
        ReadCase{"default_key_null", R"({"server_time":1,"date":"d","utc_offset":null})", false},
        ReadCase{"default_key_wrong_type", R"({"server_time":1,"date":"d","employee":5})", false},
        ReadCase{"optional_null", R"({"server_time":1,"date":"d","today":null,"schedule":null})",
                 true},
        ReadCase{"optional_wrong_type", R"({"server_time":1,"date":"d","today":"x"})", false},
        ReadCase{
            "bool_as_int",
            R"({"server_time":1,"date":"d","today":{"status":"w","started_at":1,"auto_ended":1}})",
            false},
        ReadCase{"pending_not_array", R"({"server_time":1,"date":"d","pending_reasons":{}})",
                 false},
        ReadCase{"pending_bad_entry",
                 R"({"server_time":1,"date":"d","pending_reasons":[{"date":"d"}]})", false},
        ReadCase{"schedule_missing_end",
                 R"({"server_time":1,"date":"d","schedule":{"start":"09:00"}})", false},
        ReadCase{"array_instead_of_object", R"([1,"d"])", false},
        ReadCase{"trailing_characters", R"({"server_time":1,"date":"d"} x)", false},
        ReadCase{"two_values", R"({"server_time":1,"date":"d"}{})", false},
        ReadCase{"empty_text", "", false},
        ReadCase{"invalid_utf8", "{\"server_time\":1,\"date\":\"\xff\"}", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServerStateReading, MissingDefaultsTakeTheirValues) {
    auto state = read_server_state(R"({"server_time":5,"date":"2025-05-05"})");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->server_time, 5);
    EXPECT_EQ(state->date, "2025-05-05");
    EXPECT_EQ(state->utc_offset, 0);
    EXPECT_EQ(state->employee, "");
    EXPECT_FALSE(state->today);
    EXPECT_FALSE(state->schedule);
    EXPECT_TRUE(state->pending_reasons.empty());
    EXPECT_EQ(state->late_grace_min, 0);
}

TEST(ServerDayReading, EndedAtNullOrMissingMeansOpen) {
    for (const char* json : {R"({"status":"working","started_at":7})",
                             R"({"status":"working","started_at":7,"ended_at":null})"}) {
        auto day = read_server_day(json);
        ASSERT_TRUE(day) << json;
        EXPECT_FALSE(day->ended_at);
        EXPECT_EQ(day->late_minutes, 0);
        EXPECT_FALSE(day->off_schedule);
        EXPECT_FALSE(day->auto_ended);
    }
    EXPECT_FALSE(read_server_day(R"({"status":"working"})"));
}

TEST(IndexReading, CurrentIsOptionalAccountsRequired) {
    auto with_null = read_index(R"({"accounts":[],"current":null})");
    ASSERT_TRUE(with_null);
    EXPECT_FALSE(with_null->current);
    auto missing = read_index(R"({"accounts":[{"id":"main","employee":"A"}]})");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->current);
    EXPECT_EQ(missing->accounts.at(0).id, "main");
    EXPECT_FALSE(read_index(R"({"current":"main"})"));
    EXPECT_FALSE(read_index(R"({"accounts":[{"id":"main"}]})"));
}

TEST(BodyReading, BothKeysDefaultToEmpty) {
    auto body = read_body("{}");
    ASSERT_TRUE(body);
    EXPECT_EQ(body->error, "");
    EXPECT_EQ(body->message, "");
    EXPECT_FALSE(read_body(R"({"error":null})"));
    EXPECT_FALSE(read_bind_resp(R"({"token":"t"})"));
}

// The error object is a Body whose "error" is a machine-readable code; anything else is not the
// server's word, however much it looks like an error.
TEST(BodyReading, ErrorObjectCarriesAMachineReadableCode) {
    const struct {
        const char* json;
        std::optional<Body> expected;
    } rows[] = {
        {R"({"error":"gone"})", Body{"gone", ""}},
        {R"({"error":"office_closed","message":"Офис закрыт"})",
         Body{"office_closed", "Офис закрыт"}},
        {R"({"error":"v2.bad-code_9","message":"","x":1})", Body{"v2.bad-code_9", ""}},
        {R"({"message":"no Route matched with those values"})", std::nullopt},
        {R"({"message":"Forbidden"})", std::nullopt},
        {R"({"timestamp":"2027-01-02T09:05:00Z","status":404,"error":"Not Found","path":"/api"})",
         std::nullopt},
        {R"({"error":"not found","message":"Нет"})", std::nullopt},
        {R"({"error":"Unauthorized"})", std::nullopt},
        {R"({"error":"закрыто"})", std::nullopt},
        {R"({"error":"","message":"Нет"})", std::nullopt},
        {R"({"detail":"forbidden"})", std::nullopt},
        {"{}", std::nullopt},
        {R"({"error":null})", std::nullopt},
        {R"({"error":"gone","message":5})", std::nullopt},
        {R"(["error","message"])", std::nullopt},
        {"\xEF\xBB\xBF{\"error\":\"gone\"}", std::nullopt},
        {"<html>404</html>", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(read_error_object(row.json), row.expected) << row.json;
    }
}

// A binding answer must name a token and an employee: either empty could only fail later.
TEST(BindRespReading, EmptyTokenOrEmployeeIsUnreadable) {
    EXPECT_EQ(read_bind_resp(R"({"token":"t","employee":"Имя"})"), (BindResp{"t", "Имя"}));
    EXPECT_FALSE(read_bind_resp(R"({"token":"","employee":"Имя"})"));
    EXPECT_FALSE(read_bind_resp(R"({"token":"t","employee":""})"));
    EXPECT_FALSE(read_bind_resp(R"({"token":"t"})"));
}

// Every record reads a key given twice the same way: unreadable when it knows the key, skipped
// when it does not.
TEST(RepeatedKeys, OnlyKnownKeysGivenTwiceMakeARecordUnreadable) {
    struct Row {
        const char* json;
        bool (*readable)(std::string_view);
        bool expected;
    };
    const auto queue = [](std::string_view text) { return read_event_queue(text).has_value(); };
    const auto index = [](std::string_view text) { return read_index(text).has_value(); };
    const auto body = [](std::string_view text) { return read_body(text).has_value(); };
    const auto bind = [](std::string_view text) { return read_bind_resp(text).has_value(); };
    const Row rows[] = {
        {R"([{"id":"a","type":"start","at":1,"v":1,"v":2}])", queue, true},
        {R"([{"id":"a","type":"start","at":1,"at":1}])", queue, false},
        {R"([{"id":"a","type":"late_reason","at":0,"reason":"x","reason":"y"}])", queue, false},
        {R"({"accounts":[],"note":"a","note":"b"})", index, true},
        {R"({"accounts":[{"id":"main","employee":"A","x":1,"x":1}]})", index, true},
        {R"({"accounts":[],"accounts":[]})", index, false},
        {R"({"accounts":[],"current":"main","current":null})", index, false},
        {R"({"detail":"a","detail":"b","message":"m"})", body, true},
        {R"({"message":"a","message":"b"})", body, false},
        {R"({"token":"t","employee":"E","trace":1,"trace":2})", bind, true},
        {R"({"token":"t","employee":"E","token":"u"})", bind, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.readable(row.json), row.expected) << row.json;
    }
}

TEST(EventQueueReading, WholeArrayOrNothing) {
    auto empty = read_event_queue(" [ ] ");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_FALSE(read_event_queue("{}"));
    EXPECT_FALSE(read_event_queue(R"([{"id":"a","type":"start","at":1},{"id":"b"}])"));
}

TEST(EventWriting, OptionalKeysAreLeftOut) {
    Event start{"e1", "start", 100, std::nullopt, std::nullopt};
    EXPECT_EQ(to_json(start), R"({"id":"e1","type":"start","at":100})");
    Event reason{"e2", "late_reason", 0, "2025-05-05", "Пробка \"на\" мосту"};
    EXPECT_EQ(
        to_json(reason),
        R"({"id":"e2","type":"late_reason","at":0,"date":"2025-05-05","reason":"Пробка \"на\" мосту"})");
    EXPECT_EQ(to_json(std::vector<Event>{start}), R"([{"id":"e1","type":"start","at":100}])");
}

// Every text an event carries is escaped as JSON's writers escape it, and invalid UTF-8 (which
// no reader lets in) is replaced rather than sent.
TEST(EventWriting, TextsAreEscapedAsJsonWritersDo) {
    const struct {
        std::string reason;
        const char* written;
    } rows[] = {
        {"quote \" and backslash \\", R"("quote \" and backslash \\")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"slash / and delete \x7f", "\"slash / and delete \x7f\""},
        {"Пробка\n«на» мосту", "\"Пробка\\n«на» мосту\""},
        {"bad \xff byte", "\"bad \xef\xbf\xbd byte\""},
    };
    for (const auto& row : rows) {
        const Event event{"e", "late_reason", -7, "d", row.reason};
        EXPECT_EQ(to_json(event),
                  std::string(R"({"id":"e","type":"late_reason","at":-7,"date":"d",)") +
                      R"("reason":)" + row.written + "}")
            << row.reason;
    }
}

// The queue file's text is made of each event's text as it was written when the event joined.
TEST(EventWriting, AQueueIsWrittenAsTheListOfItsEvents) {
    const Event a{"a", "start", 1, std::nullopt, std::nullopt};
    const Event b{"b", "late_reason", 0, "2025-01-01", "ещё"};
    EventQueue queue{a, b};
    queue.push_back(a);
    queue.pop_front();
    EXPECT_EQ(to_json(queue), to_json(std::vector<Event>{b, a}));
    EXPECT_EQ(queue.json_at(0), to_json(b));
    queue.pop_back();
    queue.pop_back();
    EXPECT_EQ(to_json(queue), "[]");
}

TEST(Writing, AbsentOptionalsAreNullAndKeysKeepTheirOrder) {
    ServerState state;
    state.server_time = 1;
    state.date = "2025-01-02";
    EXPECT_EQ(
        to_json(state),
        R"({"server_time":1,"date":"2025-01-02","utc_offset":0,"employee":"","today":null,"schedule":null,"pending_reasons":[],"late_grace_min":0})");
    EXPECT_EQ(to_json(Index{}), R"({"accounts":[],"current":null})");
    EXPECT_EQ(
        to_json(ServerDay{"working", 5, std::nullopt, 0, false, false}),
        R"({"status":"working","started_at":5,"ended_at":null,"late_minutes":0,"off_schedule":false,"auto_ended":false})");
}

TEST(Writing, ReadingBackGivesTheSameRecord) {
    ServerState state;
    state.server_time = -5;
    state.date = "2024-05-01";
    state.utc_offset = 10800;
    state.employee = "Иванова Мария Петровна";
    state.today = ServerDay{"finished", 10, 20, 3, true, true};
    state.schedule = ScheduleToday{"09:00", "18:00"};
    state.pending_reasons = {{"2024-04-30", 12}, {"2024-05-01", 61}};
    state.late_grace_min = 10;
    EXPECT_EQ(read_server_state(to_json(state)), state);

    Index index{{{"3fa2c1d0", "А"}, {"main", "Б"}}, "main"};
    EXPECT_EQ(read_index(to_json(index)), index);

    std::vector<Event> queue{{"a", "start", 1, std::nullopt, std::nullopt},
                             {"b", "late_reason", 0, "2025-01-01", "ещё"}};
    EXPECT_EQ(read_event_queue(to_json(queue)), queue);
    EXPECT_EQ(read_bind_resp(to_json(BindResp{"tok", "Имя"})), (BindResp{"tok", "Имя"}));
    EXPECT_EQ(read_body(to_json(Body{"code", "msg"})), (Body{"code", "msg"}));
}

}  // namespace
}  // namespace tarvel
