// The Secret Service on the session bus, before the token store first needs it.
#pragma once

#include <chrono>
#include <string>

#include "base/error.h"
#include "base/result.h"

namespace tarvel {

// Returns once a Secret Service owns org.freedesktop.secrets on the session bus. At login the
// program may start before the desktop's keyring: the bus is asked to start one (D-Bus
// activation), and the name is looked for again until `limit` has passed. Fails with
// StoreUnavailable when there is no session bus, and StoreNotStarted when no service came.
Result<void, Error> wait_for_secret_service(std::chrono::milliseconds limit);

}  // namespace tarvel
