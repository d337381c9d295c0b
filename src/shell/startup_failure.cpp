#include "shell/startup_failure.h"

namespace tarvel {

namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

}  // namespace

StartupFailureNotice explain_startup_failure(std::string_view cause) {
    if (cause == kRunningInAnotherSession) {
        return {std::string(kRunningInAnotherSession),
                "Одни и те же данные нельзя вести из двух сеансов сразу. Работайте в том "
                "сеансе или завершите программу там (меню значка в трее, пункт «Выход») и "
                "запустите её здесь снова."};
    }
    // The token store's own prefixes: the store is not there at all, or it is there but shut.
    if (starts_with(cause, "хранилище паролей ОС недоступно")) {
        return {"Не найдено хранилище паролей",
                "Программе нужно хранилище паролей рабочего стола (Secret Service): в нём "
                "лежат ключи устройства сотрудников. Установите GNOME Keyring или KWallet и "
                "включите его запуск при входе в систему, затем запустите программу снова. "
                "Если вы не можете этого сделать, обратитесь к администратору."};
    }
    if (contains(cause, "заблокировано")) {
        return {"Хранилище паролей заблокировано",
                "Разблокируйте связку ключей (например, в программе «Пароли и ключи» или "
                "KWallet) паролем своей учётной записи и запустите программу снова."};
    }
    if (starts_with(cause, "чтение токена: ")) {
        return {"Не удалось прочитать ключ устройства из хранилища паролей",
                "Проверьте, что хранилище паролей работает и разблокировано, и запустите "
                "программу снова. Если ошибка повторится, сообщите администратору её текст."};
    }
    return {"Не удалось запустить приложение",
            "Запустите программу снова. Если ошибка повторится, сообщите администратору её "
            "текст."};
}

}  // namespace tarvel
