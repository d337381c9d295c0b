// Real release tooling for the update tests: keys and signatures from the minisign program,
// packages from tar, so the reader is tested against what a release actually contains.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel::testing {

// Runs a program (looked up in PATH) with its output discarded; returns its exit status, -1 when
// it could not be started or did not exit normally.
int run_program(const std::vector<std::string>& argv);

std::string base64(std::string_view bytes);

// An unencrypted minisign key pair in `dir`, made by `minisign -G`.
class MinisignKey {
public:
    explicit MinisignKey(const std::filesystem::path& dir);

    std::string public_key_file() const;  // the whole minisign.pub text
    std::string public_key_line() const;  // its second line, the form the program is built with

    // The text of the .minisig file that `minisign -S` makes for `file`; legacy uses "-l".
    std::string sign(const std::filesystem::path& file, const std::string& trusted_comment,
                     bool legacy = false) const;
    // The same with minisign's own trusted comment, which names the file:
    // "timestamp:<now>\tfile:<file name>\thashed".
    std::string sign_naming_the_file(const std::filesystem::path& file) const;

private:
    std::filesystem::path public_file_;
    std::filesystem::path secret_file_;
};

// `tar -czf archive -C dir <options...> <members...>`.
void make_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& dir,
                 const std::vector<std::string>& members,
                 const std::vector<std::string>& options = {});

// Regular files with their content, made with missing parent directories.
void make_files(const std::filesystem::path& root, const std::map<std::string, std::string>& files);

// Everything under `root`: relative path -> type, permission bits and content or link target.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root);

}  // namespace tarvel::testing
