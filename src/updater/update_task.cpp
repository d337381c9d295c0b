#include "updater/update_task.h"

#include <linux/close_range.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <optional>

#include "base/mutex.h"
#include "updater/updater.h"

namespace tarvel::updater {
namespace {

constexpr std::string_view kFailurePrefix = "обновление не выполнено: ";

enum class Outcome { NothingToDo, Restarted };

// The stream gets exactly one line per failure, whatever the description holds.
std::string failure_line(std::string_view error) {
    std::string line(kFailurePrefix);
    for (const char c : error) {
        line += (c == '\n' || c == '\r') ? ' ' : c;
    }
    line += '\n';
    return line;
}

// The name of the installed application directory, <prefix>/lib/tarvel-office.
constexpr const char* kApplicationDirName = "tarvel-office";

Result<UpdaterOptions, std::string> updater_options(const UpdateTaskConfig& config,
                                                    const UpdateTaskHooks& hooks,
                                                    std::stop_token stop) {
    UpdaterOptions options{config.endpoint,         config.pubkey,      config.current_version,
                           config.ca_file,          config.install_dir, config.executable,
                           hooks.max_package_bytes, std::move(stop)};
    if (options.executable.empty()) {
        std::error_code error;
        options.executable = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error) {
            return Unexpected{"не найден путь программы: " + error.message()};
        }
    }
    if (options.install_dir.empty()) {
        // Only the program's own application directory is replaced. One started from a build
        // tree, or copied straight into a shared bin/ such as ~/.local/bin, would otherwise have
        // the whole tree above it swapped for a release.
        const std::filesystem::path bin = options.executable.parent_path();
        if (bin.filename() != "bin" || bin.parent_path().filename() != kApplicationDirName) {
            return Unexpected{"программа " + options.executable.string() +
                              " запущена не из каталога установки (<каталог>/" +
                              kApplicationDirName + "/bin/)"};
        }
        options.install_dir = bin.parent_path();
    }
    return options;
}

// The line written instead of every check when the package manager updates the program.
std::optional<std::string> package_manager_note(const UpdateTaskConfig& config,
                                                const UpdateTaskHooks& hooks) {
    const auto options = updater_options(config, hooks, {});
    if (!options) {
        return std::nullopt;  // the attempt reports it
    }
    std::error_code error;
    const auto dir = std::filesystem::canonical(options->install_dir, error);
    struct stat owner {};
    if (error || stat(dir.c_str(), &owner) != 0 || owner.st_uid != 0) {
        return std::nullopt;
    }
    const auto below = dir.lexically_relative(config.package_prefix.lexically_normal());
    if (below.empty() || *below.begin() == ".." || *below.begin() == "." ||
        *below.begin() == "local") {
        return std::nullopt;
    }
    return "обновления программы в " + dir.string() + " устанавливает менеджер пакетов системы\n";
}

Result<Outcome, std::string> attempt(const UpdateTaskConfig& config, const UpdateTaskHooks& hooks,
                                     std::stop_token stop) {
    auto options = updater_options(config, hooks, stop);
    if (!options) {
        return Unexpected{std::move(options).error()};
    }
    auto updater = Updater::create(*options);
    if (!updater) {
        return Unexpected{std::move(updater).error()};
    }
    auto release = updater->check();
    if (!release) {
        return Unexpected{std::move(release).error()};
    }
    if (!release->has_value()) {
        return Outcome::NothingToDo;
    }
    if (auto installed = updater->download_and_install(**release); !installed) {
        return Unexpected{std::move(installed).error()};
    }
    if (auto restarted = hooks.restart(options->executable, config.argv); !restarted) {
        return Unexpected{"версия " + (*release)->version +
                          " установлена, но программа не перезапущена: " + restarted.error()};
    }
    return Outcome::Restarted;
}

// An exception leaving the update thread would end the program; it fails this attempt only.
Result<Outcome, std::string> guarded_attempt(const UpdateTaskConfig& config,
                                             const UpdateTaskHooks& hooks, std::stop_token stop) {
    try {
        return attempt(config, hooks, stop);
    } catch (...) {
        return Unexpected{std::string("внутренняя ошибка")};
    }
}

}  // namespace

Result<void, std::string> exec_program(const std::filesystem::path& executable,
                                       const std::vector<std::string>& argv) {
    std::vector<std::string> arguments = argv;
    if (arguments.empty()) {
        arguments.push_back(executable.string());
    }
    std::vector<char*> pointers;
    for (auto& argument : arguments) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    // Descriptors the old process opened without close-on-exec (a bus connection, a lock, the
    // tray's socket) would otherwise live on in the new one. A kernel without close_range only
    // means they leak; the restart still goes ahead.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    execv(executable.c_str(), pointers.data());
    return Unexpected{"execv " + executable.string() + ": " + std::strerror(errno)};
}

UpdateTaskHooks system_hooks(std::stop_token stop, RestartFunction restart) {
    UpdateTaskHooks hooks;
    hooks.wait = [stop](std::chrono::seconds duration) {
        Mutex mutex(kLeafRank);
        std::condition_variable_any wake;
        MutexLock lock(mutex);
        wake.wait_for(lock.native(), stop, duration, [] { return false; });
        return !stop.stop_requested();
    };
    hooks.write_line = [](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    };
    hooks.restart = std::move(restart);
    return hooks;
}

void run_update_task(const UpdateTaskConfig& config, const UpdateTaskHooks& hooks,
                     std::stop_token stop) {
    // An update cut short (a crash, a kill, a power loss mid-download) leaves its work directory
    // behind, up to a whole package; none of this task's runs yet.
    if (const auto options = updater_options(config, hooks, {})) {
        remove_leftover_work_dirs(options->install_dir);
    }
    if (!hooks.wait(config.first_check_delay)) {
        return;
    }
    if (const auto note = package_manager_note(config, hooks)) {
        hooks.write_line(*note);
        return;
    }
    while (!stop.stop_requested()) {
        const auto outcome = guarded_attempt(config, hooks, stop);
        if (outcome && *outcome == Outcome::Restarted) {
            return;
        }
        // A transfer aborted because the program is ending is not a failure worth reporting.
        if (stop.stop_requested()) {
            return;
        }
        if (!outcome) {
            hooks.write_line(failure_line(outcome.error()));
        }
        if (!hooks.wait(kCheckPause)) {
            return;
        }
    }
}

}  // namespace tarvel::updater
