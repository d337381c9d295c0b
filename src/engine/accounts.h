// Binding this computer to an employee, and choosing the selected employee.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "engine/app_state.h"
#include "engine/view.h"

namespace tarvel {

// The device name sent at binding: the node name (invalid UTF-8 replaced) and " (linux)".
std::string device_name();

Result<View, Error> bind(AppState& app, std::string_view code, std::int64_t now);
Result<View, Error> switch_account(AppState& app, std::string_view id, std::int64_t now);

}  // namespace tarvel
