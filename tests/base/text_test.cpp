// The UTF-8 helpers: invalid bytes replaced as Python and Rust decode them, and system messages
// of a locale whose character set is not UTF-8 turned into UTF-8.
#include "base/text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "scoped_locale.h"

namespace tarvel {
namespace {

const std::string kReplacement = "\xEF\xBF\xBD";

std::string replacements(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += kReplacement;
    }
    return out;
}

TEST(ReplaceInvalidUtf8, OneReplacementPerMaximalInvalidSubpart) {
    struct Row {
        const char* name;
        std::string bytes;
        std::string expected;
    };
    const Row rows[] = {
        {"valid text unchanged", "офис-7 \xF0\x9F\x98\x80", "офис-7 \xF0\x9F\x98\x80"},
        {"empty", "", ""},
        // The example of the Unicode standard: a truncated four-byte and three-byte sequence,
        // then lone continuation bytes.
        {"truncated sequences and lone continuations",
         "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a" + replacements(3) + "b" + kReplacement + "c" + replacements(2) + "d"},
        {"truncated four-byte sequence at the end", "pc\xF0\x9F\x98", "pc" + kReplacement},
        {"truncated three-byte sequence at the end", "\xE2\x82", kReplacement},
        {"truncated sequence before ASCII", "\xE2\x82x", kReplacement + "x"},
        {"truncated sequence before another lead", "\xE2\x82\xD0\xB6", kReplacement + "ж"},
        {"overlong two-byte form", "\xC0\xAF", replacements(2)},
        {"overlong three-byte form", "\xE0\x80\xAF", replacements(3)},
        {"surrogate", "\xED\xA0\x80", replacements(3)},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", replacements(4)},
        {"lead byte that never starts a sequence", "\xF5\x80", replacements(2)},
        {"lone bytes of another character set", "\xF0\xC6\xC9\xD3", replacements(4)},
        {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"last before the surrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(text::replace_invalid_utf8(row.bytes), row.expected) << row.name;
    }
}

TEST(FromLocaleCharset, UtfEightAndAsciiLocalesOnlyReplaceInvalidBytes) {
    // The test process runs in the "C" locale, whose character set is ASCII.
    EXPECT_EQ(text::from_locale_charset("No space left on device"), "No space left on device");
    EXPECT_EQ(text::from_locale_charset("диск \xFF"), "диск " + kReplacement);
}

TEST(FromLocaleCharset, MessageOfAKoi8Locale) {
    testing::ScopedLocale koi8("ru_RU", "KOI8-R");
    ASSERT_TRUE(koi8.active()) << koi8.problem();
    const char* message = std::strerror(EISDIR);
    ASSERT_STREQ(message, "\xFC\xD4\xCF\x20\xCB\xC1\xD4\xC1\xCC\xCF\xC7");  // in KOI8-R

    EXPECT_EQ(text::from_locale_charset(message), "Это каталог");
    EXPECT_EQ(text::from_locale_charset("\xFC\xD4\xCF"), "Это");
}

}  // namespace
}  // namespace tarvel
