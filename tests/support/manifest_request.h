// The updater's request for a release manifest, as the program makes it, trusting the test
// authority.
#pragma once

#include <chrono>
#include <string>

#include "test_ca.h"
#include "updater/https_fetch.h"

namespace tarvel::testing {

inline updater::FetchRequest manifest_request(const std::string& url) {
    using namespace std::chrono_literals;
    return {
        .url = url,
        .accept = "application/json",
        .version = "0.1.5",
        .ca_file = trusted_ca_file().string(),
        .max_bytes = 1 << 20,
        .timeout = 30s,
        .stop = {},
        .failure = ErrorKind::ManifestNotLoaded,
    };
}

}  // namespace tarvel::testing
