/*
 * Pushes views into a ViewBacklog and checks what a single take() hands over. Older views are
 * dropped in favour of the newest, but their notices move into it, so a message is not lost with
 * the view that carried it. Results are compared as text, which makes key order and spacing part
 * of the expectation.
 */
#include "shell/view_backlog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvel {
namespace {

// A view as the core writes it: "notice" the last of its notices, "notices" all of them.
std::string view(int n, std::vector<std::string> notices = {}) {
    // Builds the array body with a comma before every element but the first: A and B give "A","B".
    // Notices are pasted in without escaping, so they must not contain quotes or backslashes.
    std::string list;
    for (const std::string& notice : notices) {
        list += (list.empty() ? "\"" : ",\"") + notice + "\"";
    }
    const std::string last = notices.empty() ? "null" : "\"" + notices.back() + "\"";
    return "{\"current\":\"v" + std::to_string(n) + "\",\"notice\":" + last + ",\"notices\":[" +
           list + "]}";
}

struct BacklogCase {
    const char* name;
    std::vector<std::string> pushed;
    std::vector<std::string> delivered;
};

class Backlog : public ::testing::TestWithParam<BacklogCase> {};

TEST_P(Backlog, DeliversTheNewestViewWithEveryNoticeOnce) {
    ViewBacklog backlog;
    for (const std::string& pushed : GetParam().pushed) {
        backlog.add(pushed);
    }
    EXPECT_EQ(backlog.take(), GetParam().delivered);
    // The first take() has to empty the backlog, or the same notices would be delivered twice.
    EXPECT_TRUE(backlog.take().empty());
}

// Only neighbouring equal notices are merged: A, A, B becomes A, B, while A, B, A stays whole. A
// payload that cannot be parsed has no place to carry notices, so a view with a notice waiting
// before it is delivered separately, ahead of it; a view without one is simply replaced.
INSTANTIATE_TEST_SUITE_P(
    Views, Backlog,
    ::testing::Values(
        BacklogCase{"nothing_pushed", {}, {}},
        BacklogCase{"newest_wins", {view(1), view(2), view(3)}, {view(3)}},
        BacklogCase{
            "notice_then_plain_views", {view(1, {"A"}), view(2), view(3)}, {view(3, {"A"})}},
        BacklogCase{"every_notice_in_order",
                    {view(1, {"A"}), view(2, {"B"}), view(3)},
                    {view(3, {"A", "B"})}},
        BacklogCase{
            "two_refusals_of_one_cycle_then_a_revocation",
            {view(1, {"Отказ первый", "Отказ второй"}), view(2),
             view(3, {"Сотрудник «А» отвязан администратором."})},
            {view(3, {"Отказ первый", "Отказ второй", "Сотрудник «А» отвязан администратором."})}},
        BacklogCase{"equal_notices_in_a_row_once",
                    {view(1, {"A"}), view(2, {"A"}), view(3, {"B"})},
                    {view(3, {"A", "B"})}},
        BacklogCase{"equal_notices_apart_both",
                    {view(1, {"A"}), view(2, {"B"}), view(3, {"A"})},
                    {view(3, {"A", "B", "A"})}},
        BacklogCase{"notice_newest", {view(1), view(2, {"A"})}, {view(2, {"A"})}},
        // A core that sent only "notice" is understood too.
        BacklogCase{"single_notice_field",
                    {R"({"current":"v1","notice":"A"})", R"({"current":"v2","notice":null})"},
                    {R"({"current":"v2","notice":"A","notices":["A"]})"}},
        BacklogCase{"unreadable_payload_after_a_notice",
                    {view(1, {"A"}), "{oops"},
                    {view(1, {"A"}), "{oops"}},
        BacklogCase{"unreadable_payload_alone", {view(1), "{oops"}, {"{oops"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvel
