// The program's set-up: everything between the creation of the hidden main window and the start
// of the event loop, in a fixed order. Platform-free; the desktop comes in through Desktop.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/api_client.h"
#include "api/token_store.h"
#include "engine/app_state.h"
#include "engine/data_folder_lock.h"
#include "base/result.h"
#include "shell/desktop.h"

namespace tarvel {

// What set-up made. It lives until the process ends: the background threads use it to the last
// moment and the process leaves without tearing it down.
struct Program {
    // Taken before anything in the data folder is read, held to the end.
    std::optional<DataFolderLock> data_lock;
    std::unique_ptr<ApiClient> api;
    std::unique_ptr<TokenStore> tokens;
    std::unique_ptr<AppState> app;
    std::jthread updates;
};

// Runs on the main thread before the event loop. `args` is the whole command line, the program's
// path first. The error is the cause start-up prints after "не удалось запустить приложение: ".
// `events` receives the background loop's pushes for the rest of the process.
Result<std::unique_ptr<Program>, std::string> set_up(Desktop& desktop, DesktopEvents& events,
                                                     const std::vector<std::string>& args);

}  // namespace tarvel
