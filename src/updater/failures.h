// The update task's failures, one function per kind, for its files to share.
#pragma once

#include <cerrno>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/result.h"

namespace tarvel::updater {

inline Unexpected<Error> not_set_up(std::string detail) {
    return Unexpected{Error{ErrorKind::UpdateNotSetUp, std::move(detail)}};
}

inline Unexpected<Error> not_loaded(std::string detail) {
    return Unexpected{Error{ErrorKind::PackageNotLoaded, std::move(detail)}};
}

inline Unexpected<Error> rejected(std::string detail) {
    return Unexpected{Error{ErrorKind::PackageRejected, std::move(detail)}};
}

inline Unexpected<Error> not_installed(std::string detail) {
    return Unexpected{Error{ErrorKind::PackageNotInstalled, std::move(detail)}};
}

// A system call's error that says the installed program's folder may not be changed by us.
inline bool is_permission_error(int error) {
    return error == EACCES || error == EPERM || error == EROFS;
}

}  // namespace tarvel::updater
