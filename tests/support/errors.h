// Errors in tests: a short way to write the one a case expects, and how GoogleTest prints one.
#pragma once

#include <ostream>
#include <string>
#include <utility>

#include "base/catalogue.h"
#include "base/error.h"

namespace tarvel {

inline std::ostream& operator<<(std::ostream& out, const Error& error) {
    return out << "kind " << static_cast<int>(error.kind) << " (" << catalogue::text(error) << ")";
}

namespace testing {

inline Error error_of(ErrorKind kind, std::string detail = {}) {
    return Error{kind, std::move(detail)};
}

}  // namespace testing
}  // namespace tarvel
