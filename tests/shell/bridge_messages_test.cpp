#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shell/bridge_messages.h"

#include "base/catalogue.h"

namespace tarvel {
namespace {

using Json = nlohmann::json;

TEST(ReadBridgeCall, TakesTheCommandAndItsArgumentsAsGiven) {
    const auto call = read_bridge_call(R"({"cmd":"bind","args":{"code":"1234-5678","x":[1]}})");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->command, "bind");
    EXPECT_EQ(call->args, Json::parse(R"({"code":"1234-5678","x":[1]})"));
}

TEST(ReadBridgeCall, WithoutArgumentsGivesAnEmptyObject) {
    const auto call = read_bridge_call(R"({"cmd":"get_view"})");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->args, Json::object());
}

TEST(ReadBridgeCall, PassesArgumentsOfAnyTypeOnForTheCommandToRefuse) {
    const auto call = read_bridge_call(R"({"cmd":"bind","args":12345678})");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->args, Json(12345678));
}

class MalformedCall : public ::testing::TestWithParam<const char*> {};

TEST_P(MalformedCall, IsRefused) {
    EXPECT_FALSE(read_bridge_call(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Messages, MalformedCall,
                         ::testing::Values("", "null", "\"get_view\"", "[\"get_view\"]", "{}",
                                           R"({"cmd":null})", R"({"cmd":7})",
                                           R"({"command":"get_view"})", R"({"cmd":"get_view")",
                                           // Read strictly, once: no key twice, only UTF-8.
                                           R"({"cmd":"get_view","cmd":"bind"})",
                                           R"({"cmd":"bind","args":{"code":"1","code":"2"}})",
                                           "{\"cmd\":\"bind\",\"args\":{\"code\":\"\xff\"}}"));

TEST(ReadPageState, TakesTheFlag) {
    EXPECT_EQ(read_page_state(Json::parse(R"({"keeps":true})")), true);
    EXPECT_EQ(read_page_state(Json::parse(R"({"keeps":false})")), false);
}

class MalformedPageState : public ::testing::TestWithParam<const char*> {};

// Anything else leaves the shell's idea of the page unchanged, so a page is never released on a
// report it did not mean.
TEST_P(MalformedPageState, IsRefused) {
    EXPECT_EQ(read_page_state(Json::parse(GetParam(), nullptr, false)), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Messages, MalformedPageState,
                         ::testing::Values("", "null", "{}", "[true]", R"({"keeps":1})",
                                           R"({"keeps":"false"})", R"({"keeps":null})",
                                           R"({"keeps":false,"more":1})", R"({"keeps":false)"));

TEST(BridgeAnswer, CarriesTheCommandsValue) {
    EXPECT_EQ(Json::parse(bridge_answer("get_view", std::string(R"({"bound":false,"queued":0})"))),
              Json::parse(R"({"ok":{"bound":false,"queued":0}})"));
    EXPECT_EQ(bridge_answer("late_preview", std::string("-5")), R"({"ok":-5})");
    // The command's text goes in as it was written, without being read again.
    EXPECT_EQ(bridge_answer("get_view", std::string(R"({"b":1,"a":[]})")),
              R"({"ok":{"b":1,"a":[]}})");
}

TEST(BridgeAnswer, CarriesTheErrorSentenceAsAString) {
    const std::string sentence = "Код не найден или истёк \"</script>\u2028";
    const Json refused =
        Json::parse(bridge_answer("bind", Unexpected{Error{ErrorKind::Rejected, sentence}}));
    EXPECT_EQ(refused, (Json{{"error", sentence}}));
    // The errors about the call itself name the command.
    const Json unknown =
        Json::parse(bridge_answer("sync_later", Unexpected{Error{ErrorKind::UnknownCommand, {}}}));
    EXPECT_EQ(unknown, (Json{{"error", catalogue::command_error(
                                           "sync_later", Error{ErrorKind::UnknownCommand, {}})}}));
}

// A system message in a locale that is not UTF-8, or any other stray bytes: the answer is still
// JSON, with each invalid piece of the text replaced.
TEST(BridgeAnswer, AnErrorThatIsNotUtf8ArrivesWithItsInvalidBytesReplaced) {
    const std::pair<std::string, std::string> rows[] = {
        {"Не удалось сохранить событие: \xFC\xD4\xCF",
         "Не удалось сохранить событие: \uFFFD\uFFFD\uFFFD"},
        {"\x80 \xE2\x82 \xF0\x9F\x98", "\uFFFD \uFFFD \uFFFD"},
        {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
    };
    for (const auto& [error, shown] : rows) {
        const Json answer =
            Json::parse(bridge_answer("start_day", Unexpected{Error{ErrorKind::System, error}}));
        EXPECT_EQ(answer, (Json{{"error", shown}}));
    }
}

// Text from the server (here an employee's name) that would end a string, a script or a line
// of script if it were pasted in as it stands.
const char* const kHostile[] = {
    "\"); window.pwned = 1; (\"",
    "</script><script>window.pwned = 1</script>",
    "line\u2028separator\u2029and\nnewline",
    "back\\slash' quote ` tick ${template}",
    "Иванова Мария Петровна",
};

class EventScript : public ::testing::TestWithParam<const char*> {};

TEST_P(EventScript, KeepsOutsideTextInsideAJsonString) {
    const Json view = {{"employee", GetParam()}, {"bound", true}};
    const auto script = event_script("view", view.dump());
    ASSERT_TRUE(script);
    const std::string prefix = "window.__tarvelEmit(\"view\",";
    const std::string suffix = ");";
    ASSERT_EQ(script->rfind(prefix, 0), 0u) << *script;
    ASSERT_GE(script->size(), prefix.size() + suffix.size());
    ASSERT_EQ(script->substr(script->size() - suffix.size()), suffix);
    // The part between is exactly one JSON value equal to the payload...
    const std::string argument =
        script->substr(prefix.size(), script->size() - prefix.size() - suffix.size());
    EXPECT_EQ(Json::parse(argument), view);
    // ...written in ASCII, so no character of it can end the script's line or string.
    for (unsigned char c : argument) {
        EXPECT_TRUE(c >= 0x20 && c < 0x7f) << "byte " << int(c) << " in " << argument;
    }
}

INSTANTIATE_TEST_SUITE_P(Names, EventScript, ::testing::ValuesIn(kHostile));

TEST(EventScript, ThePayloadMustBeJson) {
    EXPECT_FALSE(event_script("view", "window.pwned = 1"));
    EXPECT_FALSE(event_script("view", ""));
}

}  // namespace
}  // namespace tarvel
