#include "shell/startup_failure.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvel {
namespace {

// Each cause start-up can end with, and what the window must say about it.
struct NoticeCase {
    const char* name;
    const char* cause;
    const char* headline;
    const char* advice_mentions;
};

class StartupFailureNotices : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(StartupFailureNotices, SayWhatIsWrongAndWhatToDo) {
    const StartupFailureNotice notice = explain_startup_failure(GetParam().cause);
    EXPECT_EQ(notice.headline, GetParam().headline);
    EXPECT_NE(notice.advice.find(GetParam().advice_mentions), std::string::npos) << notice.advice;
}

INSTANTIATE_TEST_SUITE_P(
    Causes, StartupFailureNotices,
    ::testing::Values(
        NoticeCase{"another_session", "Тарвель офис уже запущен в другом сеансе этого пользователя",
                   "Тарвель офис уже запущен в другом сеансе этого пользователя", "«Выход»"},
        NoticeCase{"no_secret_service",
                   "хранилище паролей ОС недоступно: служба Secret Service "
                   "(org.freedesktop.secrets) не появилась на шине сеанса за 60 с",
                   "Не найдено хранилище паролей", "GNOME Keyring или KWallet"},
        NoticeCase{"no_session_bus",
                   "хранилище паролей ОС недоступно: Cannot autolaunch D-Bus without X11 $DISPLAY",
                   "Не найдено хранилище паролей", "GNOME Keyring или KWallet"},
        NoticeCase{"locked", "чтение токена: хранилище паролей заблокировано",
                   "Хранилище паролей заблокировано", "Разблокируйте"},
        NoticeCase{"token_unreadable", "чтение токена: секрет не является текстом UTF-8",
                   "Не удалось прочитать ключ устройства из хранилища паролей", "администратору"},
        NoticeCase{"anything_else",
                   "/home/user/.local/share/ru.tarvel-mirk.office: Not a directory",
                   "Не удалось запустить приложение", "администратору"},
        NoticeCase{"no_icon", "нет иконки приложения", "Не удалось запустить приложение",
                   "Запустите программу снова"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvel
