#include "shell/view_backlog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvel {
namespace {

std::string view(int n, const char* notice = nullptr) {
    const std::string value = notice ? std::string("\"") + notice + "\"" : "null";
    return "{\"current\":\"v" + std::to_string(n) + "\",\"notice\":" + value + "}";
}

struct BacklogCase {
    const char* name;
    std::vector<std::string> pushed;
    std::vector<std::string> delivered;
};

class Backlog : public ::testing::TestWithParam<BacklogCase> {};

TEST_P(Backlog, DeliversTheNewestViewAndTheLastNoticeOnce) {
    ViewBacklog backlog;
    for (const std::string& pushed : GetParam().pushed) {
        backlog.add(pushed);
    }
    EXPECT_EQ(backlog.take(), GetParam().delivered);
    EXPECT_TRUE(backlog.take().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Views, Backlog,
    ::testing::Values(BacklogCase{"nothing_pushed", {}, {}},
                      BacklogCase{"newest_wins", {view(1), view(2), view(3)}, {view(3)}},
                      BacklogCase{"notice_then_plain_views",
                                  {view(1, "A"), view(2), view(3)},
                                  {view(1, "A"), view(3)}},
                      BacklogCase{"newest_notice_wins",
                                  {view(1, "A"), view(2, "B"), view(3)},
                                  {view(2, "B"), view(3)}},
                      BacklogCase{"notice_newest", {view(1), view(2, "A")}, {view(2, "A")}},
                      BacklogCase{"unreadable_payload_is_a_plain_view",
                                  {view(1, "A"), "{oops"},
                                  {view(1, "A"), "{oops"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvel
