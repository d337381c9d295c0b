// One HTTPS GET with the program's rules for every request (net/https.h), streamed to a sink
// under a cap on the body.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace tarvel::updater {

struct FetchRequest {
    std::string url;
    std::string accept;   // the Accept header
    std::string version;  // the running version, which the User-Agent names
    std::string ca_file;  // development and test builds: trust this bundle, not the system's
    std::uint64_t max_bytes = 0;
    std::chrono::seconds timeout{0};  // the whole transfer; 0 for none beyond the stall limit
    std::stop_token stop;             // aborts the transfer when stop is requested
    ErrorKind failure = ErrorKind::ManifestNotLoaded;  // what a failed transfer is
};

// Hands the body to `sink` piece by piece; sink returns false to abort. Fails as the request's
// `failure`, with a description, on a transfer error, an HTTP status other than 2xx, a body beyond
// max_bytes or a stop request; a request that libcurl's set-up refuses fails with its error.
Result<void, Error> https_get(const FetchRequest& request,
                              const std::function<bool(std::string_view)>& sink);

}  // namespace tarvel::updater
