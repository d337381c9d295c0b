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

// Runs the named command with its argument object, as the bridge read it from the page's message:
// each argument is decoded from it once, strictly, before the engine is touched; null stands for
// no arguments. The answer is JSON text of the program's own (a View or an integer); the error is
// what the bridge tells the page (catalogue::command_error). It never throws: an exception inside
// a command becomes CommandFailed.
Result<std::string, Error> run_command_with(AppState& app, std::string_view name,
                                            const nlohmann::json& args);

// The bridge's way: `answer` receives what run_command_with would return, once, on a thread of the
// runner's. A command runs on the runner; sync_now only waits for its cycle, on no thread at all,
// so that calls made while a long cycle runs never take the runner's workers. When the runner is
// stopping, the answer is ShuttingDown.
void start_command(AppState& app, Runner& runner, std::string_view name, nlohmann::json args,
                   std::function<void(Result<std::string, Error>)> answer);

// The same with the argument object as JSON text, read strictly; empty text stands for none.
Result<std::string, Error> run_command(AppState& app, std::string_view name,
                                       std::string_view args_json);

}  // namespace tarvel
