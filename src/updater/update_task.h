// The update task: two minutes after start-up, then every six hours, the program asks the update
// server for a newer signed release, installs it and restarts itself. Failures are written to the
// standard error stream as one line each (catalogue::update_failure_line); the program goes on
// either way.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "updater/updater.h"

namespace tarvel::updater {

inline constexpr std::chrono::seconds kFirstCheckDelay{120};
inline constexpr std::chrono::seconds kCheckPause{21600};

struct UpdateTaskConfig {
    std::string endpoint;         // the server origin followed by "/updates/latest.json"
    std::string pubkey;           // the minisign public key that signs releases
    std::string current_version;  // the running version, "0.1.5"
    std::string ca_file;          // development and test builds only; empty: the system's CAs
    // The installed application directory; empty: the directory above the one holding the
    // executable (<install_dir>/bin/tarvel-office).
    std::filesystem::path install_dir;
    // The program restarted after an update; empty: the running executable (/proc/self/exe).
    std::filesystem::path executable;
    std::vector<std::string> argv;  // the program's own arguments, argv[0] first
    // An installation below this prefix (other than its local/), owned by root, came from the
    // system's package manager, which also brings its updates.
    std::filesystem::path package_prefix = "/usr";
    // Test builds only wait less, so that a scenario sees an update through.
    std::chrono::seconds first_check_delay = kFirstCheckDelay;
};

// Hands the restart over to whoever ends the program; success means it is under way.
using RestartFunction = std::function<Result<void, Error>(const std::filesystem::path& executable,
                                                          const std::vector<std::string>& argv)>;

// What the task does to the world, replaceable so that tests need neither wait nor exit.
struct UpdateTaskHooks {
    // Waits for the given time; false when the task is to end instead.
    std::function<bool(std::chrono::seconds)> wait;
    // Receives each attempt's failure.
    std::function<void(const Error&)> failed;
    // Receives, at the first check, the installation that the system's package manager updates;
    // the task ends then.
    std::function<void(const std::filesystem::path&)> package_managed;
    // Restarts the newly installed program; the task ends when this succeeds.
    RestartFunction restart;
    std::uint64_t max_package_bytes = kMaxPackageBytes;
};

// The real hooks: a wait that ends early when `stop` is requested, a line on standard error for a
// failure and for the package manager, and `restart`.
UpdateTaskHooks system_hooks(std::stop_token stop, RestartFunction restart);

// Runs the schedule on the calling thread: wait first_check_delay, attempt, and after every
// attempt that did not restart wait kCheckPause and attempt again. Returns when a wait returns
// false, `stop` is requested, or a restart hook returned success; and at the first check of an
// installation that the package manager updates, after writing one line that says so.
void run_update_task(const UpdateTaskConfig& config, const UpdateTaskHooks& hooks,
                     std::stop_token stop = {});

// Replaces the process with the program, closing every descriptor above the standard three on
// the way; returns only on failure, as System. Nothing else the program runs is asked first: the
// caller must have ended what the new program would otherwise inherit half done (its windows' child
// processes, a file write).
Result<void, Error> exec_program(const std::filesystem::path& executable,
                                 const std::vector<std::string>& argv);

}  // namespace tarvel::updater
