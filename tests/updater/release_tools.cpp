#include "release_tools.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "temp_dir.h"

extern char** environ;

namespace tarvel::testing {
namespace {

std::string second_line(const std::string& text) {
    const auto start = text.find('\n') + 1;
    return text.substr(start, text.find('\n', start) - start);
}

void require(int status, const std::vector<std::string>& argv) {
    if (status != 0) {
        throw std::runtime_error(argv.front() + " failed with status " + std::to_string(status));
    }
}

}  // namespace

int run_program(const std::vector<std::string>& argv) {
    std::vector<char*> pointers;
    for (const auto& argument : argv) {
        pointers.push_back(const_cast<char*>(argument.c_str()));
    }
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned =
        posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

std::string base64(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        unsigned value = 0;
        for (std::size_t j = 0; j < 3; ++j) {
            value = value << 8 | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0u);
        }
        for (std::size_t j = 0; j < 4; ++j) {
            out += j <= n ? kAlphabet[(value >> (18 - 6 * j)) & 0x3f] : '=';
        }
    }
    return out;
}

MinisignKey::MinisignKey(const std::filesystem::path& dir)
    : public_file_(dir / "minisign.pub"), secret_file_(dir / "minisign.key") {
    std::filesystem::create_directories(dir);
    const std::vector<std::string> argv = {
        "minisign", "-G", "-W", "-p", public_file_.string(), "-s", secret_file_.string()};
    require(run_program(argv), argv);
}

std::string MinisignKey::public_key_file() const {
    return read_file(public_file_);
}

std::string MinisignKey::public_key_line() const {
    return second_line(public_key_file());
}

std::string MinisignKey::sign(const std::filesystem::path& file, const std::string& trusted_comment,
                              bool legacy) const {
    const auto signature = file.string() + ".minisig";
    std::vector<std::string> argv = {"minisign", "-S",           "-s", secret_file_.string(),
                                     "-m",       file.string(),  "-x", signature,
                                     "-t",       trusted_comment};
    if (legacy) {
        argv.push_back("-l");
    }
    require(run_program(argv), argv);
    return read_file(signature);
}

std::string MinisignKey::sign_naming_the_file(const std::filesystem::path& file) const {
    const auto signature = file.string() + ".minisig";
    const std::vector<std::string> argv = {"minisign", "-S",          "-s", secret_file_.string(),
                                           "-m",       file.string(), "-x", signature};
    require(run_program(argv), argv);
    return read_file(signature);
}

void make_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& dir,
                 const std::vector<std::string>& members, const std::vector<std::string>& options) {
    std::vector<std::string> argv = {"tar", "-czf", archive.string(), "-C", dir.string()};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), members.begin(), members.end());
    require(run_program(argv), argv);
}

void make_files(const std::filesystem::path& root,
                const std::map<std::string, std::string>& files) {
    for (const auto& [name, content] : files) {
        std::filesystem::create_directories((root / name).parent_path());
        write_file(root / name, content);
    }
}

std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const auto relative = entry.path().lexically_relative(root).string();
        struct stat info {};
        lstat(entry.path().c_str(), &info);
        const auto mode = std::to_string(info.st_mode & 07777);
        if (entry.is_symlink()) {
            entries[relative] = "link " + std::filesystem::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            entries[relative] = "dir " + mode;
        } else {
            entries[relative] = "file " + mode + " " + read_file(entry.path());
        }
    }
    return entries;
}

}  // namespace tarvel::testing
