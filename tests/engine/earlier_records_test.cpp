// Records made under a binding that has ended go out under another binding only after its person
// has said they are theirs: the view asks right after the binding, nothing of them is sent until
// the answer, a yes sends them first, in order, once, and a no keeps them on disk for a later
// binding of the name to be asked again.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/accounts.h"
#include "engine/earlier_records.h"
#include "engine/sync.h"
#include "records/records.h"
#include "store_test_util.h"
#include "sync_fixture.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using testing::EngineFixture;
using testing::LockedEngine;
using testing::permission_bits;
using testing::read_file;
using testing::state_json;
using testing::TestAnswer;

constexpr std::int64_t kNow = 1746428400;  // 2025-05-05 10:00 at UTC+3
const std::string kName = "Иванов Иван Иванович";
const std::string kEvents = "/api/v1/events";

// How the binding that queued the records ended before the new one.
enum class Ended {
    Replaced,   // the new binding of the name replaced it
    Revoked,    // the administrator revoked it
    TokenLost,  // its token was gone from the credential store at the next start
};

struct Row {
    const char* name;
    Ended ended;
    bool mine;
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

const std::vector<Event> kQueued = {Event{"e1", "start", kNow - 3600, std::nullopt, std::nullopt},
                                    Event{"e2", "late_reason", 0, "2025-05-05", "Автобус"},
                                    Event{"e3", "end", kNow - 60, std::nullopt, std::nullopt}};

class EarlierRecords : public EngineFixture, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        server.answer("GET", "/api/v1/state", TestAnswer(200, state_json("2025-05-05", kName)));
        server.answer("POST", kEvents, TestAnswer(200, state_json("2025-05-05", kName)));
    }

    // Leaves kQueued under the old binding, ended the row's way.
    void end_the_old_binding(Ended ended) {
        Account& old = add_account("aaaaaaaa", kName, kQueued);
        testing::write_file(old.queue_path, to_json(old.queue));
        store::save_index(dir.path(), *LockedEngine(*app));
        if (ended == Ended::Revoked) {
            server.answer_next("POST", kEvents, TestAnswer(401));
            sync_cycle(*app);
            ASSERT_TRUE(LockedEngine(*app)->accounts.empty());
        } else if (ended == Ended::TokenLost) {
            app.reset();
            ASSERT_TRUE(tokens.remove("aaaaaaaa"));
            auto loaded = store::load_at_startup(dir.path(), tokens);
            ASSERT_TRUE(loaded) << loaded.error();
            app = std::make_unique<AppState>(*api, tokens, dir.path(), server.origin(),
                                             std::move(*loaded));
        }
    }

    // Binds the name with this token and returns the view's question.
    ViewEarlierRecords bind_the_name(const std::string& token) {
        server.answer_next("POST", "/api/v1/bind",
                           TestAnswer(200, to_json(BindResp{token, kName})));
        auto view = bind(*app, "1234-5678", kNow);
        EXPECT_TRUE(view) << view.error();
        if (!view || !view->earlier_records) {
            ADD_FAILURE() << "no question after the binding";
            return {};
        }
        EXPECT_EQ(view->earlier_records->account, view->current);
        return *view->earlier_records;
    }

    std::vector<Event> sent_with(const std::string& token) const {
        std::vector<Event> sent;
        for (const auto& request : requests_to(kEvents)) {
            if (request.header("authorization") == "Bearer " + token) {
                sent.push_back(*read_event(request.body));
            }
        }
        return sent;
    }
};

TEST_P(EarlierRecords, GoOutOnlyWithTheirPersonsWord) {
    const Row& row = GetParam();
    end_the_old_binding(row.ended);

    const ViewEarlierRecords asked = bind_the_name("tok-new");
    EXPECT_EQ(asked.employee, kName);
    EXPECT_EQ(asked.records, (std::vector<ViewRecord>{{"start", "2025-05-05", "09:00"},
                                                      {"late_reason", "2025-05-05", ""},
                                                      {"end", "2025-05-05", "09:59"}}));
    EXPECT_NE(asked.account, "aaaaaaaa");
    // A binding has an id of its own; the old one's token is gone.
    EXPECT_FALSE(tokens.entry("aaaaaaaa"));
    EXPECT_EQ(tokens.entry(asked.account), "tok-new");

    // Until the person answers, nothing of them goes out, and the view does not count them.
    sync_cycle(*app);
    EXPECT_TRUE(sent_with("tok-new").empty());
    EXPECT_EQ(get_view(*app, kNow).queued, 0);

    if (row.mine) {
        auto view = take_earlier_records(*app, asked.account, asked.key, kNow);
        ASSERT_TRUE(view) << view.error();
        EXPECT_FALSE(view->earlier_records);
        EXPECT_EQ(view->queued, 3);
        sync_cycle(*app);
        app->wait_for_file_writes();
        EXPECT_EQ(sent_with("tok-new"), kQueued);
        EXPECT_EQ(read_file(dir / ("queue-" + asked.account + ".json")), "[]");
        EXPECT_FALSE(fs::exists(dir / "queue-aaaaaaaa.json"));
        EXPECT_FALSE(fs::exists(dir / "revoked.json"));
        // The answer given, a second one changes nothing.
        ASSERT_TRUE(take_earlier_records(*app, asked.account, asked.key, kNow));
        sync_cycle(*app);
        EXPECT_EQ(sent_with("tok-new"), kQueued);
        return;
    }

    auto view = decline_earlier_records(*app, asked.account, asked.key, kNow);
    ASSERT_TRUE(view) << view.error();
    EXPECT_FALSE(view->earlier_records);
    EXPECT_EQ(view->queued, 0);
    sync_cycle(*app);
    EXPECT_TRUE(sent_with("tok-new").empty());
    EXPECT_EQ(read_event_queue(read_file(dir / "queue-aaaaaaaa.json")), kQueued);
    EXPECT_EQ(permission_bits(dir / "queue-aaaaaaaa.json"), 0600);
    EXPECT_NE(read_file(dir / "revoked.json").find(R"("declined":[")" + asked.account + "\"]"),
              std::string::npos);
    // The same binding is not asked again, not even after a restart...
    app.reset();
    auto loaded = store::load_at_startup(dir.path(), tokens);
    ASSERT_TRUE(loaded) << loaded.error();
    app = std::make_unique<AppState>(*api, tokens, dir.path(), server.origin(), std::move(*loaded));
    EXPECT_FALSE(get_view(*app, kNow).earlier_records);
    // ...but a later binding of the name is, and its yes sends them under its own token.
    const ViewEarlierRecords again = bind_the_name("tok-later");
    EXPECT_EQ(again.records.size(), 3u);
    ASSERT_TRUE(take_earlier_records(*app, again.account, again.key, kNow));
    sync_cycle(*app);
    EXPECT_EQ(sent_with("tok-later"), kQueued);
    EXPECT_TRUE(sent_with("tok-new").empty());
}

INSTANTIATE_TEST_SUITE_P(Bindings, EarlierRecords,
                         ::testing::Values(Row{"replaced_mine", Ended::Replaced, true},
                                           Row{"replaced_not_mine", Ended::Replaced, false},
                                           Row{"revoked_mine", Ended::Revoked, true},
                                           Row{"revoked_not_mine", Ended::Revoked, false},
                                           Row{"token_lost_mine", Ended::TokenLost, true},
                                           Row{"token_lost_not_mine", Ended::TokenLost, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The person is asked about the records the page showed: an answer with another key (records
// added to the question meanwhile) changes nothing, and the next view asks anew.
TEST_F(EngineFixture, AnAnswerAboutOtherRecordsChangesNothing) {
    Account& account = add_account("bbbbbbbb", kName);
    (void)account;
    LockedEngine(*app)->kept.push_back(KeptQueue{"aaaaaaaa", kName, 10800, {}, {kQueued[0]}});
    View view = get_view(*app, kNow);
    ASSERT_TRUE(view.earlier_records);
    EXPECT_EQ(view.earlier_records->key, "aaaaaaaa");

    for (const std::string key : {"aaaaaaaa cccccccc", ""}) {
        ASSERT_TRUE(take_earlier_records(*app, "bbbbbbbb", key, kNow));
        ASSERT_TRUE(decline_earlier_records(*app, "bbbbbbbb", key, kNow));
        EXPECT_TRUE(LockedEngine(*app)->accounts[0].queue.empty());
        EXPECT_TRUE(LockedEngine(*app)->kept[0].declined.empty());
    }
    EXPECT_EQ(take_earlier_records(*app, "cccccccc", "aaaaaaaa", kNow).error().kind,
              ErrorKind::EmployeeNotFound);
}

}  // namespace
}  // namespace tarvel
