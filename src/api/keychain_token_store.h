// The Secret Service on the session bus, before the token store first needs it.
#pragma once

#include <chrono>
#include <string>

#include "base/result.h"

namespace tarvel {

// Returns once a Secret Service owns org.freedesktop.secrets on the session bus. At login the
// program may start before the desktop's keyring: the bus is asked to start one (D-Bus
// activation), and the name is looked for again until `limit` has passed. The failure is the
// token store's "хранилище паролей ОС недоступно: " text.
Result<void, std::string> wait_for_secret_service(std::chrono::milliseconds limit);

}  // namespace tarvel
