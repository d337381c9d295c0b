// The one place the program's texts are checked word for word; every other test compares kinds.
#include "base/catalogue.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvel {
namespace {

struct TextRow {
    ErrorKind kind;
    const char* detail;
    const char* text;
};

TEST(Catalogue, TheTextOfEveryKind) {
    using enum ErrorKind;
    const TextRow rows[] = {
        {System, "/data: Not a directory", "/data: Not a directory"},
        {HttpClient, "Out of memory", "HTTP-клиент: Out of memory"},
        {ProxyUnknown, "timed out", "прокси не определён: timed out"},
        {ProxyUnknown, "", "прокси не определён: нет ответа"},
        {ProxyUnsupported, "ftp", "прокси вида «ftp» не поддерживается"},
        {VersionNotSendable, "", "недопустимая версия программы для User-Agent"},
        {ServerNotHttps, "http://h", "адрес сервера «http://h» не https"},
        {NoVersion, "", "не задана версия программы"},
        {Network, "Connection refused",
         "Нет связи с сервером. Проверьте подключение к интернету и повторите."},
        {CertificateUnverified, "SSL certificate problem: self-signed certificate",
         "Не удалось проверить сертификат сервера. Сообщите администратору."},
        {NotTheServer, "407",
         "Вместо сервера отвечает другой узел сети (ответ 407). Сообщите администратору."},
        {Unauthorized, "", "Устройство не привязано или отозвано."},
        {TooManyRequests, "", "Слишком много попыток. Подождите минуту."},
        {ServerUnavailable, "", "Сервер временно недоступен. Повторите позже."},
        {Rejected, "Код не найден или истёк", "Код не найден или истёк"},
        {RejectedUnexplained, "404", "сервер отклонил запрос (404)"},
        {StoreUnavailable, "Cannot autolaunch D-Bus",
         "хранилище паролей ОС недоступно: Cannot autolaunch D-Bus"},
        {StoreUnavailable, "", "хранилище паролей ОС недоступно: неизвестная ошибка"},
        {StoreNotStarted, "60",
         "хранилище паролей ОС недоступно: служба Secret Service (org.freedesktop.secrets) не "
         "появилась на шине сеанса за 60 с"},
        {TokenReadFailed, "timed out", "чтение токена: timed out"},
        {TokenReadLocked, "", "чтение токена: хранилище паролей заблокировано"},
        {TokenNotText, "", "чтение токена: секрет не является текстом UTF-8"},
        {TokenSaveFailed, "denied", "сохранение токена: denied"},
        {TokenRemoveFailed, "denied", "удаление токена: denied"},
        {TokenRemoveLocked, "", "удаление токена: хранилище паролей заблокировано"},
        {NotBound, "", "Устройство не привязано"},
        {DayAlreadyStarted, "", "Рабочий день уже начат или завершён"},
        {DayNotStarted, "", "Рабочий день не начат или уже завершён"},
        {EndBeforeStart, "",
         "Время окончания раньше начала рабочего дня: проверьте часы компьютера"},
        {ReasonLength, "", "Причина: от 3 до 500 символов"},
        {ReasonNotOwed, "", "Причина для этой даты не требуется"},
        {CodeMissing, "", "Введите код привязки"},
        {EmployeeNotFound, "", "Сотрудник не найден на этом компьютере"},
        {EventNotSaved, "Нет места на устройстве",
         "Не удалось сохранить событие: Нет места на устройстве. Действие не записано и не будет "
         "отправлено."},
        {QueueFull, "", "Не удалось сохранить событие: очередь событий переполнена"},
        {BindingNotSaved, "Нет места на устройстве",
         "Не удалось сохранить привязку: Нет места на устройстве"},
        {RecordsNotSaved, "Нет места на устройстве",
         "Не удалось сохранить записи: Нет места на устройстве. Они не отправлены."},
        {RunningInAnotherSession, "",
         "Тарвель офис уже запущен в другом сеансе этого пользователя"},
        {ShuttingDown, "", "Программа завершается"},
        {ForeignPage, "", "Команда отклонена: чужая страница"},
        {BadCall, "", "Неверный вызов команды"},
        {NoDataFolder, "", "не найден каталог данных пользователя"},
        {NoIcon, "", "нет иконки приложения"},
        {NoSessionBus, "", "нет соединения с шиной сеанса D-Bus"},
        {NoDisplay, "", "нет графического сеанса: не удалось открыть дисплей"},
        {NotRegistered, "", "не удалось зарегистрировать приложение"},
        {NotRegistered, "Timeout was reached", "Timeout was reached"},
        {TrayNotCreated, "", "не удалось создать значок в трее: неизвестная ошибка"},
        {TrayNameTaken, "org.kde.StatusNotifierItem-7-1",
         "не удалось создать значок в трее: имя org.kde.StatusNotifierItem-7-1 занято"},
        {TrayMenuNotCreated, "", "не удалось создать меню трея"},
        {TrayMenuItemNotCreated, "Выход", "не удалось создать пункт меню «Выход»"},
        {AutostartNotWritten, "/a/x.desktop.tmp", "не удалось записать /a/x.desktop.tmp"},
        {UpdateNotSetUp, "no update address", "самообновление не настроено: no update address"},
        {ManifestNotLoaded, "server answered HTTP 404",
         "манифест не загружен: server answered HTTP 404"},
        {ManifestInvalid, "not JSON", "манифест обновлений не читается: not JSON"},
        {PackageNotLoaded, "server answered HTTP 500",
         "пакет не загружен: server answered HTTP 500"},
        {PackageRejected, "signed with another key", "пакет отвергнут: signed with another key"},
        {PackageNotUnpacked, "hard link: bin/x", "пакет не распакован: hard link: bin/x"},
        {PackageNotInstalled, "could not exchange /opt/t: Busy",
         "новая версия не установлена: could not exchange /opt/t: Busy"},
        {NoPermissionToReplace, "/opt/t: Permission denied",
         "нет прав на замену /opt/t: Permission denied"},
        {NotRestarted, "version 0.2.0: execv: No such file",
         "новая версия установлена, но программа не перезапущена: version 0.2.0: execv: No such "
         "file"},
        {UpdateFailed, "", "внутренняя ошибка"},
    };
    for (const TextRow& row : rows) {
        EXPECT_EQ(catalogue::text(Error{row.kind, row.detail}), row.text);
    }
}

TEST(Catalogue, ACommandsOwnFailuresNameIt) {
    using enum ErrorKind;
    const TextRow rows[] = {
        {UnknownCommand, "", "Неизвестная команда «format_disk»"},
        {ArgumentsNotObject, "", "Команда «format_disk»: аргументы должны быть объектом JSON"},
        {ArgumentMissing, "code", "Команда «format_disk»: не хватает аргумента «code»"},
        {ArgumentNotText, "code", "Команда «format_disk»: аргумент «code» должен быть: строка"},
        {ArgumentNotTextOrNull, "account",
         "Команда «format_disk»: аргумент «account» должен быть: строка или null"},
        {CommandFailed, "", "Внутренняя ошибка: команда «format_disk» не выполнена"},
        {NotBound, "", "Устройство не привязано"},
    };
    for (const TextRow& row : rows) {
        EXPECT_EQ(catalogue::command_error("format_disk", Error{row.kind, row.detail}), row.text);
    }
}

TEST(Catalogue, Messages) {
    using catalogue::Message;
    EXPECT_STREQ(catalogue::text(Message::DeviceRevoked),
                 "Устройство отвязано администратором. Введите новый код привязки.");
    EXPECT_EQ(catalogue::employee_revoked("Иванова"),
              "Сотрудник «Иванова» отвязан администратором.");
    EXPECT_STREQ(catalogue::text(Message::UpdatesOff),
                 "самообновление отключено: программа собрана без ключа подписи выпусков "
                 "(TARVEL_UPDATE_PUBKEY)\n");
    EXPECT_STREQ(catalogue::text(Message::AnswerNotMade),
                 "Внутренняя ошибка: ответ команды не составлен");
    EXPECT_STREQ(catalogue::text(Message::NoSuchPageFile), "нет такого файла");
    EXPECT_STREQ(catalogue::text(Message::CloseButton), "Закрыть");
    EXPECT_STREQ(catalogue::text(Message::TrayOpen), "Открыть");
    EXPECT_STREQ(catalogue::text(Message::TrayQuit), "Выход");
    EXPECT_EQ(catalogue::token_label("device-token-3fa2c1d0"),
              "Тарвель офис: device-token-3fa2c1d0");
    EXPECT_EQ(catalogue::unknown_argument("tarvel-office", "--bogus"),
              "tarvel-office: неизвестный параметр «--bogus»\n");
    EXPECT_EQ(catalogue::startup_failure_line("нет иконки приложения"),
              "не удалось запустить приложение: нет иконки приложения\n");
    EXPECT_EQ(catalogue::startup_window_title("Тарвель офис"), "Тарвель офис: запуск не удался");
    EXPECT_EQ(catalogue::startup_cause("нет иконки приложения"), "Причина: нет иконки приложения");
    EXPECT_EQ(catalogue::no_such_property("Color"), "нет свойства Color");
    EXPECT_EQ(catalogue::package_manager_line("/usr/lib/tarvel-office"),
              "обновления программы в /usr/lib/tarvel-office устанавливает менеджер пакетов "
              "системы\n");
}

TEST(Catalogue, DiagnosticsLines) {
    EXPECT_EQ(catalogue::request_line("GET", "/api/v1/state", 200, "", 12, "0a1b2c3d"),
              "запрос GET /api/v1/state: ответ 200, 12 мс, учётная запись 0a1b2c3d");
    EXPECT_EQ(catalogue::request_line("POST", "/api/v1/bind", 0,
                                      "SSL certificate problem: self-signed certificate", 3, ""),
              "запрос POST /api/v1/bind: нет ответа (SSL certificate problem: self-signed "
              "certificate), 3 мс, без учётной записи");
    EXPECT_EQ(catalogue::start_line("https://office.example.ru", std::string(),
                                    "https://office.example.ru/updates/latest.json"),
              "запуск: сервер https://office.example.ru, прокси: нет, соединение прямое, "
              "обновления: проверяются по https://office.example.ru/updates/latest.json");
    EXPECT_EQ(catalogue::start_line("https://office.example.ru",
                                    std::string("http://proxy.office:3128/"), ""),
              "запуск: сервер https://office.example.ru, прокси: http://proxy.office:3128/, "
              "обновления: отключены (сборка без ключа подписи выпусков)");
    EXPECT_EQ(catalogue::start_line("https://office.example.ru",
                                    Unexpected{Error{ErrorKind::ProxyUnsupported, "ftp"}}, ""),
              "запуск: сервер https://office.example.ru, прокси: прокси вида «ftp» не "
              "поддерживается, обновления: отключены (сборка без ключа подписи выпусков)");
}

TEST(Catalogue, AnUpdateFailureIsOneLineWhateverItsDetailHolds) {
    EXPECT_EQ(catalogue::update_failure_line(
                  Error{ErrorKind::ManifestNotLoaded, "network error: a\nb\rc"}),
              "обновление не выполнено: манифест не загружен: network error: a b c\n");
}

TEST(Catalogue, StartupAdvice) {
    using catalogue::StartupAdvice;
    const struct {
        StartupAdvice advice;
        const char* headline;
        const char* advice_text;
    } rows[] = {
        {StartupAdvice::AnotherSession,
         "Тарвель офис уже запущен в другом сеансе этого пользователя",
         "Одни и те же данные нельзя вести из двух сеансов сразу. Работайте в том сеансе или "
         "завершите программу там (меню значка в трее, пункт «Выход») и запустите её здесь снова."},
        {StartupAdvice::NoStore, "Не найдено хранилище паролей",
         "Программе нужно хранилище паролей рабочего стола (Secret Service): в нём лежат ключи "
         "устройства сотрудников. Установите GNOME Keyring или KWallet и включите его запуск при "
         "входе в систему, затем запустите программу снова. Если вы не можете этого сделать, "
         "обратитесь к администратору."},
        {StartupAdvice::StoreLocked, "Хранилище паролей заблокировано",
         "Разблокируйте связку ключей (например, в программе «Пароли и ключи» или KWallet) паролем "
         "своей учётной записи и запустите программу снова."},
        {StartupAdvice::TokenUnreadable,
         "Не удалось прочитать ключ устройства из хранилища паролей",
         "Проверьте, что хранилище паролей работает и разблокировано, и запустите программу снова. "
         "Если ошибка повторится, сообщите администратору её текст."},
        {StartupAdvice::TryAgain, "Не удалось запустить приложение",
         "Запустите программу снова. Если ошибка повторится, сообщите администратору её текст."},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(catalogue::startup_headline(row.advice), row.headline);
        EXPECT_EQ(catalogue::startup_advice(row.advice), row.advice_text);
    }
}

}  // namespace
}  // namespace tarvel
