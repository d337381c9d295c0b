#include "updater/minisign.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "errors.h"
#include "release_tools.h"
#include "temp_dir.h"

namespace tarvel::minisign {
namespace {

using tarvel::testing::base64;
using tarvel::testing::MinisignKey;
using tarvel::testing::TempDir;
using tarvel::testing::write_file;

std::string replace_line(const std::string& text, int index, const std::string& line) {
    std::string out;
    int current = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        out += (current == index ? line : text.substr(start, end - start)) + "\n";
        start = end + 1;
        ++current;
    }
    return out;
}

std::string line_of(const std::string& text, int index) {
    std::size_t start = 0;
    for (int i = 0; i < index; ++i) {
        start = text.find('\n', start) + 1;
    }
    return text.substr(start, text.find('\n', start) - start);
}

class MinisignTest : public ::testing::Test {
public:
    Result<void, Error> verify(const std::string& key_text, const std::string& signature_text,
                               const std::filesystem::path& file) {
        const auto key = read_public_key(key_text);
        EXPECT_TRUE(key) << key.error();
        const auto signature = read_signature(signature_text);
        EXPECT_TRUE(signature) << signature.error();
        const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        auto verified = verify_file(*key, *signature, fd);
        close(fd);
        return verified;
    }

    TempDir dir;
    MinisignKey key{dir / "key"};
    MinisignKey other_key{dir / "other"};
    std::filesystem::path file = dir / "package.tar.gz";
};

TEST_F(MinisignTest, ReadsTheKeyInEveryFormItIsHandedOver) {
    const auto expected = read_public_key(key.public_key_line());
    ASSERT_TRUE(expected) << expected.error();
    // minisign names the key id in the file's comment line.
    EXPECT_EQ(line_of(key.public_key_file(), 0),
              "untrusted comment: minisign public key " + key_id_text(expected->key_id));
    const std::string file_text = key.public_key_file();
    for (const auto& form : {file_text, base64(file_text), key.public_key_line() + "\n",
                             " " + base64(file_text) + "\n"}) {
        const auto read = read_public_key(form);
        ASSERT_TRUE(read) << form << ": " << read.error();
        EXPECT_EQ(read->key_id, expected->key_id);
        EXPECT_EQ(read->key, expected->key);
    }
}

TEST_F(MinisignTest, RefusesKeysItCannotRead) {
    const std::string signature_line = line_of(key.sign(dir / "key" / "minisign.pub", "x"), 1);
    std::string foreign = key.public_key_line();
    foreign[1] = 'X';  // "RW..." carries the algorithm "Ed"; change its second letter
    for (const auto& text : {std::string(), std::string("RWQ"), std::string("not a key"),
                             signature_line, base64("untrusted comment: x\n"),
                             "untrusted comment: x\n" + key.public_key_line() + "\nmore\n",
                             "comment: x\n" + key.public_key_line() + "\n", foreign}) {
        EXPECT_FALSE(read_public_key(text)) << text;
    }
}

TEST_F(MinisignTest, VerifiesWhatMinisignSigned) {
    write_file(file, std::string(100000, 'p'));
    for (const bool legacy : {false, true}) {
        const auto signature = key.sign(file, "timestamp:1 file:package.tar.gz", legacy);
        const auto read = read_signature(signature);
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(read->prehashed, !legacy);
        EXPECT_EQ(read->trusted_comment, "timestamp:1 file:package.tar.gz");
        const auto verified = verify(key.public_key_line(), signature, file);
        EXPECT_TRUE(verified) << (legacy ? "legacy: " : "prehashed: ") << verified.error();
    }
}

TEST_F(MinisignTest, AcceptsWindowsLineEndings) {
    write_file(file, "content");
    std::string signature;
    for (const char c : key.sign(file, "tc")) {
        signature += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    EXPECT_TRUE(verify(key.public_key_file(), signature, file));
}

struct RejectionCase {
    const char* name;
    bool legacy;
    // Changes the signature text or the file after a good signature was made.
    std::function<std::string(MinisignTest&, const std::string& signature)> tamper;
    const char* expected;
};

void PrintTo(const RejectionCase& test, std::ostream* out) {
    *out << test.name;
}

class MinisignRejectionTest : public MinisignTest,
                              public ::testing::WithParamInterface<RejectionCase> {};

TEST_P(MinisignRejectionTest, RejectsTheTamperedPackage) {
    write_file(file, "the package");
    const auto& test = GetParam();
    const auto signature = test.tamper(*this, key.sign(file, "trusted", test.legacy));
    const auto verified = verify(key.public_key_line(), signature, file);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().kind, ErrorKind::PackageRejected);
    EXPECT_NE(verified.error().detail.find(test.expected), std::string::npos) << verified.error();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MinisignRejectionTest,
    ::testing::Values(
        RejectionCase{"PackageChanged", false,
                      [](MinisignTest& t, const std::string& s) {
                          write_file(t.file, "the packagE");
                          return s;
                      },
                      "does not match the package's content"},
        RejectionCase{"PackageChangedLegacy", true,
                      [](MinisignTest& t, const std::string& s) {
                          write_file(t.file, "the package ");
                          return s;
                      },
                      "does not match the package's content"},
        RejectionCase{"TrustedCommentChanged", false,
                      [](MinisignTest&, const std::string& s) {
                          return replace_line(s, 2, "trusted comment: trusteD");
                      },
                      "trusted comment"},
        RejectionCase{"GlobalSignatureOfAnotherComment", false,
                      [](MinisignTest& t, const std::string& s) {
                          const auto other = t.key.sign(t.file, "other");
                          return replace_line(s, 3, line_of(other, 3));
                      },
                      "trusted comment"},
        RejectionCase{
            "SignedByAnotherKey", false,
            [](MinisignTest& t, const std::string&) { return t.other_key.sign(t.file, "trusted"); },
            "another key"},
        // The key id is not a secret: another key's signature carrying ours must still fail.
        RejectionCase{"AnotherKeyUnderOurKeyId", false,
                      [](MinisignTest& t, const std::string& s) {
                          const auto ours = *read_signature(s);
                          auto other = t.other_key.sign(t.file, "trusted");
                          const auto theirs = *read_signature(other);
                          std::string line = "ED";
                          line.append(reinterpret_cast<const char*>(ours.key_id.data()), 8);
                          line.append(reinterpret_cast<const char*>(theirs.signature.data()), 64);
                          return replace_line(other, 1, base64(line));
                      },
                      "does not match the package's content"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MinisignTest, RefusesSignatureFilesItCannotRead) {
    write_file(file, "x");
    const auto good = key.sign(file, "trusted");
    const auto line1 = line_of(good, 1);
    std::string unknown_algorithm = line1;
    unknown_algorithm[1] = 'X';  // "RU..." is "ED"; "RX..." is no algorithm minisign knows
    for (const auto& text : {
             std::string(),
             replace_line(good, 0, "comment: no prefix"),
             replace_line(good, 2, "comment: no prefix"),
             replace_line(good, 1, line1.substr(0, line1.size() - 4)),
             replace_line(good, 1, line1 + "AAAA"),
             replace_line(good, 1, "@" + line1.substr(1)),
             replace_line(good, 1, unknown_algorithm),
             replace_line(good, 3, line_of(good, 3).substr(4)),
             good.substr(0, good.rfind('\n', good.size() - 2) + 1),
             good + "an extra line\n",
         }) {
        EXPECT_FALSE(read_signature(text)) << text;
    }
    EXPECT_TRUE(read_signature(good + "\n\n"));
    EXPECT_TRUE(read_signature_base64(base64(good)));
    EXPECT_FALSE(read_signature_base64(good));
    EXPECT_FALSE(read_signature_base64(base64(good).substr(1)));
}

}  // namespace
}  // namespace tarvel::minisign
