// Every sentence the program shows, writes to the standard error stream or hands to the desktop,
// in one place: the text of each error kind and each message. Called only where a text leaves the
// program (the page's answers and views, a window, the tray, a line on standard error); the
// layers below pass kinds. A refusal's message or a notice from the server is the server's own
// text and passes through as data.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace tarvel::catalogue {

// What a person reads for the error.
std::string text(const Error& error);

// A page command's failure as the page shows it: the kinds about the call itself name the
// command, every other kind reads as text() says.
std::string command_error(std::string_view command, const Error& error);

// The texts that are no error, and that take nothing in.
enum class Message {
    DeviceRevoked,   // the notice after the last account's binding was revoked
    UpdatesOff,      // the line of a build without the release key, with its line break
    AnswerNotMade,   // a command's answer could not be made (memory ran out)
    NoSuchPageFile,  // the page asked for a file the program does not hold
    CloseButton,     // the start-up failure window's button
    TrayOpen,        // the tray menu's items
    TrayQuit,
    UnknownFailure,  // a library failed without saying why
};
const char* text(Message message);

// The notice when another employee's binding was revoked.
std::string employee_revoked(std::string_view employee);
// The label of a token's entry in the credential store, which its own window shows.
std::string token_label(std::string_view entry_name);
// `--help`, and the text for an argument the program does not know.
std::string help(std::string_view executable, std::string_view description, bool test_options);
std::string unknown_argument(std::string_view executable, std::string_view argument);
// The line on standard error when start-up fails, with its line break.
std::string startup_failure_line(std::string_view cause);
// The line on standard error for a failed update, with its line break.
std::string update_failure_line(const Error& error);
// The one line on standard error, with its line break, of an installation that the system's
// package manager updates.
std::string package_manager_line(std::string_view installation);
// The diagnostics' line for one request to the server: the method and path, the answer's HTTP
// status or, with status 0, libcurl's text of why there was none, how long it took, and the id
// of the account it was made for (empty for a binding, which has none yet).
std::string request_line(std::string_view method, std::string_view path, long status,
                         std::string_view no_answer, long milliseconds, std::string_view account);
// The diagnostics' line at start: the server's origin, the proxy the desktop names for it (empty
// for none) or the failure of its lookup, and the address updates are checked at (empty: the
// build checks for none).
std::string start_line(std::string_view origin, const Result<std::string, Error>& proxy,
                       std::string_view update_endpoint);

// The start-up failure window's title and the line that quotes the cause.
std::string startup_window_title(std::string_view product);
std::string startup_cause(std::string_view cause);
// A D-Bus caller asked the tray for a property it does not have.
std::string no_such_property(std::string_view property);

// What the start-up failure window advises.
enum class StartupAdvice { AnotherSession, NoStore, StoreLocked, TokenUnreadable, TryAgain };
std::string startup_headline(StartupAdvice advice);
std::string startup_advice(StartupAdvice advice);

}  // namespace tarvel::catalogue
