#include "base/catalogue.h"

namespace tarvel::catalogue {
namespace {

// A library's text, or a word for its silence.
std::string said(std::string_view detail) {
    return detail.empty() ? std::string(text(Message::UnknownFailure)) : std::string(detail);
}

// An update's step and, when there is one, what went wrong in it.
std::string step(std::string_view text, std::string_view detail) {
    std::string line(text);
    if (!detail.empty()) {
        line += ": ";
        line += detail;
    }
    return line;
}

std::string quoted(std::string_view text) {
    return "«" + std::string(text) + "»";
}

}  // namespace

std::string command_error(std::string_view command, const Error& error) {
    const std::string& detail = error.detail;
    const std::string named = "Команда " + quoted(command) + ": ";
    switch (error.kind) {
        case ErrorKind::System:
            return detail;
        case ErrorKind::HttpClient:
            return "HTTP-клиент: " + detail;
        case ErrorKind::ProxyUnknown:
            return "прокси не определён: " + (detail.empty() ? "нет ответа" : detail);
        case ErrorKind::ProxyUnsupported:
            return "прокси вида " + quoted(detail) + " не поддерживается";
        case ErrorKind::VersionNotSendable:
            return "недопустимая версия программы для User-Agent";
        case ErrorKind::ServerNotHttps:
            return "адрес сервера " + quoted(detail) + " не https";
        case ErrorKind::NoVersion:
            return "не задана версия программы";
        case ErrorKind::Network:
            return "Нет связи с сервером. Проверьте подключение к интернету и повторите.";
        case ErrorKind::CertificateUnverified:
            return "Не удалось проверить сертификат сервера. Сообщите администратору.";
        case ErrorKind::NotTheServer:
            return "Вместо сервера отвечает другой узел сети (ответ " + detail +
                   "). Сообщите администратору.";
        case ErrorKind::Unauthorized:
            return "Устройство не привязано или отозвано.";
        case ErrorKind::TooManyRequests:
            return "Слишком много попыток. Подождите минуту.";
        case ErrorKind::ServerUnavailable:
            return "Сервер временно недоступен. Повторите позже.";
        case ErrorKind::Rejected:
            return detail;
        case ErrorKind::RejectedUnexplained:
            return "сервер отклонил запрос (" + detail + ")";
        case ErrorKind::StoreUnavailable:
            return "хранилище паролей ОС недоступно: " + said(detail);
        case ErrorKind::StoreNotStarted:
            return "хранилище паролей ОС недоступно: служба Secret Service "
                   "(org.freedesktop.secrets) не появилась на шине сеанса за " +
                   detail + " с";
        case ErrorKind::TokenReadFailed:
            return "чтение токена: " + said(detail);
        case ErrorKind::TokenReadLocked:
            return "чтение токена: хранилище паролей заблокировано";
        case ErrorKind::TokenNotText:
            return "чтение токена: секрет не является текстом UTF-8";
        case ErrorKind::TokenSaveFailed:
            return "сохранение токена: " + said(detail);
        case ErrorKind::TokenRemoveFailed:
            return "удаление токена: " + said(detail);
        case ErrorKind::TokenRemoveLocked:
            return "удаление токена: хранилище паролей заблокировано";
        case ErrorKind::NotBound:
            return "Устройство не привязано";
        case ErrorKind::DayAlreadyStarted:
            return "Рабочий день уже начат или завершён";
        case ErrorKind::DayNotStarted:
            return "Рабочий день не начат или уже завершён";
        case ErrorKind::EndBeforeStart:
            return "Время окончания раньше начала рабочего дня: проверьте часы компьютера";
        case ErrorKind::ReasonLength:
            return "Причина: от 3 до 500 символов";
        case ErrorKind::ReasonNotOwed:
            return "Причина для этой даты не требуется";
        case ErrorKind::CodeMissing:
            return "Введите код привязки";
        case ErrorKind::EmployeeNotFound:
            return "Сотрудник не найден на этом компьютере";
        case ErrorKind::EventNotSaved:
            return "Не удалось сохранить событие: " + detail +
                   ". Действие не записано и не будет отправлено.";
        case ErrorKind::QueueFull:
            return "Не удалось сохранить событие: очередь событий переполнена";
        case ErrorKind::BindingNotSaved:
            return "Не удалось сохранить привязку: " + detail;
        case ErrorKind::RecordsNotSaved:
            return "Не удалось сохранить записи: " + detail + ". Они не отправлены.";
        case ErrorKind::RunningInAnotherSession:
            return "Тарвель офис уже запущен в другом сеансе этого пользователя";
        case ErrorKind::UnknownCommand:
            return "Неизвестная команда " + quoted(command);
        case ErrorKind::ArgumentsNotObject:
            return named + "аргументы должны быть объектом JSON";
        case ErrorKind::ArgumentMissing:
            return named + "не хватает аргумента " + quoted(detail);
        case ErrorKind::ArgumentNotText:
            return named + "аргумент " + quoted(detail) + " должен быть: строка";
        case ErrorKind::ArgumentNotTextOrNull:
            return named + "аргумент " + quoted(detail) + " должен быть: строка или null";
        case ErrorKind::CommandFailed:
            return "Внутренняя ошибка: команда " + quoted(command) + " не выполнена";
        case ErrorKind::ShuttingDown:
            return "Программа завершается";
        case ErrorKind::ForeignPage:
            return "Команда отклонена: чужая страница";
        case ErrorKind::BadCall:
            return "Неверный вызов команды";
        case ErrorKind::NoDisplay:
            return "нет графического сеанса: не удалось открыть дисплей";
        case ErrorKind::NoDataFolder:
            return "не найден каталог данных пользователя";
        case ErrorKind::NoIcon:
            return "нет иконки приложения";
        case ErrorKind::NoSessionBus:
            return "нет соединения с шиной сеанса D-Bus";
        case ErrorKind::NotRegistered:
            return detail.empty() ? "не удалось зарегистрировать приложение" : detail;
        case ErrorKind::TrayNotCreated:
            return "не удалось создать значок в трее: " + said(detail);
        case ErrorKind::TrayNameTaken:
            return "не удалось создать значок в трее: имя " + detail + " занято";
        case ErrorKind::TrayMenuNotCreated:
            return "не удалось создать меню трея";
        case ErrorKind::TrayMenuItemNotCreated:
            return "не удалось создать пункт меню " + quoted(detail);
        case ErrorKind::AutostartNotWritten:
            return "не удалось записать " + detail;
        case ErrorKind::UpdateNotSetUp:
            return step("самообновление не настроено", detail);
        case ErrorKind::ManifestNotLoaded:
            return step("манифест не загружен", detail);
        case ErrorKind::ManifestInvalid:
            return step("манифест обновлений не читается", detail);
        case ErrorKind::PackageNotLoaded:
            return step("пакет не загружен", detail);
        case ErrorKind::PackageRejected:
            return step("пакет отвергнут", detail);
        case ErrorKind::PackageNotUnpacked:
            return step("пакет не распакован", detail);
        case ErrorKind::PackageNotInstalled:
            return step("новая версия не установлена", detail);
        case ErrorKind::NoPermissionToReplace:
            return "нет прав на замену " + detail;
        case ErrorKind::NotRestarted:
            return step("новая версия установлена, но программа не перезапущена", detail);
        case ErrorKind::UpdateFailed:
            return step("внутренняя ошибка", detail);
    }
    return detail;
}

std::string text(const Error& error) {
    return command_error({}, error);
}

const char* text(Message message) {
    switch (message) {
        case Message::DeviceRevoked:
            return "Устройство отвязано администратором. Введите новый код привязки.";
        case Message::UpdatesOff:
            return "самообновление отключено: программа собрана без ключа подписи выпусков "
                   "(TARVEL_UPDATE_PUBKEY)\n";
        case Message::AnswerNotMade:
            return "Внутренняя ошибка: ответ команды не составлен";
        case Message::NoSuchPageFile:
            return "нет такого файла";
        case Message::CloseButton:
            return "Закрыть";
        case Message::TrayOpen:
            return "Открыть";
        case Message::TrayQuit:
            return "Выход";
        case Message::UnknownFailure:
            return "неизвестная ошибка";
    }
    return "";
}

std::string employee_revoked(std::string_view employee) {
    return "Сотрудник " + quoted(employee) + " отвязан администратором.";
}

std::string token_label(std::string_view entry_name) {
    return "Тарвель офис: " + std::string(entry_name);
}

std::string help(std::string_view executable, std::string_view description, bool test_options) {
    std::string text = "Использование: " + std::string(executable) + " [--hidden]\n";
    text += description;
    text +=
        ".\n\n"
        "  --hidden      запустить без окна, если компьютер уже привязан (так программа\n"
        "                запускается при входе в систему)\n"
        "  --version     показать версию и выйти\n"
        "  --help        показать эту справку и выйти\n";
    if (test_options) {
        text +=
            "  --automation  управление окном через WebKitWebDriver (сборки для тестов)\n"
            "  --release-after=СЕКУНДЫ\n"
            "                через сколько секунд скрытого окна освобождать страницу\n"
            "                (сборки для тестов)\n"
            "  --secret-service-wait=СЕКУНДЫ\n"
            "                сколько ждать хранилище паролей при запуске (сборки для тестов)\n";
    }
    return text;
}

std::string unknown_argument(std::string_view executable, std::string_view argument) {
    return std::string(executable) + ": неизвестный параметр " + quoted(argument) + "\n";
}

std::string startup_failure_line(std::string_view cause) {
    return "не удалось запустить приложение: " + std::string(cause) + "\n";
}

std::string update_failure_line(const Error& error) {
    std::string line = "обновление не выполнено: ";
    // One line per failure, whatever the detail holds.
    for (const char c : text(error)) {
        line += (c == '\n' || c == '\r') ? ' ' : c;
    }
    line += '\n';
    return line;
}

std::string package_manager_line(std::string_view installation) {
    return "обновления программы в " + std::string(installation) +
           " устанавливает менеджер пакетов системы\n";
}

std::string request_line(std::string_view method, std::string_view path, long status,
                         std::string_view no_answer, long milliseconds, std::string_view account) {
    std::string line = "запрос " + std::string(method) + " " + std::string(path) + ": ";
    line +=
        status != 0 ? "ответ " + std::to_string(status) : "нет ответа (" + said(no_answer) + ")";
    line += ", " + std::to_string(milliseconds) + " мс";
    line += account.empty() ? ", без учётной записи" : ", учётная запись " + std::string(account);
    return line;
}

std::string start_line(std::string_view origin, const Result<std::string, Error>& proxy,
                       std::string_view update_endpoint) {
    std::string line = "запуск: сервер " + std::string(origin) + ", прокси: ";
    if (!proxy) {
        line += text(proxy.error());
    } else {
        line += proxy->empty() ? "нет, соединение прямое" : *proxy;
    }
    line += ", обновления: ";
    line += update_endpoint.empty() ? "отключены (сборка без ключа подписи выпусков)"
                                    : "проверяются по " + std::string(update_endpoint);
    return line;
}

std::string startup_window_title(std::string_view product) {
    return std::string(product) + ": запуск не удался";
}

std::string startup_cause(std::string_view cause) {
    return "Причина: " + std::string(cause);
}

std::string no_such_property(std::string_view property) {
    return "нет свойства " + std::string(property);
}

std::string startup_headline(StartupAdvice advice) {
    switch (advice) {
        case StartupAdvice::AnotherSession:
            return text(Error{ErrorKind::RunningInAnotherSession, {}});
        case StartupAdvice::NoStore:
            return "Не найдено хранилище паролей";
        case StartupAdvice::StoreLocked:
            return "Хранилище паролей заблокировано";
        case StartupAdvice::TokenUnreadable:
            return "Не удалось прочитать ключ устройства из хранилища паролей";
        case StartupAdvice::TryAgain:
            return "Не удалось запустить приложение";
    }
    return {};
}

std::string startup_advice(StartupAdvice advice) {
    switch (advice) {
        case StartupAdvice::AnotherSession:
            return "Одни и те же данные нельзя вести из двух сеансов сразу. Работайте в том "
                   "сеансе или завершите программу там (меню значка в трее, пункт «Выход») и "
                   "запустите её здесь снова.";
        case StartupAdvice::NoStore:
            return "Программе нужно хранилище паролей рабочего стола (Secret Service): в нём "
                   "лежат ключи устройства сотрудников. Установите GNOME Keyring или KWallet и "
                   "включите его запуск при входе в систему, затем запустите программу снова. "
                   "Если вы не можете этого сделать, обратитесь к администратору.";
        case StartupAdvice::StoreLocked:
            return "Разблокируйте связку ключей (например, в программе «Пароли и ключи» или "
                   "KWallet) паролем своей учётной записи и запустите программу снова.";
        case StartupAdvice::TokenUnreadable:
            return "Проверьте, что хранилище паролей работает и разблокировано, и запустите "
                   "программу снова. Если ошибка повторится, сообщите администратору её текст.";
        case StartupAdvice::TryAgain:
            return "Запустите программу снова. Если ошибка повторится, сообщите администратору её "
                   "текст.";
    }
    return {};
}

}  // namespace tarvel::catalogue
