// Strict JSON reading: what the reader takes and refuses, and the values it hands over, with the
// corners of the grammar and of UTF-8 that a reader of outside input meets.
#include "base/json_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "scoped_locale.h"

namespace tarvel {
namespace {

struct Row {
    const char* name;
    std::string text;
    // The document as nlohmann writes it back, or "" when the text is unreadable.
    std::string read;
};

std::string read_back(std::string_view text) {
    const std::optional<nlohmann::json> document = json::parse_strict(text);
    return document ? document->dump() : "";
}

TEST(JsonReading, TakesOneValueAndRefusesEverythingElse) {
    const Row rows[] = {
        {"white space around", " \t\r\n{ \"a\" : [ 1 , true , null ] }\n",
         R"({"a":[1,true,null]})"},
        {"empty containers", "[{},[],{ },[ ]]", "[{},[],{},[]]"},
        {"scalar alone", "\"x\"", "\"x\""},
        {"byte order mark first", "\xEF\xBB\xBF[1]", "[1]"},
        {"byte order mark cut", "\xEF\xBB[1]", ""},
        {"byte order mark after white space", " \xEF\xBB\xBF[1]", ""},
        {"a NUL byte ends the text", std::string("[1]\0[2", 6), "[1]"},
        {"a NUL byte where a value is due", std::string("[\0]", 3), ""},
        {"empty", "", ""},
        {"only white space", "  ", ""},
        {"trailing comma in an array", "[1,]", ""},
        {"trailing comma in an object", R"({"a":1,})", ""},
        {"key not a string", "{1:2}", ""},
        {"missing colon", R"({"a" 1})", ""},
        {"two values", "[1][2]", ""},
        {"unclosed", R"({"a":[1})", ""},
        {"wrong closer", "[1}", ""},
        {"literal cut", "[tru]", ""},
        {"literal in capitals", "[True]", ""},
        {"comment", "[1]//", ""},
        {"deep nesting", std::string(1000, '[') + std::string(1000, ']'),
         std::string(1000, '[') + std::string(1000, ']')},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(read_back(row.text), row.read) << row.name;
    }
}

TEST(JsonReading, NumbersAreIntegersWherePossibleAndFiniteAlways) {
    const Row rows[] = {
        {"zero and minus zero", "[0,-0]", "[0,0]"},
        {"64-bit limits", "[-9223372036854775808,18446744073709551615]",
         "[-9223372036854775808,18446744073709551615]"},
        {"beyond 64 bits a double", "[-9223372036854775809,18446744073709551616]",
         "[-9.223372036854776e+18,1.8446744073709552e+19]"},
        {"fraction and exponent", "[1.5,-2e3,1E-2,3e+0]", "[1.5,-2000.0,0.01,3.0]"},
        {"underflow is zero", "[1e-400]", "[0.0]"},
        {"overflow is refused", "[1e400]", ""},
        {"an integer too long for a double", "[" + std::string(400, '9') + "]", ""},
        {"leading zero", "[01]", ""},
        {"leading plus", "[+1]", ""},
        {"bare minus", "[-]", ""},
        {"point without digits", "[1.]", ""},
        {"point first", "[.5]", ""},
        {"exponent without digits", "[1e+]", ""},
        {"hexadecimal", "[0x10]", ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(read_back(row.text), row.read) << row.name;
    }
}

// Whatever the locale's decimal point, a point is one.
TEST(JsonReading, ReadsFractionsInAnyLocale) {
    testing::ScopedLocale russian("ru_RU", "UTF-8");
    ASSERT_TRUE(russian.active()) << russian.problem();
    EXPECT_EQ(read_back("[2.5]"), "[2.5]");
}

TEST(JsonReading, StringsAreValidUtf8WithTheirEscapesResolved) {
    const Row rows[] = {
        {"every short escape", R"(["\" \\ \/ \b \f \n \r \t"])", R"(["\" \\ / \b \f \n \r \t"])"},
        {"unicode escapes", R"(["\u0041\u00e9\u0416\u20ac"])", "[\"Aé\xD0\x96€\"]"},
        {"escaped NUL", R"(["a\u0000b"])", R"(["a\u0000b"])"},
        {"surrogate pair", R"(["\ud83d\ude00"])", "[\"\xF0\x9F\x98\x80\"]"},
        {"lone high surrogate", R"(["\ud83d"])", ""},
        {"high surrogate and no low one", R"(["\ud83d\u0041"])", ""},
        {"lone low surrogate", R"(["\ude00"])", ""},
        {"short unicode escape", R"(["\u12"])", ""},
        {"unknown escape", R"(["\x41"])", ""},
        {"control character", "[\"a\tb\"]", ""},
        {"delete is a character", "[\"\x7F\"]", "[\"\x7F\"]"},
        {"two, three and four bytes", "[\"\xC2\xA9\xE2\x82\xAC\xF4\x8F\xBF\xBF\"]",
         "[\"\xC2\xA9\xE2\x82\xAC\xF4\x8F\xBF\xBF\"]"},
        {"overlong two bytes", "[\"\xC0\xAF\"]", ""},
        {"overlong three bytes", "[\"\xE0\x80\xAF\"]", ""},
        {"encoded surrogate", "[\"\xED\xA0\x80\"]", ""},
        {"beyond U+10FFFF", "[\"\xF4\x90\x80\x80\"]", ""},
        {"lone continuation byte", "[\"\x80\"]", ""},
        {"sequence cut by the quote", "[\"\xE2\x82\"]", ""},
        {"unterminated", "[\"abc", ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(read_back(row.text), row.read) << row.name;
    }
}

TEST(JsonReading, AKeyGivenTwiceIsRefusedOrMarked) {
    EXPECT_FALSE(json::parse_strict(R"({"a":1,"a":1})"));
    EXPECT_TRUE(json::parse_strict(R"({"a":1,"b":{"a":1}})"));
    const std::optional<nlohmann::json> marked =
        json::parse_strict(R"({"a":{"x":1},"b":2,"a":[3]})", json::RepeatedKeys::Mark);
    ASSERT_TRUE(marked);
    EXPECT_TRUE((*marked)["a"].is_binary());
    EXPECT_EQ((*marked)["b"], 2);
}

}  // namespace
}  // namespace tarvel
