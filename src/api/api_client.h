// The client side of the HTTP protocol with the organisation's server.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "records/records.h"

namespace tarvel {

// A failed exchange: Network, CertificateUnverified, NotTheServer, Unauthorized,
// TooManyRequests, ServerUnavailable, Rejected or RejectedUnexplained.
struct ApiError : Error {
    std::string code;  // Rejected and RejectedUnexplained: the server's "error" text, may be empty

    friend bool operator==(const ApiError&, const ApiError&) = default;
};

struct ApiClientOptions {
    std::string base_url;  // https origin without a trailing slash
    // Development and test builds only: trust this bundle instead of the system's.
    std::string ca_file;
    std::string version;  // the running version; the User-Agent names it
    // Tests only: called on the requesting thread with the request's path once its exchange with
    // the server has ended, before the answer is read, so a test can act at that very moment.
    std::function<void(std::string_view path)> after_exchange = {};
};

// One client shared by all threads; connections are kept and reused.
class ApiClient {
public:
    // Fails as ServerNotHttps or NoVersion for options it cannot use, or with the HTTP library's
    // error when the library cannot be set up.
    static Result<std::unique_ptr<ApiClient>, Error> create(ApiClientOptions options);
    ~ApiClient();
    ApiClient(const ApiClient&) = delete;
    ApiClient& operator=(const ApiClient&) = delete;

    // `account` names the account a request is made for in the diagnostics (net/diagnostics.h),
    // which write one line for every request.
    Result<BindResp, ApiError> bind_device(std::string_view code, std::string_view device_name);
    Result<ServerState, ApiError> fetch_state(std::string_view token,
                                              std::string_view account = {});
    // The event as to_json writes it, which is how its queue keeps it.
    Result<ServerState, ApiError> post_event(std::string_view token, std::string_view event_json,
                                             std::string_view account = {});

    // For a program about to end: every request in flight ends within a second as one without an
    // answer (Network), and every later one at once.
    void cancel_requests();

    struct Impl;

private:
    explicit ApiClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tarvel
