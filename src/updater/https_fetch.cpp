#include "updater/https_fetch.h"

#include <curl/curl.h>

#include <memory>

namespace tarvel::updater {
namespace {

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};

// Since 7.84 curl_global_init is safe to call from any thread; once is enough.
bool curl_ready() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

// A transfer stalled below one byte a second for this long is given up.
constexpr long kStallSeconds = 30;
constexpr long kConnectSeconds = 5;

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

std::string too_large_text(std::uint64_t max_bytes) {
    return "ответ больше допустимых " + std::to_string(max_bytes) + " байт";
}

}  // namespace

bool is_https_url(std::string_view url) {
    if (!curl_ready()) {
        return false;
    }
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed ||
        curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
        return false;
    }
    char* raw_scheme = nullptr;
    char* raw_host = nullptr;
    curl_url_get(parsed.get(), CURLUPART_SCHEME, &raw_scheme, 0);
    std::unique_ptr<char, CurlTextDeleter> scheme(raw_scheme);
    curl_url_get(parsed.get(), CURLUPART_HOST, &raw_host, 0);
    std::unique_ptr<char, CurlTextDeleter> host(raw_host);
    return scheme && host && std::string_view(scheme.get()) == "https" && *host.get() != '\0';
}

Result<void, std::string> https_get(const FetchRequest& request,
                                    const std::function<bool(std::string_view)>& sink) {
    if (!curl_ready()) {
        return Unexpected{std::string("libcurl не запускается")};
    }
    std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle) {
        return Unexpected{std::string("libcurl не создаёт соединение")};
    }
    const std::string accept = "Accept: " + request.accept;
    std::unique_ptr<curl_slist, ListDeleter> headers(curl_slist_append(nullptr, accept.c_str()));
    if (!headers) {
        return Unexpected{std::string("libcurl не создаёт заголовки")};
    }
    Transfer transfer{handle.get(), &request, &sink};
    char error_text[CURL_ERROR_SIZE] = {};

    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.ca_file.empty()) {
        curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file.c_str());
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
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
        return Unexpected{too_large_text(request.max_bytes)};
    }
    if (transfer.sink_refused) {
        return Unexpected{std::string("ответ не удалось сохранить")};
    }
    if (transfer.status != 0 && (transfer.status < 200 || transfer.status > 299)) {
        return Unexpected{"сервер ответил HTTP " + std::to_string(transfer.status)};
    }
    if (code == CURLE_ABORTED_BY_CALLBACK) {
        return Unexpected{std::string("загрузка прервана: программа завершается")};
    }
    if (code != CURLE_OK) {
        return Unexpected{"ошибка сети: " + std::string(error_text[0] != '\0'
                                                            ? error_text
                                                            : curl_easy_strerror(code))};
    }
    return {};
}

}  // namespace tarvel::updater
