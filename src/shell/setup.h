// The program's set-up: everything between the creation of the hidden main window and the start
// of the event loop, in a fixed order. Platform-free; the desktop comes in through Desktop.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/api_client.h"
#include "api/token_store.h"
#include "base/result.h"
#include "engine/app_state.h"
#include "engine/data_folder_lock.h"
#include "shell/desktop.h"
#include "shell/runner.h"

namespace tarvel {

// What set-up made. The program never destroys it: a task that outlives the stop deadline still
// uses it, so the process leaves by _exit (or exec) after shut_down.
struct Program {
    // Taken before anything in the data folder is read, held to the end.
    std::optional<DataFolderLock> data_lock;
    std::unique_ptr<ApiClient> api;
    std::unique_ptr<TokenStore> tokens;
    std::unique_ptr<AppState> app;
    // The bridge's calls, the background loop and the update task.
    std::unique_ptr<Runner> runner = std::make_unique<Runner>(kRunnerWorkers);

    // The loop and the update task keep a worker each; the rest serve the page's calls, of which
    // only bind waits for the network (sync_now waits for its cycle on no worker). Workers are
    // added only as calls need them.
    static constexpr std::size_t kRunnerWorkers = 8;
    // How long an orderly exit waits for the runner's tasks to end.
    static constexpr std::chrono::seconds kStopDeadline{3};
};

// The orderly exit, on the main thread: asks the runner's tasks to stop, ends the requests in
// flight, waits for the tasks until the deadline and writes every file still behind memory.
// Only the process's end (_exit, or the exec of a restart) may follow, with no destructor run.
// False when a task outlived the deadline and runs on.
bool shut_down(Program& program);

// What set-up reaches beyond the desktop: the organisation's server and the credential store.
// The program's own are the build's (program_services()); a test hands its own.
struct StartupServices {
    // An https origin, and the CA bundle trusted instead of the system's when not empty.
    std::string server_origin;
    std::string ca_file;
    // Returns once the credential store answers, or fails when it has not within the limit; the
    // error is the cause of the start-up failure.
    std::function<Result<void, Error>(std::chrono::seconds limit)> wait_for_token_store;
    // Called once the wait succeeded, before the event loop runs.
    std::function<std::unique_ptr<TokenStore>()> make_token_store;
};

// The build's server and CA file, and the Secret Service under the build's application id.
StartupServices program_services();

// Runs on the main thread before the event loop. `args` is the whole command line, the program's
// path first. The error is the cause of the start-up failure (catalogue::startup_failure_line).
// `events` receives the background loop's pushes for the rest of the process.
Result<std::unique_ptr<Program>, Error> set_up(Desktop& desktop, DesktopEvents& events,
                                               const std::vector<std::string>& args,
                                               const StartupServices& services);

}  // namespace tarvel
