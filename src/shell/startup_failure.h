// What a person is told when the program cannot start. Started from the menu or at login, nobody
// reads the standard error stream: the desktop shows this in a window besides the line there.
#pragma once

#include <string>
#include <string_view>

namespace tarvel {

// The cause when another session of the same user runs the program on the same data folder.
inline constexpr std::string_view kRunningInAnotherSession =
    "Тарвель офис уже запущен в другом сеансе этого пользователя";

struct StartupFailureNotice {
    // What is wrong, in one line.
    std::string headline;
    // What to do about it.
    std::string advice;
};

// The notice for a start-up failure, from its cause (the text printed after
// "не удалось запустить приложение: ").
StartupFailureNotice explain_startup_failure(std::string_view cause);

}  // namespace tarvel
