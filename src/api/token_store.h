// Device tokens in the operating system's credential store, one entry per account.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace tarvel {

// A failure is StoreUnavailable when the store could not be reached at all, otherwise one of the
// Token kinds of the operation; the detail is the store's own description.
class TokenStore {
public:
    virtual ~TokenStore() = default;
    // The token, or nullopt when the store holds no entry for the account.
    virtual Result<std::optional<std::string>, Error> get(std::string_view account_id) = 0;
    // Stores the token, replacing an existing one.
    virtual Result<void, Error> set(std::string_view account_id, std::string_view token) = 0;
    // Deletes the entry; a missing entry counts as success.
    virtual Result<void, Error> remove(std::string_view account_id) = 0;
};

// "device-token" for the account "main" of the older single-employee layout,
// "device-token-" + id for every other account.
std::string token_entry_name(std::string_view account_id);

// The Secret Service store (GNOME Keyring, KWallet) through libsecret. Its calls block, so they
// never run on the GTK main thread once the event loop runs. Its entries carry `service` beside
// the entry name, so builds with different services never see each other's tokens.
std::unique_ptr<TokenStore> make_keychain_token_store(std::string service);

}  // namespace tarvel
