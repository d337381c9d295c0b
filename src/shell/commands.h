// The command table between the page and the core. GTK-free, so every command runs in tests.
#pragma once

#include <string>
#include <string_view>

#include "engine/app_state.h"
#include "base/result.h"

namespace tarvel {

// Runs the named command with its JSON argument object. The answer is JSON text (a View or an
// integer); the error is the text to show the user. It never throws: an exception inside a
// command becomes an error answer.
Result<std::string, std::string> run_command(AppState& app, std::string_view name,
                                             std::string_view args_json);

}  // namespace tarvel
