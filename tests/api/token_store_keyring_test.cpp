// KeychainTokenStore against a real gnome-keyring-daemon. The daemon, its bus and its files are
// throw-away ones made by tests/support/with-keyring, which the test command runs this under; the
// tests refuse to run anywhere else so that they can never touch a user's own keyring.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <memory>
#include <random>
#include <string>

#include "api/token_store.h"
#include "errors.h"

namespace tarvel {
namespace {

// The service of a release build's entries, which other clients look them up by.
const std::string kService = "ru.tarvel-mirk.office";

// Runs a shell command and returns its standard output; the output may hold a token, so it is
// only ever compared, never printed.
std::string command_output(const std::string& command, int* status = nullptr) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[256];
    size_t count = 0;
    while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, count);
    }
    const int result = ::pclose(pipe);
    if (status != nullptr) {
        *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    }
    return output;
}

// What another Secret Service client finds under the entry's attributes.
std::string lookup_with_secret_tool(const std::string& entry_name) {
    return command_output("secret-tool lookup service ru.tarvel-mirk.office account '" +
                          entry_name + "' 2>/dev/null");
}

int count_items(const std::string& entry_name) {
    const std::string listing =
        command_output("secret-tool search --all service ru.tarvel-mirk.office account '" +
                       entry_name + "' 2>&1 | grep -c '^\\['");
    return std::atoi(listing.c_str());
}

class KeychainTokenStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (getenv("TARVEL_TEST_KEYRING") == nullptr) {
            GTEST_SKIP() << "needs the throw-away keyring of tests/support/with-keyring";
        }
        store_ = make_keychain_token_store(kService);
        // Test programs may share one keyring when ctest runs in parallel: every test works on
        // an id of its own.
        std::random_device random;
        char id[9];
        snprintf(id, sizeof id, "%08x", static_cast<unsigned>(random()));
        id_ = id;
    }

    std::unique_ptr<TokenStore> store_;
    std::string id_;
};

TEST_F(KeychainTokenStoreTest, GetOfMissingEntryIsNoTokenAndNoFailure) {
    auto token = store_->get(id_);
    ASSERT_TRUE(token.has_value()) << token.error();
    EXPECT_FALSE(token->has_value());
}

TEST_F(KeychainTokenStoreTest, SetThenGetReturnsTheToken) {
    const std::string token = "dt_7f3a9c1e4b2d-токен";
    ASSERT_TRUE(store_->set(id_, token).has_value());
    auto read = store_->get(id_);
    ASSERT_TRUE(read.has_value()) << read.error();
    ASSERT_TRUE(read->has_value());
    EXPECT_TRUE(**read == token);
}

TEST_F(KeychainTokenStoreTest, EntryCarriesServiceAndAccountAttributes) {
    const std::string token = "dt_attributes_check";
    ASSERT_TRUE(store_->set(id_, token).has_value());
    EXPECT_TRUE(lookup_with_secret_tool("device-token-" + id_) == token);

    ASSERT_TRUE(store_->set("main", token).has_value());
    EXPECT_TRUE(lookup_with_secret_tool("device-token") == token);
    ASSERT_TRUE(store_->remove("main").has_value());
}

TEST_F(KeychainTokenStoreTest, SetOverwritesTheExistingEntry) {
    ASSERT_TRUE(store_->set(id_, "dt_first").has_value());
    ASSERT_TRUE(store_->set(id_, "dt_second").has_value());
    auto read = store_->get(id_);
    ASSERT_TRUE(read.has_value()) << read.error();
    ASSERT_TRUE(read->has_value());
    EXPECT_TRUE(**read == "dt_second");
    EXPECT_EQ(count_items("device-token-" + id_), 1);
}

TEST_F(KeychainTokenStoreTest, DeleteRemovesTheEntry) {
    ASSERT_TRUE(store_->set(id_, "dt_to_delete").has_value());
    auto removed = store_->remove(id_);
    ASSERT_TRUE(removed.has_value()) << removed.error();
    auto read = store_->get(id_);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_FALSE(read->has_value());
    EXPECT_EQ(count_items("device-token-" + id_), 0);
}

TEST_F(KeychainTokenStoreTest, DeleteOfMissingEntrySucceeds) {
    auto removed = store_->remove(id_);
    EXPECT_TRUE(removed.has_value()) << removed.error();
}

TEST_F(KeychainTokenStoreTest, EntriesOfTwoAccountsAreSeparate) {
    const std::string other = id_ == "00000000" ? "00000001" : "00000000";
    ASSERT_TRUE(store_->set(id_, "dt_one").has_value());
    ASSERT_TRUE(store_->remove(other).has_value());
    auto read = store_->get(id_);
    ASSERT_TRUE(read.has_value() && read->has_value());
    EXPECT_TRUE(**read == "dt_one");
    ASSERT_TRUE(store_->remove(id_).has_value());
}

// A development build keeps its tokens under a service of its own: what it stores, reads or
// deletes never touches an installed client's entry for the same account.
TEST_F(KeychainTokenStoreTest, StoresOfTwoServicesNeverMeet) {
    auto development = make_keychain_token_store(kService + ".dev");
    ASSERT_TRUE(store_->set(id_, "dt_installed").has_value());

    auto unseen = development->get(id_);
    ASSERT_TRUE(unseen.has_value()) << unseen.error();
    EXPECT_FALSE(unseen->has_value());

    ASSERT_TRUE(development->set(id_, "dt_development").has_value());
    ASSERT_TRUE(development->remove(id_).has_value());
    auto kept = store_->get(id_);
    ASSERT_TRUE(kept.has_value() && kept->has_value());
    EXPECT_TRUE(**kept == "dt_installed");
    EXPECT_TRUE(lookup_with_secret_tool("device-token-" + id_) == "dt_installed");
    ASSERT_TRUE(store_->remove(id_).has_value());
}

TEST_F(KeychainTokenStoreTest, SecretThatIsNotUtf8IsAReadFailure) {
    int status = -1;
    command_output(
        "printf '\\377\\376' | secret-tool store --label=broken service "
        "ru.tarvel-mirk.office account device-token-" +
            id_,
        &status);
    ASSERT_EQ(status, 0);
    auto read = store_->get(id_);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, ErrorKind::TokenNotText) << read.error();
}

// Locking changes the keyring for every program using it, so this case runs only in a keyring of
// its own (with-keyring --private), where the unlock prompt cannot be shown and fails.
TEST(LockedKeyring, EveryOperationFailsWithItsPrefixAndNothingIsLost) {
    const char* mode = getenv("TARVEL_TEST_KEYRING");
    if (mode == nullptr || std::string(mode) != "private") {
        GTEST_SKIP() << "needs a keyring of its own: tests/support/with-keyring --private";
    }
    auto store = make_keychain_token_store(kService);
    ASSERT_TRUE(store->set("3fa2c1d0", "dt_locked_away").has_value());
    int status = -1;
    command_output(
        "gdbus call --session --dest org.freedesktop.secrets --object-path "
        "/org/freedesktop/secrets --method org.freedesktop.Secret.Service.Lock "
        "\"[objectpath '/org/freedesktop/secrets/collection/login']\" >/dev/null",
        &status);
    ASSERT_EQ(status, 0);

    // Read as "no token", a locked entry would make start-up drop the account for good.
    auto read = store->get("3fa2c1d0");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, ErrorKind::TokenReadLocked) << read.error();

    auto removed = store->remove("3fa2c1d0");
    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(removed.error().kind, ErrorKind::TokenRemoveLocked) << removed.error();

    auto stored = store->set("3fa2c1d0", "dt_new");
    ASSERT_FALSE(stored.has_value());
    EXPECT_EQ(stored.error().kind, ErrorKind::TokenSaveFailed) << stored.error();

    EXPECT_EQ(count_items("device-token-3fa2c1d0"), 1);
}

}  // namespace
}  // namespace tarvel
