/*
 * Tests how version strings are parsed and how the results compare. The ordering and build
 * metadata tests turn literals into versions through v(), which expects each to parse, while the
 * refusal test calls Version::parse directly because an empty result is what it wants.
 */
#include "updater/version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvel::updater {
namespace {

Version v(const char* text) {
    auto version = Version::parse(text);
    EXPECT_TRUE(version.has_value()) << text;
    // EXPECT_TRUE records a failure but carries on, so a bad literal falls back to 0.0.0 instead
    // of reading an empty optional. The fallback is evaluated on every call, so 0.0.0 must itself
    // parse.
    return version.value_or(*Version::parse("0.0.0"));
}

// Each version is strictly older than the next: Semantic Versioning's own precedence example,
// plus numbers that only compare right as numbers.
TEST(VersionTest, OrdersAsSemanticVersioningDoes) {
    // As text, 0.10.0 would sort before 0.2.0. The last major number has twenty digits and exceeds
    // an unsigned 64-bit integer.
    const std::vector<const char*> ascending = {"0.1.4",
                                                "0.1.5-rc.1",
                                                "0.1.5",
                                                "0.2.0",
                                                "0.10.0",
                                                "1.0.0-alpha",
                                                "1.0.0-alpha.1",
                                                "1.0.0-alpha.beta",
                                                "1.0.0-beta",
                                                "1.0.0-beta.2",
                                                "1.0.0-beta.11",
                                                "1.0.0-rc.1",
                                                "1.0.0",
                                                "1.0.1",
                                                "2.0.0",
                                                "10.0.0",
                                                "99999999999999999999.0.0"};
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        EXPECT_LT(v(ascending[i]), v(ascending[i + 1]))
            << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(v(ascending[i + 1]), v(ascending[i]));
    }
}

TEST(VersionTest, BuildMetadataDoesNotCount) {
    EXPECT_EQ(v("0.1.5+build.7"), v("0.1.5"));
    // The hyphen in a-b comes after the plus, so it belongs to the build metadata and starts no
    // pre-release.
    EXPECT_EQ(v("0.1.5-rc.1+a-b"), v("0.1.5-rc.1+c"));
    EXPECT_LT(v("0.1.5-rc.1+zzz"), v("0.1.5"));
}

TEST(VersionTest, RefusesWhatIsNotASemanticVersion) {
    // Covers wrong part counts, leading zeros, empty identifiers, stray spaces and characters
    // outside ASCII letters, digits and hyphens.
    for (const char* text : {"", "0.1", "0.1.5.1", "v0.1.5", "01.1.5", "0.01.5", "0.1.05", "0.1.5-",
                             "0.1.5+", "0.1.5-rc..1", "0.1.5-rc.01", "0.1.5-rc_1", "0.1.5+b..1",
                             " 0.1.5", "0.1.5 ", "0.1.-5", "a.b.c", "0.1.5-ру"}) {
        EXPECT_FALSE(Version::parse(text).has_value()) << '"' << text << '"';
    }
}

}  // namespace
}  // namespace tarvel::updater
