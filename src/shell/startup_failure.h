// What a person is told when the program cannot start. Started from the menu or at login, nobody
// reads the standard error stream: the desktop shows this in a window besides the line there.
#pragma once

#include <string>

#include "base/error.h"

namespace tarvel {

struct StartupFailureNotice {
    // What is wrong, in one line.
    std::string headline;
    // What to do about it.
    std::string advice;
};

// The notice for a start-up failure, from its cause (what set-up failed with).
StartupFailureNotice explain_startup_failure(const Error& cause);

}  // namespace tarvel
