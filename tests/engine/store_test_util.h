// Small helpers shared by the tests of the local state store.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "records/records.h"

namespace tarvel::testing {

// A "start" event whose id and moment follow from n, so that a queue read back can be compared
// with the events that were appended.
inline Event numbered_event(long n) {
    char id[40];
    std::snprintf(id, sizeof id, "%08lx-0000-4000-8000-000000000000", n);
    return Event{id, "start", 1700000000 + n, std::nullopt, std::nullopt};
}

inline std::vector<Event> numbered_events(long first, long count) {
    std::vector<Event> events;
    for (long n = first; n < first + count; ++n) {
        events.push_back(numbered_event(n));
    }
    return events;
}

// The permission bits of a file, or -1 when it cannot be looked at.
inline int permission_bits(const std::filesystem::path& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) {
        return -1;
    }
    return static_cast<int>(info.st_mode & 07777);
}

}  // namespace tarvel::testing
