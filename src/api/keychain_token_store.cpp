#include "api/keychain_token_store.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "api/token_store.h"
#include "base/catalogue.h"
#include "base/glib_ptr.h"

namespace tarvel {
namespace {

// Items are found by the two attributes alone, so an entry made by another Secret Service client
// with the same service and account (secret-tool, for instance) is the same entry.
SecretSchema device_token_schema() {
    // Filled in field by field: libsecret's struct ends in reserved members left zero.
    SecretSchema schema{};
    schema.name = "ru.tarvel-mirk.office.DeviceToken";
    schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return schema;
}

const SecretSchema kSchema = device_token_schema();

void free_object_list(GList* items) {
    g_list_free_full(items, g_object_unref);
}

using ServiceOwner = GObjectPtr<SecretService>;
using TableOwner = CHandle<GHashTable, g_hash_table_unref>;
using ValueOwner = CHandle<SecretValue, secret_value_unref>;
using ItemsOwner = CHandle<GList, free_object_list>;

// The detail is empty when the store said nothing.
Unexpected<Error> failure(ErrorKind kind, GError* error) {
    if (error == nullptr) {
        return Unexpected{Error{kind, {}}};
    }
    // A D-Bus error arrives as "GDBus.Error:<name>: <text>"; the user is served by the text.
    g_dbus_error_strip_remote_error(error);
    return Unexpected{Error{kind, error->message}};
}

// The service proxy with an open session: the "entry" that every operation opens first. libsecret
// keeps one connection per process and hands out references to it.
Result<ServiceOwner, Error> open_service() {
    GErrorPtr error;
    ServiceOwner service(
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
    if (!service) {
        return failure(ErrorKind::StoreUnavailable, error.get());
    }
    return service;
}

TableOwner entry_attributes(const std::string& service, const std::string& entry_name) {
    return TableOwner(secret_attributes_build(&kSchema, "service", service.c_str(), "account",
                                              entry_name.c_str(), nullptr));
}

bool item_locked(GList* node) {
    return secret_item_get_locked(SECRET_ITEM(node->data));
}

// The items of one entry and the service they belong to, which must outlive them.
struct Found {
    ServiceOwner service;
    ItemsOwner items;
};

// A failed search is the operation's `failed` kind.
Result<Found, Error> find_entry(const std::string& service_name, std::string_view account_id,
                                SecretSearchFlags flags, ErrorKind failed) {
    ServiceOwner service = TARVEL_TRY(open_service());
    const TableOwner attributes = entry_attributes(service_name, token_entry_name(account_id));
    GErrorPtr error;
    ItemsOwner items(secret_service_search_sync(service.get(), &kSchema, attributes.get(), flags,
                                                nullptr, error.out()));
    if (error.get() != nullptr) {
        return failure(failed, error.get());
    }
    return Found{std::move(service), std::move(items)};
}

class KeychainTokenStore final : public TokenStore {
public:
    explicit KeychainTokenStore(std::string service) : service_(std::move(service)) {}

    Result<std::optional<std::string>, Error> get(std::string_view account_id) override {
        // A search rather than a plain lookup: a lookup answers "nothing found" for an item in a
        // keyring that stays locked, and start-up would then drop the account for good. The
        // search hands back the unlocked item when there is one.
        const Found found = TARVEL_TRY(find_entry(
            service_, account_id,
            static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
            ErrorKind::TokenReadFailed));
        const ItemsOwner& items = found.items;
        if (!items) {
            return std::optional<std::string>{};
        }
        if (item_locked(items.get())) {
            return Unexpected{Error{ErrorKind::TokenReadLocked, {}}};
        }
        const ValueOwner value(secret_item_get_secret(SECRET_ITEM(items->data)));
        gsize length = 0;
        const gchar* bytes = value ? secret_value_get(value.get(), &length) : nullptr;
        // g_utf8_validate with a length also refuses NUL bytes, which no token holds.
        if (bytes == nullptr || !g_utf8_validate(bytes, static_cast<gssize>(length), nullptr)) {
            return Unexpected{Error{ErrorKind::TokenNotText, {}}};
        }
        return std::optional<std::string>{std::string(bytes, length)};
    }

    Result<void, Error> set(std::string_view account_id, std::string_view token) override {
        const ServiceOwner service = TARVEL_TRY(open_service());
        const std::string entry_name = token_entry_name(account_id);
        const TableOwner attributes = entry_attributes(service_, entry_name);
        const ValueOwner value(
            secret_value_new(token.data(), static_cast<gssize>(token.size()), "text/plain"));
        const std::string label = catalogue::token_label(entry_name);
        GErrorPtr error;
        // Storing with the same attributes replaces the secret of an existing item.
        if (!secret_service_store_sync(service.get(), &kSchema, attributes.get(),
                                       SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
                                       nullptr, error.out())) {
            return failure(ErrorKind::TokenSaveFailed, error.get());
        }
        return {};
    }

    Result<void, Error> remove(std::string_view account_id) override {
        const Found found = TARVEL_TRY(
            find_entry(service_, account_id,
                       static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
                       ErrorKind::TokenRemoveFailed));
        const ItemsOwner& items = found.items;
        // An item left locked cannot be deleted; saying so beats reporting a deletion that did
        // not happen.
        for (GList* node = items.get(); node != nullptr; node = node->next) {
            if (item_locked(node)) {
                return Unexpected{Error{ErrorKind::TokenRemoveLocked, {}}};
            }
        }
        // No item at all is a missing entry, which counts as deleted.
        GErrorPtr error;
        for (GList* node = items.get(); node != nullptr; node = node->next) {
            if (!secret_item_delete_sync(SECRET_ITEM(node->data), nullptr, error.out())) {
                return failure(ErrorKind::TokenRemoveFailed, error.get());
            }
        }
        return {};
    }

private:
    std::string service_;
};

constexpr const char* kSecretServiceName = "org.freedesktop.secrets";

bool bus_call(GDBusConnection* bus, const char* method, GVariant* arguments,
              const GVariantType* reply_type, GVariantPtr& reply, int timeout_ms = -1) {
    reply.reset(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", method, arguments, reply_type,
                                            G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, nullptr));
    return static_cast<bool>(reply);
}

bool secret_service_on_bus(GDBusConnection* bus) {
    GVariantPtr reply;
    if (!bus_call(bus, "NameHasOwner", g_variant_new("(s)", kSecretServiceName),
                  G_VARIANT_TYPE("(b)"), reply)) {
        return false;
    }
    gboolean owned = FALSE;
    g_variant_get(reply.get(), "(b)", &owned);
    return owned != FALSE;
}

}  // namespace

Result<void, Error> wait_for_secret_service(std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kPause = std::chrono::milliseconds(200);
    const auto deadline = Clock::now() + limit;
    GErrorPtr error;
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!bus) {
        return failure(ErrorKind::StoreUnavailable, error.get());
    }
    for (;;) {
        // The usual start: the keyring runs already, and nothing needs starting.
        if (secret_service_on_bus(bus.get())) {
            return {};
        }
        // Answers once the activated service owns its name; a bus that knows no such service
        // says so at once. Asked every round, since a keyring installed or set up meanwhile can
        // become activatable.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        GVariantPtr started;
        bus_call(bus.get(), "StartServiceByName", g_variant_new("(su)", kSecretServiceName, 0u),
                 G_VARIANT_TYPE("(u)"), started,
                 static_cast<int>(std::max<std::int64_t>(left.count(), 1)));
        if (secret_service_on_bus(bus.get())) {
            return {};
        }
        if (Clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(kPause);
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    return Unexpected{Error{ErrorKind::StoreNotStarted, std::to_string(seconds)}};
}

std::unique_ptr<TokenStore> make_keychain_token_store(std::string service) {
    return std::make_unique<KeychainTokenStore>(std::move(service));
}

}  // namespace tarvel
