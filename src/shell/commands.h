// The command table between the page and the core. GTK-free, so every command runs in tests.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/result.h"
#include "engine/app_state.h"
#include "shell/runner.h"

namespace tarvel {

// Told what the page reports about itself (page_state): whether it holds anything of its own.
// Runs on the thread that made the call, the main thread for the bridge.
using PageStateHandler = std::function<void(bool keeps)>;

// Runs the named command with its argument object, as the bridge read it from the page's message:
// each argument is decoded from it once, strictly, before the engine is touched; null stands for
// no arguments. A command that answers after a cycle (sync_now) runs one on this thread first. The
// answer is JSON text of the program's own (a View, an integer or null); the error is what the
// bridge tells the page (catalogue::command_error). It never throws: an exception inside a command
// becomes CommandFailed.
Result<std::string, Error> run_command_with(AppState& app, std::string_view name,
                                            const nlohmann::json& args,
                                            const PageStateHandler& page_state = {});

// The bridge's one way in: `answer` receives what run_command_with would return, once. Where
// depends on the command's row: most run on a worker of the runner; sync_now answers once a later
// cycle has ended, on the thread that ran it, so that calls made while a long cycle runs never
// take the runner's workers; page_state answers before this returns. An unknown command or bad
// arguments are answered before this returns; when the runner is stopping, the answer is
// ShuttingDown.
void start_command(AppState& app, Runner& runner, std::string_view name, nlohmann::json args,
                   std::function<void(Result<std::string, Error>)> answer,
                   const PageStateHandler& page_state = {});

// The same with the argument object as JSON text, read strictly; empty text stands for none.
Result<std::string, Error> run_command(AppState& app, std::string_view name,
                                       std::string_view args_json);

}  // namespace tarvel
