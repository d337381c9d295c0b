// One working day through the page's command table against the development server: binding,
// a late start with its reason, the day ended while the server is away, delivery when it is
// back, and the binding revoked by the administrator.
#include <gtest/gtest.h>

#include <optional>

#include <nlohmann/json.hpp>

#include "api/api_client.h"
#include "base/catalogue.h"
#include "devserver_process.h"
#include "engine/app_state.h"
#include "errors.h"
#include "memory_token_store.h"
#include "records/clock.h"
#include "records/records.h"
#include "shell/commands.h"
#include "temp_dir.h"

namespace tarvel {
namespace {

using nlohmann::json;

// A data folder, the development server and the program's state on them, as set-up makes it.
class DevserverScenario : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(api) << api.error();
        app.emplace(**api, tokens, data, server.origin(), store::Loaded{});
    }

    // A command as the page calls it; its answer as the page reads it.
    json command(const char* name, const json& args = json::object()) {
        auto answer = run_command(*app, name, args.dump());
        EXPECT_TRUE(answer) << name << ": " << answer.error();
        return answer ? json::parse(*answer) : json();
    }

    testing::TempDir dir;
    testing::DevserverProcess server{dir / "server"};
    testing::MemoryTokenStore tokens;
    Result<std::unique_ptr<ApiClient>, Error> api =
        ApiClient::create({server.origin(), server.ca_file(), "0.1.5"});
    std::filesystem::path data = make_folder(dir / "data");
    std::optional<AppState> app;

private:
    static std::filesystem::path make_folder(std::filesystem::path path) {
        std::filesystem::create_directories(path);
        return path;
    }
};

TEST_F(DevserverScenario, BindWorkOfflineDeliverAndRevoke) {
    // An employee whose local time is now about noon, so that a 10:00 start is late whatever
    // the time of day the test runs at.
    const std::string employee = "Сидорова Анна Ивановна";
    std::int64_t now = now_seconds();
    std::int64_t offset = (12 * 3600 - now % 86400) % 86400;
    if (offset > 43200) {
        offset -= 86400;
    }
    offset -= offset % 60;
    json issued = json::parse(server.admin_post(
        "/admin/codes", json{{"employee", employee}, {"utc_offset", offset}}.dump()));
    std::string code = issued["code"];
    ASSERT_FALSE(server
                     .admin_post("/admin/schedule", json{{"employee", employee},
                                                         {"start", "10:00"},
                                                         {"end", "20:00"},
                                                         {"late_grace_min", 0}}
                                                        .dump())
                     .empty());

    json view = command("bind", {{"code", " " + code + " "}});
    ASSERT_TRUE(view["bound"]);
    EXPECT_EQ(view["employee"], employee);
    EXPECT_EQ(view["utc_offset"], offset);
    EXPECT_EQ(view["schedule"], (json{{"start", "10:00"}, {"end", "20:00"}}));
    std::string id = view["current"];

    json minutes = command("late_preview");
    ASSERT_TRUE(minutes.is_number_integer());
    EXPECT_GE(minutes.get<int>(), 100);

    // An action answers once its events are on disk; the delivery follows in a cycle.
    view = command("start_day_late", {{"reason", "Задержался  транспорт"}});
    EXPECT_EQ(view["today"]["status"], "working");
    EXPECT_EQ(view["today"]["unsent"], true);
    EXPECT_EQ(view["queued"], 2);
    EXPECT_TRUE(view["reasons"].empty());
    view = command("sync_now");
    EXPECT_EQ(view["today"]["status"], "working");
    EXPECT_EQ(view["today"]["unsent"], false);
    EXPECT_GE(view["today"]["late_minutes"].get<int>(), 100);
    EXPECT_TRUE(view["reasons"].empty());
    EXPECT_EQ(view["queued"], 0);
    EXPECT_EQ(view["online"], true);

    server.stop();
    view = command("end_day", {{"account", nullptr}});
    EXPECT_EQ(view["today"]["status"], "finished");
    EXPECT_EQ(view["today"]["unsent"], true);
    EXPECT_EQ(view["queued"], 1);
    view = command("sync_now");
    EXPECT_EQ(view["queued"], 1);
    EXPECT_EQ(view["online"], false);
    std::filesystem::path queue_file = dir / "data" / ("queue-" + id + ".json");
    auto queued = read_event_queue(testing::read_file(queue_file));
    ASSERT_TRUE(queued);
    ASSERT_EQ(queued->size(), 1u);
    EXPECT_EQ(queued->at(0).type, "end");

    server.start();
    view = command("sync_now");
    app->wait_for_file_writes();
    EXPECT_EQ(view["queued"], 0);
    EXPECT_EQ(view["online"], true);
    EXPECT_EQ(view["today"]["status"], "finished");
    EXPECT_EQ(view["today"]["unsent"], false);
    EXPECT_EQ(testing::read_file(queue_file), "[]");

    json received = json::parse(server.admin_get("/admin/events"));
    std::vector<std::string> types;
    for (const json& entry : received) {
        types.push_back(entry["event"]["type"]);
    }
    EXPECT_EQ(types, (std::vector<std::string>{"start", "late_reason", "end"}));
    EXPECT_EQ(received[1]["event"]["reason"], "Задержался транспорт");

    ASSERT_FALSE(server.admin_post("/admin/revoke", json{{"employee", employee}}.dump()).empty());
    view = command("sync_now");
    EXPECT_EQ(view["bound"], false);
    EXPECT_EQ(view["notice"], catalogue::text(catalogue::Message::DeviceRevoked));
    EXPECT_FALSE(tokens.entry(id));
    EXPECT_FALSE(std::filesystem::exists(queue_file));
    EXPECT_EQ(testing::read_file(dir / "data" / "accounts.json"),
              R"({"accounts":[],"current":null})");
}

// The administrator revokes a binding while a start waits in the queue: the start is kept on
// disk, not shown for anyone, and reaches the server once when the employee is bound again here
// and says it is theirs.
TEST_F(DevserverScenario, RevokedWithAQueuedStartThenBoundAgain) {
    const std::string employee = "Кузнецова Ольга Викторовна";
    const auto issue_code = [&] {
        return json::parse(server.admin_post("/admin/codes", json{{"employee", employee}}.dump()))
            .at("code")
            .get<std::string>();
    };
    json view = command("bind", {{"code", issue_code()}});
    ASSERT_TRUE(view["bound"]);
    const std::string id = view["current"];

    server.stop();
    view = command("start_day");
    EXPECT_EQ(view["queued"], 1);
    server.start();
    ASSERT_FALSE(server.admin_post("/admin/revoke", json{{"employee", employee}}.dump()).empty());
    view = command("sync_now");
    EXPECT_EQ(view["bound"], false);
    EXPECT_EQ(view["queued"], 0);
    EXPECT_EQ(view["notice"], catalogue::text(catalogue::Message::DeviceRevoked));
    auto kept = read_event_queue(testing::read_file(dir / "data" / ("queue-" + id + ".json")));
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->size(), 1u);
    EXPECT_EQ(kept->at(0).type, "start");

    // Bound again, the person is asked first; nothing of the kept start is sent until then.
    view = command("bind", {{"code", issue_code()}});
    const std::string again = view["current"];
    EXPECT_NE(again, id);
    ASSERT_TRUE(view["earlier_records"].is_object());
    EXPECT_EQ(view["earlier_records"]["account"], again);
    EXPECT_EQ(view["earlier_records"]["employee"], employee);
    ASSERT_EQ(view["earlier_records"]["records"].size(), 1u);
    EXPECT_EQ(view["earlier_records"]["records"][0]["type"], "start");
    view = command("sync_now");
    EXPECT_EQ(view["today"], nullptr);

    view = command("records_mine", {{"account", again}, {"key", view["earlier_records"]["key"]}});
    EXPECT_EQ(view["earlier_records"], nullptr);
    view = command("sync_now");
    EXPECT_EQ(view["queued"], 0);
    EXPECT_EQ(view["today"]["status"], "working");
    EXPECT_EQ(view["today"]["started_at"], kept->at(0).at);
    EXPECT_EQ(view["today"]["unsent"], false);

    std::vector<std::string> outcomes;
    for (const json& entry : json::parse(server.admin_get("/admin/events"))) {
        if (entry["event"].is_object() && entry["event"]["id"] == kept->at(0).id) {
            outcomes.push_back(entry["outcome"]);
        }
    }
    // Refused once with the revoked token, then taken once under the new binding.
    EXPECT_EQ(outcomes, (std::vector<std::string>{"unauthorized", "accepted"}));
}

}  // namespace
}  // namespace tarvel
