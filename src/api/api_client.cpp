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
    const char* method;
    const char* path;
    std::optional<std::string_view> token;  // sent as the Authorization bearer
    std::optional<std::string> json;        // POST body; GET without one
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

    // The settings of every request; applied after each reset, since a handle is reused.
    Result<void, Error> apply_settings(CURL* handle) const {
        TARVEL_TRY(https::apply_policy(handle, policy));
        CURLcode code = curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, kRequestTimeoutMs);
        if (code == CURLE_OK) {
            code = curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &collect_body);
        }
        if (code != CURLE_OK) {
            return Unexpected{Error{ErrorKind::HttpClient, curl_easy_strerror(code)}};
        }
        return {};
    }

    https::Easy acquire() {
        {
            MutexLock lock(mutex);
            if (!idle.empty()) {
                // The most recently used handle is the one most likely to hold a live connection.
                https::Easy handle = std::move(idle.back());
                idle.pop_back();
                return handle;
            }
        }
        return https::Easy(curl_easy_init());
    }

    void release(https::Easy handle) {
        MutexLock lock(mutex);
        if (idle.size() < kMaxIdleHandles) {
            idle.push_back(std::move(handle));
        }
    }

    // One exchange; a failure unless a complete answer arrived within the time limit: a status
    // seen early, with its headers or body cut or stalled, is no answer at all.
    Result<Answer, ApiError> send(const Request& request) {
        std::vector<std::string> lines{"Accept: */*"};
        if (request.token) {
            // Such a token could end its header and add another, so the request is never built.
            if (!https::is_valid_header_value(*request.token)) {
                return Unexpected{failure(ErrorKind::Network, "token not sendable")};
            }
            lines.push_back("Authorization: Bearer " + std::string(*request.token));
        }
        if (request.json) {
            lines.emplace_back("Content-Type: application/json");
        }
        https::Slist headers;
        for (const std::string& line : lines) {
            // The list keeps its head once it has one; a failed append leaves it unchanged.
            curl_slist* head = curl_slist_append(headers.get(), line.c_str());
            if (head == nullptr) {
                return Unexpected{
                    failure(ErrorKind::Network, curl_easy_strerror(CURLE_OUT_OF_MEMORY))};
            }
            if (head != headers.get()) {
                headers.reset(head);
            }
        }

        // A pooled handle comes back reset, keeping only its live connections and caches.
        https::Easy owner = acquire();
        if (!owner) {
            return Unexpected{failure(ErrorKind::Network, curl_easy_strerror(CURLE_FAILED_INIT))};
        }
        CURL* handle = owner.get();
        const std::string url = options.base_url + request.path;
        std::string body;
        HeaderBlocks blocks;
        // libcurl's own account of a failure, more telling than its code's text.
        char said[CURL_ERROR_SIZE] = "";
        bool ready = apply_settings(handle).has_value();
        std::string not_sent;
        if (auto routed = proxies.set_url(handle, url); ready && !routed) {
            not_sent = catalogue::text(routed.error());
            ready = false;
        }
        auto set = [&](CURLoption option, auto value) {
            ready = ready && curl_easy_setopt(handle, option, value) == CURLE_OK;
        };
        set(CURLOPT_ERRORBUFFER, static_cast<char*>(said));
        set(CURLOPT_HTTPHEADER, headers.get());
        set(CURLOPT_WRITEDATA, static_cast<void*>(&body));
        set(CURLOPT_HEADERFUNCTION, &follow_headers);
        set(CURLOPT_HEADERDATA, static_cast<void*>(&blocks));
        set(CURLOPT_NOPROGRESS, 0L);
        set(CURLOPT_XFERINFOFUNCTION, &abort_when_cancelled);
        set(CURLOPT_XFERINFODATA, static_cast<void*>(&cancelled));
        if (request.json) {
            set(CURLOPT_POST, 1L);
            set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.json->size()));
            set(CURLOPT_POSTFIELDS, request.json->c_str());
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
        // Reset before it goes back, so that it keeps no pointer into this call's headers or body.
        curl_easy_reset(handle);
        release(std::move(owner));

        const std::string why = !not_sent.empty() ? not_sent
                                : said[0] != '\0' ? std::string(said)
                                                  : std::string(curl_easy_strerror(code));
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
        if (!blocks.ended || blocks.open || status < 200) {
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
                request.method, request.path, answer ? answer->status : 0,
                answer ? std::string_view() : std::string_view(answer.error().detail),
                static_cast<long>(took.count()), account));
        }
        return answer;
    }

    const ApiClientOptions options;
    const https::Policy policy;
    https::ProxyCache proxies;
    Mutex mutex{kLeafRank};
    std::vector<https::Easy> idle TARVEL_GUARDED_BY(mutex);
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
    // Trying the settings once here turns a libcurl that lacks one of them, or a version that
    // cannot be sent, into a start-up failure instead of every later request failing as Network.
    https::Easy handle(curl_easy_init());
    if (!handle) {
        return Unexpected{Error{ErrorKind::HttpClient, curl_easy_strerror(CURLE_FAILED_INIT)}};
    }
    TARVEL_TRY(impl->apply_settings(handle.get()));
    curl_easy_reset(handle.get());
    impl->release(std::move(handle));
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
    auto bound = classify(impl_->exchange({"POST", "/api/v1/bind", std::nullopt, json}, {}),
                          &read_bind_resp);
    // A token that cannot be sent in a header would be stored only to fail every request: no
    // record of the server's.
    if (bound && !https::is_valid_header_value(bound->token)) {
        return Unexpected{not_the_server(200)};
    }
    return bound;
}

Result<ServerState, ApiError> ApiClient::fetch_state(std::string_view token,
                                                     std::string_view account) {
    return classify(impl_->exchange({"GET", "/api/v1/state", token, std::nullopt}, account),
                    &read_server_state);
}

Result<ServerState, ApiError> ApiClient::post_event(std::string_view token, const Event& event,
                                                    std::string_view account) {
    return classify(impl_->exchange({"POST", "/api/v1/events", token, to_json(event)}, account),
                    &read_server_state);
}

}  // namespace tarvel
