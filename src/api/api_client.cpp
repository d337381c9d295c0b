#include "api/api_client.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/catalogue.h"
#include "base/mutex.h"
#include "net/diagnostics.h"
#include "net/https.h"

namespace tarvel {
namespace {

// Covers the whole exchange, so a server that sends its headers and then stalls the body
// still fails in time.
constexpr long kRequestTimeoutMs = 10'000;
// Idle handles kept for reuse, each with its own live connections. More requests than this at
// once still work: the extra handles are made for them and closed afterwards.
constexpr std::size_t kMaxIdleHandles = 4;
// The protocol's bodies are a few kilobytes; anything far larger is not an answer we can use.
constexpr std::size_t kMaxBodyBytes = 1 << 20;

ApiError failure(ErrorKind kind, std::string detail = {}) {
    return ApiError{{kind, std::move(detail)}, {}};
}

// Something between us and the server answered in its place with this status.
ApiError not_the_server(long status) {
    return failure(ErrorKind::NotTheServer, std::to_string(status));
}

// libcurl's ways of saying that the server's certificate was not one to trust: no chain to a
// trusted authority, another host's name, a revoked or unverifiable status.
bool is_certificate_problem(CURLcode code) {
    return code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_ISSUER_ERROR ||
           code == CURLE_SSL_PINNEDPUBKEYNOTMATCH || code == CURLE_SSL_INVALIDCERTSTATUS;
}

// libcurl asks at least once a second, also while it waits; a non-zero answer aborts the transfer.
int abort_when_cancelled(void* cancelled, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(cancelled)->load() ? 1 : 0;
}

size_t collect_body(char* data, size_t size, size_t count, void* target) {
    auto* body = static_cast<std::string*>(target);
    const size_t bytes = size * count;
    // Returning fewer bytes than offered makes libcurl abort the transfer as a write error.
    if (body->size() + bytes > kMaxBodyBytes) {
        return 0;
    }
    try {
        body->append(data, bytes);
    } catch (...) {
        return 0;
    }
    return bytes;
}

// Where the answer's header blocks stand. libcurl ends a transfer without an error when the
// connection closes inside a header block, and it reports the status of a block as soon as its
// status line arrives; only a block seen to its closing blank line makes that status an answer.
struct HeaderBlocks {
    bool open = false;   // a status line arrived and its block has not ended yet
    bool ended = false;  // some block ended; the last one, unless `open`
};

size_t follow_headers(char* data, size_t size, size_t count, void* target) {
    auto* blocks = static_cast<HeaderBlocks*>(target);
    const size_t bytes = size * count;
    const std::string_view line(data, bytes);
    if (line.starts_with("HTTP/")) {
        blocks->open = true;
    } else if (blocks->open && (line == "\r\n" || line == "\n")) {
        // A chunked body's trailers end with a blank line too, but they come after the last
        // block has ended and so change nothing.
        blocks->open = false;
        blocks->ended = true;
    }
    return bytes;
}

// A complete answer: a final status, its header block ended, and its whole body.
struct Answer {
    long status = 0;
    std::string body;
};

struct Request {
    const char* path;
    std::optional<std::string_view> token;  // sent as the Authorization bearer
    std::optional<std::string_view> json;   // POST body; GET without one
};

// A pooled easy handle and what its requests keep from one to the next: the settings every
// request carries are applied once, when the handle is made, and its header list is made again
// only for another token or method. A request sets only its URL, its method and body, and the
// answer's buffers, which live here so that the handle never points into a finished call.
struct Connection {
    https::Slist headers;
    // What `headers` was made for: the token, and whether it announces a body.
    std::optional<std::string> headers_token;
    bool headers_for_body = false;
    std::string body;
    HeaderBlocks blocks;
    // libcurl's own account of a failure, more telling than its code's text.
    char said[CURL_ERROR_SIZE] = "";
    // Last, so that it goes first and never outlives what it points to.
    https::Easy easy;
};

// Turns an exchange into the call's result; `decode` reads the record of a 2xx answer.
template <typename T>
Result<T, ApiError> classify(const Result<Answer, ApiError>& answer,
                             std::optional<T> (*decode)(std::string_view)) {
    if (!answer) {
        return Unexpected{answer.error()};
    }
    const long status = answer->status;
    if (status >= 200 && status <= 299) {
        std::optional<T> record = decode(answer->body);
        // Not the record the server sends: a page of something in between, such as a
        // TLS-inspecting proxy's.
        if (!record) {
            return Unexpected{not_the_server(status)};
        }
        return std::move(*record);
    }
    if (status == 401) {
        return Unexpected{failure(ErrorKind::Unauthorized)};
    }
    if (status == 429) {
        return Unexpected{failure(ErrorKind::TooManyRequests)};
    }
    if (status >= 500) {
        return Unexpected{failure(ErrorKind::ServerUnavailable)};
    }
    // Only the server refuses, and it says so with its error object and a machine-readable code.
    // A redirect, a timeout on the way (408), a "too early" (425) or a page from a proxy, a
    // balancer or an API gateway in front of it (HTML, or JSON such as {"message":"Forbidden"})
    // is no verdict on the request: what it carried must stay queued for the next try.
    if (status == 408 || status == 425) {
        return Unexpected{failure(ErrorKind::Network, "HTTP " + std::to_string(status))};
    }
    if (status < 400 || status == 407) {
        return Unexpected{not_the_server(status)};
    }
    std::optional<Body> refusal = read_error_object(answer->body);
    if (!refusal) {
        return Unexpected{not_the_server(status)};
    }
    Body body = std::move(*refusal);
    if (body.message.empty()) {
        return Unexpected{ApiError{{ErrorKind::RejectedUnexplained, std::to_string(status)},
                                   std::move(body.error)}};
    }
    return Unexpected{
        ApiError{{ErrorKind::Rejected, std::move(body.message)}, std::move(body.error)}};
}

}  // namespace

struct ApiClient::Impl {
    explicit Impl(ApiClientOptions options_in)
        : options(std::move(options_in)), policy{options.version, options.ca_file} {}

    // The settings of every request, applied once to each new handle, and the answer's buffers.
    Result<void, Error> configure(Connection& connection) {
        CURL* handle = connection.easy.get();
        TARVEL_TRY(https::apply_policy(handle, policy));
        CURLcode code = CURLE_OK;
        auto set = [&](CURLoption option, auto value) {
            if (code == CURLE_OK) {
                code = curl_easy_setopt(handle, option, value);
            }
        };
        set(CURLOPT_TIMEOUT_MS, kRequestTimeoutMs);
        set(CURLOPT_ERRORBUFFER, static_cast<char*>(connection.said));
        set(CURLOPT_WRITEFUNCTION, &collect_body);
        set(CURLOPT_WRITEDATA, static_cast<void*>(&connection.body));
        set(CURLOPT_HEADERFUNCTION, &follow_headers);
        set(CURLOPT_HEADERDATA, static_cast<void*>(&connection.blocks));
        set(CURLOPT_NOPROGRESS, 0L);
        set(CURLOPT_XFERINFOFUNCTION, &abort_when_cancelled);
        set(CURLOPT_XFERINFODATA, static_cast<void*>(&cancelled));
        if (code != CURLE_OK) {
            return Unexpected{Error{ErrorKind::HttpClient, curl_easy_strerror(code)}};
        }
        return {};
    }

    Result<std::unique_ptr<Connection>, Error> new_connection() {
        auto connection = std::make_unique<Connection>();
        connection->easy.reset(curl_easy_init());
        if (!connection->easy) {
            return Unexpected{Error{ErrorKind::HttpClient, curl_easy_strerror(CURLE_FAILED_INIT)}};
        }
        TARVEL_TRY(configure(*connection));
        return connection;
    }

    std::unique_ptr<Connection> acquire() {
        {
            MutexLock lock(mutex);
            if (!idle.empty()) {
                // The most recently used handle is the one most likely to hold a live connection.
                std::unique_ptr<Connection> connection = std::move(idle.back());
                idle.pop_back();
                return connection;
            }
        }
        auto made = new_connection();
        return made ? std::move(*made) : nullptr;
    }

    void release(std::unique_ptr<Connection> connection) {
        MutexLock lock(mutex);
        if (idle.size() < kMaxIdleHandles) {
            idle.push_back(std::move(connection));
        }
    }

    // The request's headers on the handle; false when they cannot be made.
    static bool set_headers(Connection& connection, const Request& request) {
        const bool with_body = request.json.has_value();
        const bool same = connection.headers && connection.headers_for_body == with_body &&
                          connection.headers_token.has_value() == request.token.has_value() &&
                          (!request.token || *connection.headers_token == *request.token);
        if (same) {
            return true;
        }
        std::vector<std::string> lines{"Accept: */*"};
        if (request.token) {
            lines.push_back("Authorization: Bearer " + std::string(*request.token));
        }
        if (with_body) {
            lines.emplace_back("Content-Type: application/json");
        }
        https::Slist headers;
        for (const std::string& line : lines) {
            // The list keeps its head once it has one; a failed append leaves it unchanged.
            curl_slist* head = curl_slist_append(headers.get(), line.c_str());
            if (head == nullptr) {
                return false;
            }
            if (head != headers.get()) {
                headers.reset(head);
            }
        }
        if (curl_easy_setopt(connection.easy.get(), CURLOPT_HTTPHEADER, headers.get()) !=
            CURLE_OK) {
            connection.headers.reset();
            return false;
        }
        connection.headers = std::move(headers);
        connection.headers_token =
            request.token ? std::optional<std::string>(*request.token) : std::nullopt;
        connection.headers_for_body = with_body;
        return true;
    }

    // One exchange; a failure unless a complete answer arrived within the time limit: a status
    // seen early, with its headers or body cut or stalled, is no answer at all.
    Result<Answer, ApiError> send(const Request& request) {
        // Such a token could end its header and add another, so the request is never built.
        if (request.token && !https::is_valid_header_value(*request.token)) {
            return Unexpected{failure(ErrorKind::Network, "token not sendable")};
        }
        std::unique_ptr<Connection> connection = acquire();
        if (!connection) {
            return Unexpected{failure(ErrorKind::Network, curl_easy_strerror(CURLE_FAILED_INIT))};
        }
        if (!set_headers(*connection, request)) {
            release(std::move(connection));
            return Unexpected{failure(ErrorKind::Network, curl_easy_strerror(CURLE_OUT_OF_MEMORY))};
        }
        CURL* handle = connection->easy.get();
        connection->body.clear();
        connection->blocks = HeaderBlocks{};
        connection->said[0] = '\0';
        bool ready = true;
        std::string not_sent;
        if (auto routed = proxies.set_url(handle, options.base_url + request.path); !routed) {
            not_sent = catalogue::text(routed.error());
            ready = false;
        }
        auto set = [&](CURLoption option, auto value) {
            ready = ready && curl_easy_setopt(handle, option, value) == CURLE_OK;
        };
        if (request.json) {
            set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.json->size()));
            set(CURLOPT_POSTFIELDS, request.json->data());
        } else {
            set(CURLOPT_HTTPGET, 1L);
        }
        const CURLcode code = ready && !cancelled ? curl_easy_perform(handle) : CURLE_FAILED_INIT;
        long status = 0;
        if (!ready || curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
            status = 0;
        }
        // A proxy's answer to the tunnel it was asked for; 0 without a proxy.
        long tunnel = 0;
        if (!ready || curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &tunnel) != CURLE_OK) {
            tunnel = 0;
        }
        // The handle keeps no pointer into this call's body.
        if (request.json) {
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
        }
        const std::string why = !not_sent.empty() ? not_sent
                                : connection->said[0] != '\0'
                                    ? std::string(connection->said)
                                    : std::string(curl_easy_strerror(code));
        const bool cut_short = !connection->blocks.ended || connection->blocks.open || status < 200;
        std::string body = std::move(connection->body);
        release(std::move(connection));

        if (is_certificate_problem(code)) {
            return Unexpected{failure(ErrorKind::CertificateUnverified, why)};
        }
        if (code != CURLE_OK && tunnel != 0 && (tunnel < 200 || tunnel > 299)) {
            return Unexpected{not_the_server(tunnel)};
        }
        if (code != CURLE_OK) {
            return Unexpected{failure(ErrorKind::Network, why)};
        }
        // An interim (1xx) status is never the answer, whatever came after it.
        if (cut_short) {
            return Unexpected{failure(ErrorKind::Network, "answer cut short")};
        }
        return Answer{status, std::move(body)};
    }

    // send() and then the test hook, outside the handle pool and the answer's reading; and the
    // diagnostics' line of the request.
    Result<Answer, ApiError> exchange(const Request& request, std::string_view account) {
        const auto began = std::chrono::steady_clock::now();
        Result<Answer, ApiError> answer = send(request);
        if (options.after_exchange) {
            options.after_exchange(request.path);
        }
        if (diagnostics::wanted()) {
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - began);
            diagnostics::write(catalogue::request_line(
                request.json ? "POST" : "GET", request.path, answer ? answer->status : 0,
                answer ? std::string_view() : std::string_view(answer.error().detail),
                static_cast<long>(took.count()), account));
        }
        return answer;
    }

    const ApiClientOptions options;
    const https::Policy policy;
    https::ProxyCache proxies;
    Mutex mutex{kLeafRank};
    std::vector<std::unique_ptr<Connection>> idle TARVEL_GUARDED_BY(mutex);
    std::atomic<bool> cancelled{false};
};

Result<std::unique_ptr<ApiClient>, Error> ApiClient::create(ApiClientOptions options) {
    TARVEL_TRY(https::init());
    if (!https::is_https_url(options.base_url)) {
        return Unexpected{Error{ErrorKind::ServerNotHttps, options.base_url}};
    }
    if (options.version.empty()) {
        return Unexpected{Error{ErrorKind::NoVersion, {}}};
    }
    auto impl = std::make_unique<Impl>(std::move(options));
    // Making the first handle here turns a libcurl that lacks one of the settings, or a version
    // that cannot be sent, into a start-up failure instead of every later request failing as
    // Network.
    auto connection = impl->new_connection();
    if (!connection) {
        return Unexpected{std::move(connection.error())};
    }
    impl->release(std::move(*connection));
    return std::unique_ptr<ApiClient>(new ApiClient(std::move(impl)));
}

ApiClient::ApiClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ApiClient::~ApiClient() = default;

void ApiClient::cancel_requests() {
    impl_->cancelled = true;
}

Result<BindResp, ApiError> ApiClient::bind_device(std::string_view code,
                                                  std::string_view device_name) {
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["code"] = std::string(code);
    body["device_name"] = std::string(device_name);
    const std::string json =
        body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    auto bound =
        classify(impl_->exchange({"/api/v1/bind", std::nullopt, json}, {}), &read_bind_resp);
    // A token that cannot be sent in a header would be stored only to fail every request: no
    // record of the server's.
    if (bound && !https::is_valid_header_value(bound->token)) {
        return Unexpected{not_the_server(200)};
    }
    return bound;
}

Result<ServerState, ApiError> ApiClient::fetch_state(std::string_view token,
                                                     std::string_view account) {
    return classify(impl_->exchange({"/api/v1/state", token, std::nullopt}, account),
                    &read_server_state);
}

Result<ServerState, ApiError> ApiClient::post_event(std::string_view token,
                                                    std::string_view event_json,
                                                    std::string_view account) {
    return classify(impl_->exchange({"/api/v1/events", token, event_json}, account),
                    &read_server_state);
}

}  // namespace tarvel
