// Random identifiers for events and accounts.
#pragma once

#include <string>

namespace tarvel {

// A random version-4 UUID, lower-case, 8-4-4-4-12.
std::string new_uuid_v4();

// The first eight characters of a fresh UUID.
std::string new_account_id();

}  // namespace tarvel
