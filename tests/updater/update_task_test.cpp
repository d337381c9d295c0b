// The update task end to end: a real HTTPS server with a test CA, packages made with tar and
// signed with minisign, unpacked into a real directory tree. Waits and the restart are injected.
#include "updater/update_task.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/catalogue.h"
#include "errors.h"
#include "https_test_server.h"
#include "release_tools.h"
#include "temp_dir.h"
#include "updater/manifest.h"

namespace tarvel::updater {
namespace {

using namespace std::chrono_literals;
using tarvel::testing::base64;
using tarvel::testing::HttpsTestServer;
using tarvel::testing::make_files;
using tarvel::testing::make_tar_gz;
using tarvel::testing::MinisignKey;
using tarvel::testing::read_file;
using tarvel::testing::snapshot;
using tarvel::testing::TempDir;
using tarvel::testing::TestAnswer;
using tarvel::testing::trusted_ca_file;
using tarvel::testing::write_file;

const std::string kManifestPath = "/updates/latest.json";
const std::string kPackagePath = "/releases/tarvel-office-0.2.0.tar.gz";
// The platform key the release command writes into the manifest, "linux-<processor>".
const std::string kPlatform = platform_keys().back();

class UpdateTaskTest : public ::testing::Test {
public:
    UpdateTaskTest() {
        make_files(install, {{"bin/tarvel-office", "#!/bin/sh\necho 0.1.5\n"},
                             {"share/tarvel-office/old.txt", "old"}});
        std::filesystem::permissions(install / "bin/tarvel-office", std::filesystem::perms(0755));
        config.endpoint = server.origin() + kManifestPath;
        config.pubkey = key.public_key_line();
        config.current_version = "0.1.5";
        config.ca_file = trusted_ca_file().string();
        config.install_dir = install;
        config.executable = install / "bin/tarvel-office";
        config.argv = {config.executable.string(), "--hidden"};

        hooks.wait = [this](std::chrono::seconds duration) {
            waits.push_back(duration);
            requests_at_wait.push_back(server.requests().size());
            return waits.size() <= attempts;
        };
        hooks.failed = [this](const Error& error) { failures.push_back(error); };
        hooks.package_managed = [this](const std::filesystem::path& installation) {
            package_managed.push_back(installation);
        };
        hooks.restart = [this](const std::filesystem::path& executable,
                               const std::vector<std::string>& argv) -> Result<void, Error> {
            restarts.push_back({executable, argv});
            return restart_result;
        };
    }

    // An application directory as a release would hold it, packed with tar as the release
    // script does: the directory's content at the archive's root.
    std::filesystem::path make_package(const std::map<std::string, std::string>& files) {
        const auto dir = work / ("app-" + std::to_string(++packages));
        make_files(dir, files);
        if (files.count("bin/tarvel-office") != 0) {
            std::filesystem::permissions(dir / "bin/tarvel-office", std::filesystem::perms(0755));
        }
        return pack(dir, {"."});
    }
    std::filesystem::path make_package() {
        return make_package({{"bin/tarvel-office", "#!/bin/sh\necho 0.2.0\n"},
                             {"share/tarvel-office/new.txt", "new"}});
    }
    std::filesystem::path pack(const std::filesystem::path& dir,
                               const std::vector<std::string>& members,
                               const std::vector<std::string>& tar_options = {}) {
        const auto archive = work / ("package-" + std::to_string(++packages) + ".tar.gz");
        make_tar_gz(archive, dir, members, tar_options);
        return archive;
    }

    // A copy of the package under the name it would have as a release of that version for that
    // platform, so that minisign's own trusted comment names it.
    std::filesystem::path release_file(const std::filesystem::path& package,
                                       const std::string& version,
                                       const std::string& platform = kPlatform) {
        const auto dir = work / ("release-" + std::to_string(++packages));
        std::filesystem::create_directories(dir);
        const auto file = dir / ("tarvel-office-" + version + "-" + platform + ".tar.gz");
        std::filesystem::copy_file(package, file);
        return file;
    }

    // Serves a manifest offering `version` under the platform key the release command writes,
    // with the package's signature file (by default a good one made by our key, whose trusted
    // comment names that release), and the package's bytes.
    void publish(const std::string& version, const std::filesystem::path& package,
                 std::optional<std::string> signature_file = std::nullopt,
                 const std::string& platform = kPlatform) {
        const std::string signature =
            signature_file ? *signature_file
                           : key.sign(package, "timestamp:1\tfile:tarvel-office-" + version + "-" +
                                                   kPlatform + ".tar.gz\thashed");
        serve_manifest(nlohmann::json{
            {"version", version},
            {"notes", "Исправления"},
            {"pub_date", "2026-12-01T10:00:00Z"},
            {"platforms",
             {{platform,
               {{"url", server.origin() + kPackagePath}, {"signature", base64(signature)}}}}}}
                           .dump());
        server.answer(
            "GET", kPackagePath,
            TestAnswer(200, read_file(package)).with_content_type("application/octet-stream"));
    }
    void serve_manifest(const std::string& body, int status = 200) {
        server.answer("GET", kManifestPath, TestAnswer(status, body));
    }

    std::size_t requests_to(const std::string& path) const {
        const auto requests = server.requests();
        return static_cast<std::size_t>(std::count_if(
            requests.begin(), requests.end(), [&](const auto& r) { return r.path == path; }));
    }

    void run() { run_update_task(config, hooks); }

    TempDir root;
    std::filesystem::path install = root / "opt" / "tarvel-office";
    TempDir work;
    MinisignKey key{work / "key"};
    HttpsTestServer server;
    UpdateTaskConfig config;
    UpdateTaskHooks hooks;
    int packages = 0;

    std::size_t attempts = 1;  // waits that return true; the next one ends the task
    std::vector<std::chrono::seconds> waits;
    std::vector<std::size_t> requests_at_wait;
    std::vector<Error> failures;
    std::vector<std::filesystem::path> package_managed;
    struct Restart {
        std::filesystem::path executable;
        std::vector<std::string> argv;
    };
    std::vector<Restart> restarts;
    Result<void, Error> restart_result;
};

TEST_F(UpdateTaskTest, InstallsANewerSignedReleaseAndRestarts) {
    const auto dir = work / "release";
    make_files(dir, {{"bin/tarvel-office", "#!/bin/sh\necho 0.2.0\n"},
                     {"share/tarvel-office/new.txt", "new"},
                     {"lib/helper", "set-id"},
                     {"lib/open", "world-writable"}});
    std::filesystem::create_directories(dir / "share/empty");
    std::filesystem::create_symlink("tarvel-office", dir / "bin/alias");
    std::filesystem::create_symlink("../../bin/tarvel-office", dir / "share/tarvel-office/run");
    chmod((dir / "bin/tarvel-office").c_str(), 0755);
    chmod((dir / "lib/helper").c_str(), 06755);
    chmod((dir / "lib/open").c_str(), 0777);
    publish("0.2.0", pack(dir, {"."}));

    run();

    EXPECT_TRUE(failures.empty()) << failures.front();
    const std::map<std::string, std::string> expected = {
        {"bin", "dir 493"},
        {"bin/alias", "link tarvel-office"},
        {"bin/tarvel-office", "file 493 #!/bin/sh\necho 0.2.0\n"},
        {"lib", "dir 493"},
        {"lib/helper", "file 493 set-id"},  // 0755: no set-user-id or set-group-id bit
        {"lib/open", "file 493 world-writable"},
        {"share", "dir 493"},
        {"share/empty", "dir 493"},
        {"share/tarvel-office", "dir 493"},
        {"share/tarvel-office/new.txt", "file 420 new"},
        {"share/tarvel-office/run", "link ../../bin/tarvel-office"},
    };
    EXPECT_EQ(snapshot(install), expected);
    // Nothing is left beside the installed directory: neither the old version nor the download.
    EXPECT_EQ(snapshot(root / "opt").size(), expected.size() + 1);
    ASSERT_EQ(restarts.size(), 1u);
    EXPECT_EQ(restarts[0].executable, install / "bin/tarvel-office");
    EXPECT_EQ(restarts[0].argv, config.argv);
    EXPECT_EQ(waits, std::vector<std::chrono::seconds>{120s});

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, kManifestPath);
    EXPECT_EQ(requests[0].header("accept"), "application/json");
    EXPECT_EQ(requests[0].header("user-agent"), "TarvelOffice/0.1.5");
    EXPECT_EQ(requests[1].path, kPackagePath);
    EXPECT_EQ(requests[1].header("accept"), "application/octet-stream");
}

TEST_F(UpdateTaskTest, TakesTheKeyAsTheBase64TextOfTheWholeKeyFile) {
    config.pubkey = base64(key.public_key_file());
    publish("0.2.0", make_package());
    run();
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_EQ(read_file(install / "share/tarvel-office/new.txt"), "new");
    EXPECT_EQ(restarts.size(), 1u);
}

TEST_F(UpdateTaskTest, FindsTheInstalledDirectoryAboveTheProgramsOwn) {
    config.install_dir.clear();
    publish("0.2.0", make_package());
    run();
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_EQ(read_file(install / "share/tarvel-office/new.txt"), "new");
    ASSERT_EQ(restarts.size(), 1u);
    EXPECT_EQ(restarts[0].executable, install / "bin/tarvel-office");
}

// The signature is bound to the release it is offered as: its trusted comment names the package
// file, as minisign writes by default, or the version and the platform.
struct SignedNameCase {
    const char* name;
    std::function<void(UpdateTaskTest&, const std::filesystem::path& package)> publish;
};

void PrintTo(const SignedNameCase& test, std::ostream* out) {
    *out << test.name;
}

class SignedNameTest : public UpdateTaskTest,
                       public ::testing::WithParamInterface<SignedNameCase> {};

TEST_P(SignedNameTest, InstallsWhenTheSignatureNamesTheOfferedRelease) {
    GetParam().publish(*this, make_package());
    run();
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_EQ(read_file(install / "share/tarvel-office/new.txt"), "new");
    EXPECT_EQ(restarts.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignedNameTest,
    ::testing::Values(
        SignedNameCase{"MinisignsOwnCommentNamingTheFile",
                       [](auto& t, const auto& package) {
                           t.publish("0.2.0", package,
                                     t.key.sign_naming_the_file(t.release_file(package, "0.2.0")));
                       }},
        SignedNameCase{"VersionAndPlatformFields",
                       [](auto& t, const auto& package) {
                           t.publish("0.2.0", package,
                                     t.key.sign(package, "timestamp:1\tversion:0.2.0\tplatform:" +
                                                             kPlatform));
                       }},
        SignedNameCase{"LegacySignature",
                       [](auto& t, const auto& package) {
                           t.publish("0.2.0", package,
                                     t.key.sign(package,
                                                "file:tarvel-office-0.2.0-" + kPlatform + ".tar.gz",
                                                true));
                       }},
        SignedNameCase{
            "EntryUnderThePreferredKey",
            [](auto& t, const auto& package) {
                const auto app = platform_keys().front();
                t.publish("0.2.0", package,
                          t.key.sign_naming_the_file(t.release_file(package, "0.2.0", app)), app);
            }},
        SignedNameCase{"ManifestWithoutPlatforms",
                       [](auto& t, const auto& package) {
                           t.publish("0.2.0", package);
                           t.serve_manifest(
                               nlohmann::json{{"version", "0.2.0"},
                                              {"url", t.server.origin() + kPackagePath},
                                              {"signature", base64(t.key.sign_naming_the_file(
                                                                t.release_file(package, "0.2.0")))}}
                                   .dump());
                       }}),
    [](const auto& info) { return std::string(info.param.name); });

class NothingToDoTest : public UpdateTaskTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(NothingToDoTest, DownloadsNothingAndPausesSixHours) {
    const auto before = snapshot(root.path());
    publish(GetParam(), make_package());

    run();

    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_EQ(requests_to(kManifestPath), 1u);
    EXPECT_EQ(requests_to(kPackagePath), 0u);
    EXPECT_TRUE(restarts.empty());
    EXPECT_EQ(snapshot(root.path()), before);
    EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{120s, 21600s}));
}

INSTANTIATE_TEST_SUITE_P(EqualOrOlder, NothingToDoTest,
                         ::testing::Values("0.1.5", "0.1.5+build.9", "0.1.4", "0.1.5-rc.1",
                                           "0.0.99"));

class RejectionTest;

struct RejectionCase {
    const char* name;
    std::function<void(RejectionTest&)> arrange;
    ErrorKind kind;
    const char* detail;  // part of the failure's detail
    bool downloads;      // whether the package is fetched before the failure shows
};

void PrintTo(const RejectionCase& test, std::ostream* out) {
    *out << test.name;
}

class RejectionTest : public UpdateTaskTest, public ::testing::WithParamInterface<RejectionCase> {
public:
    MinisignKey other_key{work / "other-key"};
    std::unique_ptr<HttpsTestServer> other_server;

    // A signed package made from a directory that the case filled in.
    void publish_tree(const std::function<void(const std::filesystem::path&)>& fill,
                      const std::vector<std::string>& members = {"."},
                      const std::vector<std::string>& tar_options = {}) {
        const auto dir = work / "tree";
        make_files(dir, {{"bin/tarvel-office", "#!/bin/sh\necho 0.2.0\n"}});
        chmod((dir / "bin/tarvel-office").c_str(), 0755);
        fill(dir);
        publish("0.2.0", pack(dir, members, tar_options));
    }
};

TEST_P(RejectionTest, WritesOneLineAndLeavesTheInstalledProgramAlone) {
    const auto& test = GetParam();
    test.arrange(*this);
    const auto before = snapshot(root.path());

    run();

    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].kind, test.kind) << failures[0];
    EXPECT_NE(failures[0].detail.find(test.detail), std::string::npos) << failures[0];
    // The installed directory is as it was and nothing was written anywhere around it.
    EXPECT_EQ(snapshot(root.path()), before);
    EXPECT_TRUE(restarts.empty());
    EXPECT_EQ(requests_to(kPackagePath), test.downloads ? 1u : 0u);
    EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{120s, 21600s}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RejectionTest,
    ::testing::Values(
        RejectionCase{"SignedByAnotherKey",
                      [](auto& t) {
                          const auto package = t.make_package();
                          t.publish("0.2.0", package, t.other_key.sign(package, "trusted"));
                      },
                      ErrorKind::PackageRejected, "signed with another key", false},
        RejectionCase{"PackageChangedAfterSigning",
                      [](auto& t) {
                          const auto package = t.make_package();
                          const auto signature = t.key.sign(package, "trusted");
                          auto bytes = read_file(package);
                          bytes[bytes.size() / 2] ^= 1;
                          write_file(package, bytes);
                          t.publish("0.2.0", package, signature);
                      },
                      ErrorKind::PackageRejected, "signature does not match the package's content",
                      true},
        RejectionCase{"TamperedTrustedComment",
                      [](auto& t) {
                          const auto package = t.make_package();
                          auto signature = t.key.sign(package, "timestamp:1");
                          const auto at = signature.find("timestamp:1");
                          signature.replace(at, 11, "timestamp:2");
                          t.publish("0.2.0", package, signature);
                      },
                      ErrorKind::PackageRejected, "trusted comment does not match the signature",
                      true},
        // An older release, genuinely signed, offered as the newest one.
        RejectionCase{"OlderReleaseOfferedAsNewer",
                      [](auto& t) {
                          const auto package = t.make_package();
                          t.publish("0.2.0", package,
                                    t.key.sign_naming_the_file(t.release_file(package, "0.1.4")));
                      },
                      ErrorKind::PackageRejected, "signed file tarvel-office-0.1.4-linux-", true},
        RejectionCase{"OlderReleaseByItsVersionField",
                      [](auto& t) {
                          const auto package = t.make_package();
                          t.publish("0.2.0", package,
                                    t.key.sign(package, "version:0.1.4\tplatform:" + kPlatform));
                      },
                      ErrorKind::PackageRejected,
                      "signed for version 0.1.4, the manifest offers 0.2.0", true},
        RejectionCase{"SignedForAnotherProcessor",
                      [](auto& t) {
                          const auto package = t.make_package();
                          const std::string other =
                              kPlatform == "linux-aarch64" ? "linux-x86_64" : "linux-aarch64";
                          t.publish(
                              "0.2.0", package,
                              t.key.sign_naming_the_file(t.release_file(package, "0.2.0", other)));
                      },
                      ErrorKind::PackageRejected, "expected tarvel-office-0.2.0-linux-", true},
        RejectionCase{"SignedForAnotherSystem",
                      [](auto& t) {
                          const auto package = t.make_package();
                          t.publish("0.2.0", package,
                                    t.key.sign(package, "version:0.2.0\tplatform:darwin-x86_64"));
                      },
                      ErrorKind::PackageRejected, "signed for platform darwin-x86_64", true},
        // The entry a package is offered under counts, not just any key of this processor.
        RejectionCase{"SignedForTheOtherKeyOfThisProcessor",
                      [](auto& t) {
                          const auto package = t.make_package();
                          t.publish("0.2.0", package,
                                    t.key.sign_naming_the_file(t.release_file(package, "0.2.0")),
                                    platform_keys().front());
                      },
                      ErrorKind::PackageRejected, "expected tarvel-office-0.2.0-linux-", true},
        // Editing the old release's trusted comment to name the offered one breaks the
        // signature over the comment.
        RejectionCase{
            "TrustedCommentRenamedToTheOfferedVersion",
            [](auto& t) {
                const auto package = t.make_package();
                auto signature = t.key.sign_naming_the_file(t.release_file(package, "0.1.4"));
                const auto at = signature.find("-0.1.4-");
                ASSERT_NE(at, std::string::npos);
                signature.replace(at, 7, "-0.2.0-");
                t.publish("0.2.0", package, signature);
            },
            ErrorKind::PackageRejected, "trusted comment does not match the signature", true},
        RejectionCase{"CommentNamingNoRelease",
                      [](auto& t) {
                          const auto package = t.make_package();
                          t.publish("0.2.0", package, t.key.sign(package, "timestamp:1\thashed"));
                      },
                      ErrorKind::PackageRejected, "the signature names no version and platform",
                      true},
        RejectionCase{"VersionWithoutPlatform",
                      [](auto& t) {
                          const auto package = t.make_package();
                          t.publish("0.2.0", package, t.key.sign(package, "version:0.2.0"));
                      },
                      ErrorKind::PackageRejected, "the signature names no version and platform",
                      true},
        RejectionCase{"FieldGivenTwice",
                      [](auto& t) {
                          const auto package = t.make_package();
                          t.publish("0.2.0", package,
                                    t.key.sign(package, "version:0.2.0\tplatform:" + kPlatform +
                                                            "\tversion:0.1.4"));
                      },
                      ErrorKind::PackageRejected, "field \"version\" given twice in the signature",
                      true},
        RejectionCase{"UnreadableSignatureText",
                      [](auto& t) {
                          t.publish("0.2.0", t.make_package());
                          t.serve_manifest(nlohmann::json{{"version", "0.2.0"},
                                                          {"url", t.server.origin() + kPackagePath},
                                                          {"signature", "this is not a signature"}}
                                               .dump());
                      },
                      ErrorKind::PackageRejected, "signature not in base64", false},
        RejectionCase{"SignatureOfAnotherFormat",
                      [](auto& t) {
                          t.publish("0.2.0", t.make_package(),
                                    "untrusted comment: x\nnot base64\ntrusted comment: y\nz\n");
                      },
                      ErrorKind::PackageRejected, "signature file not in minisign format", false},
        RejectionCase{"ManifestWithoutThisPlatform",
                      [](auto& t) {
                          t.serve_manifest(R"({"version":"0.2.0","platforms":{"darwin-x86_64":)"
                                           R"({"url":"https://x/p","signature":"c2ln"}}})");
                      },
                      ErrorKind::ManifestInvalid, "no package for this platform", false},
        RejectionCase{"ManifestEntryWithoutUrl",
                      [](auto& t) {
                          t.serve_manifest(nlohmann::json{
                              {"version", "0.2.0"},
                              {"platforms", {{platform_keys().back(), {{"signature", "c2ln"}}}}}}
                                               .dump());
                      },
                      ErrorKind::ManifestInvalid, "no field \"url\"", false},
        RejectionCase{"MalformedManifest",
                      [](auto& t) { t.serve_manifest(R"({"version":"0.2.0",)"); },
                      ErrorKind::ManifestInvalid, "not JSON", false},
        RejectionCase{"ManifestVersionNotSemantic",
                      [](auto& t) { t.publish("0.2", t.make_package()); },
                      ErrorKind::ManifestInvalid, "version not semver", false},
        RejectionCase{"HttpErrorOnManifest",
                      [](auto& t) { t.serve_manifest(R"({"error":"x"})", 503); },
                      ErrorKind::ManifestNotLoaded, "server answered HTTP 503", false},
        RejectionCase{"ManifestMissing", [](auto&) {}, ErrorKind::ManifestNotLoaded,
                      "server answered HTTP 404", false},
        RejectionCase{"HttpErrorOnPackage",
                      [](auto& t) {
                          t.publish("0.2.0", t.make_package());
                          t.server.answer("GET", kPackagePath, TestAnswer(500, "oops"));
                      },
                      ErrorKind::PackageNotLoaded, "server answered HTTP 500", true},
        RejectionCase{"UnreachableHost",
                      [](auto& t) {
                          // A port that was just given up: nothing listens there any more.
                          auto gone = std::make_unique<HttpsTestServer>();
                          t.config.endpoint = gone->origin() + kManifestPath;
                      },
                      ErrorKind::ManifestNotLoaded, "network error: ", false},
        RejectionCase{"CertificateFromUnknownAuthority",
                      [](auto& t) {
                          t.other_server = std::make_unique<HttpsTestServer>(
                              HttpsTestServer::Certificate::UntrustedCa);
                          t.config.endpoint = t.other_server->origin() + kManifestPath;
                      },
                      ErrorKind::ManifestNotLoaded, "network error: ", false},
        RejectionCase{"CertificateForAnotherHost",
                      [](auto& t) {
                          t.other_server = std::make_unique<HttpsTestServer>(
                              HttpsTestServer::Certificate::WrongHost);
                          t.config.endpoint = t.other_server->origin() + kManifestPath;
                      },
                      ErrorKind::ManifestNotLoaded, "network error: ", false},
        RejectionCase{"HttpEndpoint",
                      [](auto& t) {
                          t.publish("0.2.0", t.make_package());
                          t.config.endpoint =
                              "http://127.0.0.1:" + std::to_string(t.server.port()) + kManifestPath;
                      },
                      ErrorKind::UpdateNotSetUp, "update address not https", false},
        RejectionCase{
            "HttpDownloadUrl",
            [](auto& t) {
                const auto package = t.make_package();
                t.publish("0.2.0", package);
                t.serve_manifest(nlohmann::json{
                    {"version", "0.2.0"},
                    {"url", "http://127.0.0.1:" + std::to_string(t.server.port()) + kPackagePath},
                    {"signature", base64(t.key.sign(package, "x"))}}
                                     .dump());
            },
            ErrorKind::PackageRejected, "package address not https", false},
        RejectionCase{"ArchiveClimbingWithDotDot",
                      [](auto& t) {
                          // tar renames the members on the way in; from the staging directory
                          // three levels up is the test's root.
                          t.publish_tree(
                              [](const auto& dir) {
                                  make_files(dir, {{"up1", "1"}, {"up3", "3"}, {"up4", "4"}});
                              },
                              {"bin", "up1", "up3", "up4"},
                              {"--absolute-names", "--transform=s,^up1$,../up1,",
                               "--transform=s,^up3$,../../../up3,",
                               "--transform=s,^up4$,../../../../up4,"});
                      },
                      ErrorKind::PackageNotUnpacked, "path leads outside the folder: ../up1", true},
        RejectionCase{"ArchiveWithAbsolutePath",
                      [](auto& t) {
                          const auto target = t.root / "absolute-escaped";
                          t.publish_tree(
                              [](const auto& dir) {
                                  make_files(dir, {{"abs", "out"}});
                              },
                              {"bin", "abs"},
                              {"--absolute-names", "--transform=s,^abs$," + target.string() + ","});
                      },
                      ErrorKind::PackageNotUnpacked, "path leads outside the folder: /", true},
        RejectionCase{"LinkPointingOutside",
                      [](auto& t) {
                          t.publish_tree([](const auto& dir) {
                              std::filesystem::create_symlink("../../outside", dir / "bin/out");
                          });
                      },
                      ErrorKind::PackageNotUnpacked, "link leads outside: bin/out", true},
        RejectionCase{"LinkWithAbsoluteTarget",
                      [](auto& t) {
                          t.publish_tree([&](const auto& dir) {
                              std::filesystem::create_symlink(t.root.path(), dir / "bin/root");
                          });
                      },
                      ErrorKind::PackageNotUnpacked, "link leads outside: bin/root", true},
        // Each target stays inside when read alone; followed one through the other they leave:
        // "a/b/here" is the root, so "a/b/up" is the root's parent.
        RejectionCase{"LinkClimbingThroughAnotherLink",
                      [](auto& t) {
                          t.publish_tree([](const auto& dir) {
                              std::filesystem::create_directories(dir / "a/b");
                              std::filesystem::create_symlink("../..", dir / "a/b/here");
                              std::filesystem::create_symlink("here/../..", dir / "a/b/up");
                          });
                      },
                      ErrorKind::PackageNotUnpacked, "link leads outside: a/b/up", true},
        RejectionCase{"HardLink",
                      [](auto& t) {
                          t.publish_tree([](const auto& dir) {
                              std::filesystem::create_hard_link(dir / "bin/tarvel-office",
                                                                dir / "bin/copy");
                          });
                      },
                      ErrorKind::PackageNotUnpacked, "hard link", true},
        RejectionCase{"SpecialFile",
                      [](auto& t) {
                          t.publish_tree(
                              [](const auto& dir) { mkfifo((dir / "bin/pipe").c_str(), 0644); });
                      },
                      ErrorKind::PackageNotUnpacked, "file of a type not allowed: bin/pipe", true},
        RejectionCase{"PackageWithoutTheProgram",
                      [](auto& t) {
                          t.publish("0.2.0", t.make_package({{"share/readme", "no program"}}));
                      },
                      ErrorKind::PackageNotInstalled, "no program bin/tarvel-office in the package",
                      true},
        RejectionCase{"SignedButNotAnArchive",
                      [](auto& t) {
                          const auto package = t.work / "garbage.tar.gz";
                          write_file(package, std::string(3000, 'g'));
                          t.publish("0.2.0", package);
                      },
                      ErrorKind::PackageNotUnpacked, "", true},
        RejectionCase{"DownloadLargerThanTheCap",
                      [](auto& t) {
                          t.hooks.max_package_bytes = 1024;
                          const auto package = t.work / "big.tar.gz";
                          write_file(package, std::string(4096, 'b'));
                          t.publish("0.2.0", package);
                      },
                      ErrorKind::PackageNotLoaded, "answer over the allowed 1024 bytes", true},
        RejectionCase{"ProgramOutsideAnInstallation",
                      [](auto& t) {
                          t.publish("0.2.0", t.make_package());
                          t.config.install_dir.clear();
                          t.config.executable = t.install / "tarvel-office";
                      },
                      ErrorKind::UpdateNotSetUp, "not started from an installation", false},
        RejectionCase{"ProgramInASharedBinDirectory",
                      [](auto& t) {
                          t.publish("0.2.0", t.make_package());
                          t.config.install_dir.clear();
                          t.config.executable = t.root.path() / "home/.local/bin/tarvel-office";
                      },
                      ErrorKind::UpdateNotSetUp, "not started from an installation", false},
        RejectionCase{"ConfiguredKeyUnreadable",
                      [](auto& t) {
                          t.publish("0.2.0", t.make_package());
                          t.config.pubkey = "RWQ-not-a-key";
                      },
                      ErrorKind::UpdateNotSetUp, "update key unreadable", false}),
    [](const auto& info) { return std::string(info.param.name); });

// An installation of the system's package manager: the package manager brings the updates, so
// the task says so once, at its first check, instead of failing at every one.
struct PackageManagedCase {
    const char* name;
    const char* dir;  // the installed directory below the test's root
    uid_t owner;
    bool managed;
};

void PrintTo(const PackageManagedCase& test, std::ostream* out) {
    *out << test.name;
}

class PackageManagedTest : public UpdateTaskTest,
                           public ::testing::WithParamInterface<PackageManagedCase> {};

TEST_P(PackageManagedTest, LeavesASystemInstallationToThePackageManager) {
    const auto& test = GetParam();
    if (test.owner != 0 && geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the installation to another user";
    }
    const auto dir = root / test.dir;
    make_files(dir, {{"bin/tarvel-office", "#!/bin/sh\necho 0.1.5\n"}});
    std::filesystem::permissions(dir / "bin/tarvel-office", std::filesystem::perms(0755));
    ASSERT_EQ(chown(dir.c_str(), test.owner, test.owner), 0);
    config.package_prefix = root / "usr";
    config.install_dir.clear();
    config.executable = dir / "bin/tarvel-office";
    publish("0.2.0", make_package());
    attempts = 2;

    run();

    if (test.managed) {
        EXPECT_TRUE(failures.empty()) << failures.front();
        EXPECT_EQ(package_managed, std::vector<std::filesystem::path>{dir});
        EXPECT_TRUE(server.requests().empty());
        EXPECT_TRUE(restarts.empty());
        EXPECT_EQ(waits, std::vector<std::chrono::seconds>{120s});
    } else {
        EXPECT_TRUE(failures.empty()) << failures.front();
        EXPECT_TRUE(package_managed.empty());
        EXPECT_EQ(read_file(dir / "bin/tarvel-office"), "#!/bin/sh\necho 0.2.0\n");
        EXPECT_EQ(restarts.size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackageManagedTest,
    ::testing::Values(PackageManagedCase{"UnderUsrOwnedByRoot", "usr/lib/tarvel-office", 0, true},
                      PackageManagedCase{"UnderUsrLocal", "usr/local/lib/tarvel-office", 0, false},
                      PackageManagedCase{"UnderUsrOwnedByAUser", "usr/lib/tarvel-office", 65534,
                                         false},
                      PackageManagedCase{"ElsewhereOwnedByRoot", "opt/tarvel-office", 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateTaskTest, NoCheckWhenTheProgramEndsWithinTwoMinutes) {
    publish("0.2.0", make_package());
    attempts = 0;
    run();
    EXPECT_EQ(waits, std::vector<std::chrono::seconds>{120s});
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(failures.empty());
}

// At start, before the first check: the work directories of interrupted updates go, and nothing
// else beside the installation does, nor one an update still works in (it holds its lock).
TEST_F(UpdateTaskTest, RemovesLeftoverWorkDirectoriesAtStart) {
    const std::filesystem::path parent = install.parent_path();
    enum class Kind { Dir, File, Link, LockedDir };
    using enum Kind;
    const struct {
        const char* name;
        Kind kind;
        bool removed;
    } rows[] = {
        {".tarvel-office.update-Ab12Cd", Dir, true},
        {".tarvel-office.update-000000", Dir, true},
        {".tarvel-office.update-Zz99Yy", LockedDir, false},
        {".tarvel-office.update-short", Dir, false},
        {".tarvel-office.update-Ab12Cde", Dir, false},
        {".tarvel-office.update-Ab1-Cd", Dir, false},
        {".other-app.update-Ab12Cd", Dir, false},
        {"tarvel-office.update-Ab12Cd", Dir, false},
        {".tarvel-office.update-Fi1eXX", File, false},
        {".tarvel-office.update-LinkXX", Link, false},
    };
    const std::filesystem::path elsewhere = work / "kept-by-link";
    make_files(elsewhere, {{"keep.txt", "keep"}});
    std::vector<std::unique_ptr<FILE, int (*)(FILE*)>> locks;
    for (const auto& row : rows) {
        const auto path = parent / row.name;
        switch (row.kind) {
            case Kind::Dir:
            case Kind::LockedDir:
                make_files(path, {{"package.tar.gz", std::string(4096, 'x')}, {"new/bin/x", "x"}});
                break;
            case Kind::File:
                write_file(path, "not a directory");
                break;
            case Kind::Link:
                std::filesystem::create_directory_symlink(elsewhere, path);
                break;
        }
        if (row.kind == Kind::LockedDir) {
            const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(flock(fd, LOCK_EX), 0);
            locks.emplace_back(fdopen(fd, "r"), &fclose);
        }
    }
    attempts = 0;

    run();

    for (const auto& row : rows) {
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(parent / row.name)),
                  !row.removed)
            << row.name;
    }
    EXPECT_EQ(read_file(elsewhere / "keep.txt"), "keep");
    EXPECT_EQ(read_file(install / "share/tarvel-office/old.txt"), "old");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(UpdateTaskTest, PausesSixHoursAfterAFailureAndAfterNothingToDo) {
    server.answer_next("GET", kManifestPath, TestAnswer(500));
    publish("0.1.5", make_package());
    attempts = 3;

    run();

    // The first check only after 120 s, then one per 6 h pause: a failure, then nothing to do.
    EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{120s, 21600s, 21600s, 21600s}));
    EXPECT_EQ(requests_at_wait, (std::vector<std::size_t>{0, 1, 2, 3}));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0],
              testing::error_of(ErrorKind::ManifestNotLoaded, "server answered HTTP 500"));
}

TEST_F(UpdateTaskTest, AFailedRestartIsReportedAndTheScheduleGoesOn) {
    restart_result = Unexpected{Error{ErrorKind::System, "execv: No such file or directory"}};
    publish("0.2.0", make_package());

    run();

    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], testing::error_of(ErrorKind::NotRestarted,
                                             "version 0.2.0: execv: No such file or directory"));
    EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{120s, 21600s}));
}

// Root may replace anything, so the lack of permission is tried by an unprivileged child. Either
// the directory holding the installation is closed to it (nothing is downloaded), or only the
// installed directory is, which shows only when the unpacked release is to take its place.
class PermissionTest : public UpdateTaskTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PermissionTest, LackOfPermissionFailsWithADescription) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to switch to an unprivileged user";
    }
    const bool parent_writable = GetParam();
    publish("0.2.0", make_package());
    // The unprivileged user must reach the installed directory and read the CA.
    TempDir shared;
    chmod(shared.path().c_str(), 0755);
    std::filesystem::copy_file(trusted_ca_file(), shared / "ca.pem");
    chmod((shared / "ca.pem").c_str(), 0644);
    config.ca_file = (shared / "ca.pem").string();
    chmod(root.path().c_str(), 0755);
    chmod((root / "opt").c_str(), parent_writable ? 0777 : 0755);
    // The attempt runs in a fresh program, copied where the unprivileged user may start it.
    const auto attempt = shared / "unprivileged_attempt";
    std::filesystem::copy_file(UNPRIVILEGED_ATTEMPT, attempt);
    chmod(attempt.c_str(), 0755);
    const std::vector<std::string> args = {attempt.string(),
                                           config.endpoint,
                                           config.pubkey,
                                           config.ca_file,
                                           config.install_dir.string(),
                                           config.executable.string()};
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    const auto before = snapshot(root.path());
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only calls that are safe in the copy of a threaded process, up to the exec.
        if (dup2(pipe_fds[1], STDOUT_FILENO) < 0 || setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(2);
        }
        execv(argv[0], argv.data());
        _exit(4);
    }
    close(pipe_fds[1]);
    std::string output;
    char buffer[512];
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
        output.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(output, catalogue::update_failure_line(testing::error_of(
                          ErrorKind::NoPermissionToReplace,
                          std::filesystem::canonical(install).string() + ": Permission denied")));
    EXPECT_EQ(snapshot(root.path()), before);
    EXPECT_EQ(requests_to(kPackagePath), parent_writable ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(ParentWritable, PermissionTest, ::testing::Bool());

TEST(UpdateTaskSystemTest, RestartReplacesTheProcessWithTheProgram) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        (void)exec_program("/bin/sh", {"sh", "-c", "exit 7"});
        _exit(99);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST(UpdateTaskSystemTest, RestartOfAMissingProgramFails) {
    TempDir dir;
    const auto restarted = exec_program(dir / "missing", {"missing"});
    ASSERT_FALSE(restarted);
    EXPECT_EQ(restarted.error().kind, ErrorKind::System);
    EXPECT_NE(restarted.error().detail.find("missing"), std::string::npos) << restarted.error();
}

}  // namespace
}  // namespace tarvel::updater
