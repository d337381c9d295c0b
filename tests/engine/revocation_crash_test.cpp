// A revocation stopped at any of its steps loses no queued event: a helper process ends a binding
// that holds three undelivered events and is killed at each step in turn (and once not at all);
// the next start finds the three events, each once, either still in the account (its token still
// in the keyring) or kept for the employee's next binding. The tokens are in a real keyring.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "api/token_store.h"
#include "child_process.h"
#include "engine/store.h"
#include "errors.h"
#include "store_test_util.h"
#include "temp_dir.h"

namespace tarvel {
namespace {

using testing::numbered_events;
using testing::TempDir;
using testing::write_file;

const std::string kService = "ru.tarvel-mirk.office.revocation-test";

struct Row {
    const char* step;
    bool binding_stands;  // the token was still in the keyring when the helper died
};

TEST(RevocationCrash, EveryQueuedEventIsFoundAfterAStopAtAnyStep) {
    if (std::getenv("TARVEL_TEST_KEYRING") == nullptr) {
        GTEST_SKIP() << "needs the throw-away keyring of tests/support/with-keyring";
    }
    const std::vector<Event> queued = numbered_events(1, 3);
    const Row rows[] = {
        {"kept", true},
        {"token removed", false},
        {"index written", false},
        {"none", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.step);
        TempDir dir;
        std::unique_ptr<TokenStore> tokens = make_keychain_token_store(kService);
        ASSERT_TRUE(tokens->set("c0ffee00", "dt_crash"));
        write_file(dir / "accounts.json",
                   R"({"accounts":[{"id":"c0ffee00","employee":"Иванова"}],"current":null})");
        write_file(dir / "queue-c0ffee00.json", to_json(queued));

        const testing::ChildWithOutput helper = testing::spawn_with_output(
            {ENGINE_REVOCATION_CRASH_HELPER, dir.path().string(), kService, row.step});
        ASSERT_GT(helper.pid, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(helper.pid, &status, 0), helper.pid);
        ::close(helper.output);
        if (std::string(row.step) == "none") {
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        } else {
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
                << "the helper did not reach the step";
        }

        auto loaded = store::load_at_startup(dir.path(), *tokens);
        ASSERT_TRUE(loaded) << loaded.error();
        if (row.binding_stands) {
            ASSERT_EQ(loaded->accounts.size(), 1u);
            EXPECT_EQ(loaded->accounts[0].queue, queued);
            EXPECT_TRUE(loaded->kept.empty());
        } else {
            EXPECT_TRUE(loaded->accounts.empty());
            ASSERT_EQ(loaded->kept.size(), 1u);
            EXPECT_EQ(loaded->kept[0].employee, "Иванова");
            EXPECT_EQ(loaded->kept[0].queue, queued);
        }
        ASSERT_TRUE(tokens->remove("c0ffee00"));
    }
}

}  // namespace
}  // namespace tarvel
