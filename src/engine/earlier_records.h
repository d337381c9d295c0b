// Records made under a binding that has ended (revoked by the administrator, replaced by a new
// binding of the same name, or its token gone from the credential store). They are kept on disk,
// never sent and never shown, until a binding of the same display name takes them with its
// person's word: the view asks, and the person answers that they are theirs, or not.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "engine/app_state.h"
#include "engine/view.h"

namespace tarvel {

// The first step of ending an account's binding, before its token leaves the credential store:
// the queue file holds memory's queue, and revoked.json names it when it holds events. From here
// on a stop at any moment leaves the events to be found at the next start. Fails with the system's
// error, and then nothing has changed on disk that the next start would read differently.
Result<void, Error> list_queue_as_kept(AppState& app, Account& account)
    TARVEL_REQUIRES(app.engine_lock);

// The next step: the account leaves the engine and its queue, when it holds events, joins the kept
// ones (revoked.json is written again, failures ignored). Returns the account as it was.
Account retire_account(AppState& app, std::string_view account_id) TARVEL_REQUIRES(app.engine_lock);

// The last step, once the index no longer lists the account: its cache file goes, and so does its
// queue file unless the queue is kept.
void remove_retired_files(AppState& app, const Account& retired);

// The person of the account says the records the view asked about (`key`, as the view gave it)
// are theirs: they go to the front of the account's queue, in their order, each once, and are
// sent under this binding. Records no longer asked about are left as they are.
Result<View, Error> take_earlier_records(AppState& app, std::string_view account_id,
                                         std::string_view key, std::int64_t now);

// The person says they are not theirs: they stay kept, and this account is never asked again.
Result<View, Error> decline_earlier_records(AppState& app, std::string_view account_id,
                                            std::string_view key, std::int64_t now);

}  // namespace tarvel
