#include "updater/update_task.h"

#include <linux/close_range.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <optional>

#include "base/catalogue.h"
#include "base/mutex.h"
#include "updater/failures.h"
#include "updater/updater.h"

namespace tarvel::updater {
namespace {

enum class Outcome { NothingToDo, Restarted };

void write_to_stderr(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// The name of the installed application directory, <prefix>/lib/tarvel-office.
constexpr const char* kApplicationDirName = "tarvel-office";

Result<UpdaterOptions, Error> updater_options(const UpdateTaskConfig& config,
                                              const UpdateTaskHooks& hooks, std::stop_token stop) {
    UpdaterOptions options{config.endpoint,         config.pubkey,      config.current_version,
                           config.ca_file,          config.install_dir, config.executable,
                           hooks.max_package_bytes, std::move(stop)};
    if (options.executable.empty()) {
        std::error_code error;
        options.executable = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error) {
            return not_set_up("program path not found: " + error.message());
        }
    }
    if (options.install_dir.empty()) {
        // Only the program's own application directory is replaced. One started from a build
        // tree, or copied straight into a shared bin/ such as ~/.local/bin, would otherwise have
        // the whole tree above it swapped for a release.
        const std::filesystem::path bin = options.executable.parent_path();
        if (bin.filename() != "bin" || bin.parent_path().filename() != kApplicationDirName) {
            return not_set_up("program " + options.executable.string() +
                              " not started from an installation (<folder>/" + kApplicationDirName +
                              "/bin/)");
        }
        options.install_dir = bin.parent_path();
    }
    return options;
}

// The installation, when the package manager updates the program: the task then does nothing.
std::optional<std::filesystem::path> package_managed_installation(const UpdateTaskConfig& config,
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
    return dir;
}

Result<Outcome, Error> attempt(const UpdateTaskConfig& config, const UpdateTaskHooks& hooks,
                               std::stop_token stop) {
    const UpdaterOptions options = TARVEL_TRY(updater_options(config, hooks, stop));
    const Updater updater = TARVEL_TRY(Updater::create(options));
    const std::optional<Release> release = TARVEL_TRY(updater.check());
    if (!release) {
        return Outcome::NothingToDo;
    }
    TARVEL_TRY(updater.download_and_install(*release));
    if (auto restarted = hooks.restart(options.executable, config.argv); !restarted) {
        return Unexpected{Error{ErrorKind::NotRestarted,
                                "version " + release->version + ": " + restarted.error().detail}};
    }
    return Outcome::Restarted;
}

// An exception leaving the update thread would end the program; it fails this attempt only.
Result<Outcome, Error> guarded_attempt(const UpdateTaskConfig& config, const UpdateTaskHooks& hooks,
                                       std::stop_token stop) {
    try {
        return attempt(config, hooks, stop);
    } catch (...) {
        return Unexpected{Error{ErrorKind::UpdateFailed, {}}};
    }
}

}  // namespace

Result<void, Error> exec_program(const std::filesystem::path& executable,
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
    return Unexpected{
        Error{ErrorKind::System, "execv " + executable.string() + ": " + std::strerror(errno)}};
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
    hooks.failed = [](const Error& error) {
        write_to_stderr(catalogue::update_failure_line(error));
    };
    hooks.package_managed = [](const std::filesystem::path& installation) {
        write_to_stderr(catalogue::package_manager_line(installation.string()));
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
    if (const auto installation = package_managed_installation(config, hooks)) {
        hooks.package_managed(*installation);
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
            hooks.failed(outcome.error());
        }
        if (!hooks.wait(kCheckPause)) {
            return;
        }
    }
}

}  // namespace tarvel::updater
