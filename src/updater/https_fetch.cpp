#include "updater/https_fetch.h"

#include <utility>

#include "net/https.h"

namespace tarvel::updater {
namespace {

// A transfer stalled below one byte a second for this long is given up.
constexpr long kStallSeconds = 30;

struct Transfer {
    CURL* handle = nullptr;
    const FetchRequest* request = nullptr;
    const std::function<bool(std::string_view)>* sink = nullptr;
    std::uint64_t received = 0;
    long status = 0;
    bool too_large = false;
    bool sink_refused = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    // The status is known by the time the first byte of the body arrives; an error page is not
    // worth receiving.
    curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &transfer.status);
    if (transfer.status < 200 || transfer.status > 299) {
        return 0;
    }
    if (length > transfer.request->max_bytes - transfer.received) {
        transfer.too_large = true;
        return 0;
    }
    transfer.received += length;
    if (!(*transfer.sink)(std::string_view(data, length))) {
        transfer.sink_refused = true;
        return 0;
    }
    return length;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto& transfer = *static_cast<Transfer*>(user);
    return transfer.request->stop.stop_requested() ? 1 : 0;
}

}  // namespace

Result<void, Error> https_get(const FetchRequest& request,
                              const std::function<bool(std::string_view)>& sink) {
    const auto failed = [&](std::string detail) {
        return Unexpected{Error{request.failure, std::move(detail)}};
    };
    TARVEL_TRY(https::init());
    const https::Easy handle(curl_easy_init());
    if (!handle) {
        return failed("libcurl makes no handle");
    }
    const std::string accept = "Accept: " + request.accept;
    const https::Slist headers(curl_slist_append(nullptr, accept.c_str()));
    if (!headers) {
        return failed("libcurl makes no header list");
    }
    Transfer transfer{handle.get(), &request, &sink};
    char error_text[CURL_ERROR_SIZE] = {};

    CURL* h = handle.get();
    TARVEL_TRY(https::apply_policy(h, {request.version, request.ca_file}));
    TARVEL_TRY(https::set_url(h, request.url));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    // Refuses at once when the server announces a larger body; on_body enforces the cap when it
    // does not.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_bytes));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);

    const CURLcode code = curl_easy_perform(h);
    if (code == CURLE_OK) {
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.status);
    }
    if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
        return failed("answer over the allowed " + std::to_string(request.max_bytes) + " bytes");
    }
    if (transfer.sink_refused) {
        return failed("answer not stored");
    }
    if (transfer.status != 0 && (transfer.status < 200 || transfer.status > 299)) {
        return failed("server answered HTTP " + std::to_string(transfer.status));
    }
    if (code == CURLE_ABORTED_BY_CALLBACK) {
        return failed("transfer stopped: the program is ending");
    }
    if (code != CURLE_OK) {
        return failed("network error: " +
                      std::string(error_text[0] != '\0' ? error_text : curl_easy_strerror(code)));
    }
    return {};
}

}  // namespace tarvel::updater
