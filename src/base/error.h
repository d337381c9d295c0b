// The program's one error type: what went wrong as a kind, and a detail. Layers return kinds, never
// sentences; the Russian text a person reads is made from the kind at the edge (base/catalogue.h).
#pragma once

#include <string>

namespace tarvel {

// One list for every layer, so that an error passes up through the layers unchanged and the
// catalogue turns each kind into its text in one place. Where the text quotes the detail, the
// comment says what the detail holds.
enum class ErrorKind {
    // A file or system call failed; the detail is the system's own text, and the whole text.
    System,

    // net: the libcurl set-up.
    HttpClient,        // libcurl refused an option; the detail is libcurl's text
    ProxyUnknown,      // the desktop's proxy resolver failed; the detail is its text
    ProxyUnsupported,  // the detail is the scheme of a proxy libcurl cannot use
    VersionNotSendable,

    // api: the server link.
    ServerNotHttps,  // the detail is the configured address
    NoVersion,
    // No complete answer in time; the detail is libcurl's text of what happened, for the
    // diagnostics.
    Network,
    // The server's certificate could not be verified; the detail is libcurl's text.
    CertificateUnverified,
    // Something in between (a proxy, a gateway) answered in the server's place: a redirect, a
    // page without the server's error object, a tunnel refused; the detail is its HTTP status.
    NotTheServer,
    Unauthorized,
    TooManyRequests,
    ServerUnavailable,
    // The server refused with its error object; the detail is the server's message, which the
    // person reads as the server wrote it.
    Rejected,
    RejectedUnexplained,  // refused without a message; the detail is the HTTP status

    // api: the credential store. The details are the store's own text.
    StoreUnavailable,
    StoreNotStarted,  // no Secret Service came up; the detail is how many seconds were waited
    TokenReadFailed,
    TokenReadLocked,
    TokenNotText,
    TokenSaveFailed,
    TokenRemoveFailed,
    TokenRemoveLocked,

    // engine
    NotBound,
    DayAlreadyStarted,
    DayNotStarted,
    EndBeforeStart,
    ReasonLength,
    ReasonNotOwed,
    CodeMissing,
    EmployeeNotFound,
    EventNotSaved,  // the detail is the system's text
    QueueFull,
    BindingNotSaved,  // the detail is the system's text
    RecordsNotSaved,  // earlier records the person claimed; the detail is the system's text
    RunningInAnotherSession,

    // shell: the page's commands. The command's name comes from the edge that answers.
    UnknownCommand,
    ArgumentsNotObject,
    ArgumentMissing,        // the detail is the argument's key
    ArgumentNotText,        // the detail is the argument's key
    ArgumentNotTextOrNull,  // the detail is the argument's key
    CommandFailed,
    ShuttingDown,
    ForeignPage,
    BadCall,

    // linux: the desktop.
    NoDisplay,
    NoDataFolder,
    NoIcon,
    NoSessionBus,
    NotRegistered,   // the detail is GLib's text, may be empty
    TrayNotCreated,  // the detail is GLib's text, may be empty
    TrayNameTaken,   // the detail is the bus name
    TrayMenuNotCreated,
    TrayMenuItemNotCreated,  // the detail is the item's label
    AutostartNotWritten,     // the detail is the file

    // updater: the step an update failed at. The detail says what went wrong, in English, and
    // follows the step's text.
    UpdateNotSetUp,
    ManifestNotLoaded,
    ManifestInvalid,
    PackageNotLoaded,
    PackageRejected,
    PackageNotUnpacked,
    PackageNotInstalled,
    NoPermissionToReplace,  // the detail is the installed folder and the system's text
    NotRestarted,
    UpdateFailed,  // an unexpected failure inside the update task
};

struct Error {
    ErrorKind kind = ErrorKind::System;
    // For the text where the kind's comment says so, and for diagnostics. Never a token or a
    // binding code, and no person's name but in the server's own message of a refusal.
    std::string detail;

    friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace tarvel
