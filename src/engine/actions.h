// The employee's actions on the work day. Each is queued on disk first, then delivered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "engine/app_state.h"
#include "engine/view.h"

namespace tarvel {

// nullopt addresses the current account.
using AccountArg = std::optional<std::string>;

// Collapses white space and checks the length: 3 to 500 characters.
Result<std::string, Error> normalize_reason(std::string_view text);

Result<std::int64_t, Error> late_preview(AppState& app, const AccountArg& account,
                                         std::int64_t now);
Result<View, Error> start_day(AppState& app, const AccountArg& account, std::int64_t now);
Result<View, Error> end_day(AppState& app, const AccountArg& account, std::int64_t now);
Result<View, Error> send_reason(AppState& app, const AccountArg& account, std::string_view date,
                                std::string_view reason, std::int64_t now);
Result<View, Error> start_day_late(AppState& app, const AccountArg& account,
                                   std::string_view reason, std::int64_t now);

}  // namespace tarvel
