#include "shell/startup_failure.h"

#include <gtest/gtest.h>

#include <string>

#include "base/catalogue.h"

namespace tarvel {
namespace {

using catalogue::StartupAdvice;

// Each cause start-up can end with, and the advice the window gives for it.
struct NoticeCase {
    const char* name;
    Error cause;
    StartupAdvice advice;
};

class StartupFailureNotices : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(StartupFailureNotices, SayWhatIsWrongAndWhatToDo) {
    const StartupFailureNotice notice = explain_startup_failure(GetParam().cause);
    EXPECT_EQ(notice.headline, catalogue::startup_headline(GetParam().advice));
    EXPECT_EQ(notice.advice, catalogue::startup_advice(GetParam().advice));
}

INSTANTIATE_TEST_SUITE_P(
    Causes, StartupFailureNotices,
    ::testing::Values(
        NoticeCase{"another_session",
                   {ErrorKind::RunningInAnotherSession, {}},
                   StartupAdvice::AnotherSession},
        NoticeCase{"no_secret_service", {ErrorKind::StoreNotStarted, "60"}, StartupAdvice::NoStore},
        NoticeCase{"no_session_bus",
                   {ErrorKind::StoreUnavailable, "Cannot autolaunch D-Bus without X11 $DISPLAY"},
                   StartupAdvice::NoStore},
        NoticeCase{"locked", {ErrorKind::TokenReadLocked, {}}, StartupAdvice::StoreLocked},
        NoticeCase{
            "token_unreadable", {ErrorKind::TokenNotText, {}}, StartupAdvice::TokenUnreadable},
        NoticeCase{"token_not_read",
                   {ErrorKind::TokenReadFailed, "timed out"},
                   StartupAdvice::TokenUnreadable},
        NoticeCase{
            "anything_else",
            {ErrorKind::System, "/home/user/.local/share/ru.tarvel-mirk.office: Not a directory"},
            StartupAdvice::TryAgain},
        NoticeCase{"no_icon", {ErrorKind::NoIcon, {}}, StartupAdvice::TryAgain}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvel
