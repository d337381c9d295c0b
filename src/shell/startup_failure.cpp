#include "shell/startup_failure.h"

#include "base/catalogue.h"

namespace tarvel {

namespace {

using catalogue::StartupAdvice;

StartupAdvice advice_for(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::RunningInAnotherSession:
            return StartupAdvice::AnotherSession;
        // The store is not there at all, or it is there but shut.
        case ErrorKind::StoreUnavailable:
        case ErrorKind::StoreNotStarted:
            return StartupAdvice::NoStore;
        case ErrorKind::TokenReadLocked:
        case ErrorKind::TokenRemoveLocked:
            return StartupAdvice::StoreLocked;
        case ErrorKind::TokenReadFailed:
        case ErrorKind::TokenNotText:
            return StartupAdvice::TokenUnreadable;
        default:
            return StartupAdvice::TryAgain;
    }
}

}  // namespace

StartupFailureNotice explain_startup_failure(const Error& cause) {
    const StartupAdvice advice = advice_for(cause.kind);
    return {catalogue::startup_headline(advice), catalogue::startup_advice(advice)};
}

}  // namespace tarvel
