// The window of a start-up that failed. Started from the menu or at login, the program has no
// terminal: without it a failure would show nothing at all.
#pragma once

#include "base/error.h"

namespace tarvel {

// Shows what went wrong and what to do, and returns when the person closes the window. GTK must be
// set up on a display already.
void show_startup_failure(const Error& cause);

}  // namespace tarvel
