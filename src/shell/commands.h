// The command table between the page and the core. GTK-free, so every command runs in tests.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "engine/app_state.h"

namespace tarvel {

// Runs the named command with its argument object, as the bridge read it from the page's message:
// each argument is decoded from it once, strictly, before the engine is touched; null stands for
// no arguments. The answer is JSON text of the program's own (a View or an integer); the error is
// the text to show the user. It never throws: an exception inside a command becomes an error
// answer.
Result<std::string, std::string> run_command_with(AppState& app, std::string_view name,
                                                  const nlohmann::json& args);

// The same with the argument object as JSON text, read strictly; empty text stands for none.
Result<std::string, std::string> run_command(AppState& app, std::string_view name,
                                             std::string_view args_json);

}  // namespace tarvel
