#include "updater/manifest.h"

#include <gtest/gtest.h>

#include <string>

#include "errors.h"

namespace tarvel::updater {
namespace {

TEST(ManifestTest, PlatformKeysNameThisBuildsProcessor) {
    const auto keys = platform_keys();
    ASSERT_EQ(keys.size(), 2u);
#if defined(__x86_64__)
    EXPECT_EQ(keys[0], "linux-x86_64-app");
    EXPECT_EQ(keys[1], "linux-x86_64");
#endif
    EXPECT_EQ(keys[0], keys[1] + "-app");
}

struct ManifestCase {
    const char* name;
    std::string json;
    // On success: the url picked. On failure: part of the description.
    bool ok;
    std::string expected;
    std::string platform = "";  // on success: the key the entry was found under
};

void PrintTo(const ManifestCase& test, std::ostream* out) {
    *out << test.name;
}

class ManifestReadTest : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(ManifestReadTest, Reads) {
    const auto& test = GetParam();
    const auto release = read_manifest(test.json, {"linux-x86_64-app", "linux-x86_64"});
    if (test.ok) {
        ASSERT_TRUE(release) << release.error();
        EXPECT_EQ(release->url, test.expected);
        EXPECT_EQ(release->version, "1.2.3");
        EXPECT_EQ(release->signature, "c2ln");
        EXPECT_EQ(release->platform, test.platform);
    } else {
        ASSERT_FALSE(release) << release->url;
        EXPECT_EQ(release.error().kind, ErrorKind::ManifestInvalid);
        EXPECT_NE(release.error().detail.find(test.expected), std::string::npos) << release.error();
    }
}

const std::string kEntry = R"({"url":"https://h/app.tar.gz","signature":"c2ln"})";
const std::string kOther = R"({"url":"https://h/plain.tar.gz","signature":"c2ln"})";

INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestReadTest,
    ::testing::Values(
        ManifestCase{"AppKeyFirst",
                     R"({"version":"1.2.3","platforms":{"linux-x86_64":)" + kOther +
                         R"(,"linux-x86_64-app":)" + kEntry + "}}",
                     true, "https://h/app.tar.gz", "linux-x86_64-app"},
        ManifestCase{"PlainKeyWhenNoAppKey",
                     R"({"version":"1.2.3","notes":"n","pub_date":"2026-01-01T00:00:00Z",)"
                     R"("platforms":{"darwin-x86_64":)" +
                         kEntry + R"(,"linux-x86_64":)" + kOther + "}}",
                     true, "https://h/plain.tar.gz", "linux-x86_64"},
        ManifestCase{"TopLevelWithoutPlatforms",
                     R"({"version":"1.2.3","url":"https://h/top.tar.gz","signature":"c2ln"})", true,
                     "https://h/top.tar.gz"},
        ManifestCase{"UnknownFieldsIgnored",
                     R"({"version":"1.2.3","extra":[1,{}],"platforms":{"linux-x86_64-app":)"
                     R"({"url":"https://h/app.tar.gz","signature":"c2ln","size":5}}})",
                     true, "https://h/app.tar.gz", "linux-x86_64-app"},
        ManifestCase{"NoEntryForThisPlatform",
                     R"({"version":"1.2.3","platforms":{"darwin-x86_64-app":)" + kEntry + "}}",
                     false, "no package for this platform"},
        // With `platforms` present, a top-level url does not stand in for the missing entry.
        ManifestCase{"TopLevelUrlBesidePlatforms",
                     R"({"version":"1.2.3","url":"https://h/top","signature":"c2ln",)"
                     R"("platforms":{}})",
                     false, "no package for this platform"},
        ManifestCase{"EntryWithoutUrl",
                     R"({"version":"1.2.3","platforms":{"linux-x86_64":{"signature":"c2ln"}}})",
                     false, "no field \"url\""},
        ManifestCase{"EntryWithoutSignature",
                     R"({"version":"1.2.3","platforms":{"linux-x86_64":{"url":"https://h"}}})",
                     false, "no field \"signature\""},
        ManifestCase{"TopLevelWithoutUrl", R"({"version":"1.2.3","signature":"c2ln"})", false,
                     "no field \"url\""},
        ManifestCase{"NoVersion", R"({"url":"https://h","signature":"c2ln"})", false,
                     "no field \"version\""},
        ManifestCase{"VersionNotText", R"({"version":123,"url":"https://h","signature":"c2ln"})",
                     false, "\"version\""},
        ManifestCase{"EmptyUrl", R"({"version":"1.2.3","url":"","signature":"c2ln"})", false,
                     "\"url\""},
        ManifestCase{"NotesNotText",
                     R"({"version":"1.2.3","notes":5,"url":"https://h","signature":"c2ln"})", false,
                     "\"notes\""},
        ManifestCase{"PlatformsNotObject",
                     R"({"version":"1.2.3","platforms":[],"url":"https://h","signature":"c2ln"})",
                     false, "\"platforms\""},
        ManifestCase{"EntryNotObject",
                     R"({"version":"1.2.3","platforms":{"linux-x86_64":"https://h"}})", false,
                     "object"},
        ManifestCase{"NotAnObject", R"(["1.2.3"])", false, "object"},
        ManifestCase{"MalformedJson", R"({"version":"1.2.3",)", false, "not JSON"},
        ManifestCase{
            "DuplicateKey",
            R"({"version":"1.2.3","version":"9.9.9","url":"https://h","signature":"c2ln"})", false,
            "not JSON"},
        ManifestCase{"TrailingGarbage",
                     R"({"version":"1.2.3","url":"https://h","signature":"c2ln"} x)", false,
                     "not JSON"},
        ManifestCase{"Empty", "", false, "not JSON"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvel::updater
