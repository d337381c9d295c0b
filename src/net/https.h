// The program's one set-up of libcurl, shared by the server link and the updater: libcurl's
// global initialisation, the rules every request follows, and owners for libcurl's handles.
// Each caller adds only what is its own: the body handling, the whole-request time limit and
// what an answer means.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/c_handle.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/result.h"

namespace tarvel::https {

using Easy = CHandle<CURL, curl_easy_cleanup>;
using Slist = CHandle<curl_slist, curl_slist_free_all>;
using Url = CHandle<CURLU, curl_url_cleanup>;
using Text = CHandle<char, curl_free>;

// libcurl's global set-up, done on the first call; later calls give the first one's outcome.
Result<void, Error> init();

// The one-time work of a process's first request, done ahead of it: libcurl's and OpenSSL's
// set-up and a proxy lookup for `url`, which loads GIO's proxy modules (and libproxy outside
// GNOME). Some 20 ms that would otherwise fall on the first request a person waits for. Any
// thread; the lookup's answer is not kept.
void warm_up(const std::string& url);

// The proxy the desktop names for `url`, as a line of the diagnostics shows it: empty for a
// direct connection, otherwise its address without the user and password it may carry.
Result<std::string, Error> proxy_in_use(const std::string& url);

// What every request of the program is made with.
struct Policy {
    std::string version;  // the running version, which the User-Agent names
    // Development and test builds only: trust this PEM bundle instead of the system's
    // authorities. Empty: the system's.
    std::string ca_file;
};

// Sets the options every request carries on a fresh or reset handle: https only, for a redirect
// too, and no redirect followed; TLS 1.2 or newer with the server's certificate chain and host
// name verified; HTTP/1.1; the connect time limit; no signals; the User-Agent
// "TarvelOffice/<version>". Fails when the version is no valid header value or libcurl lacks one
// of the options.
Result<void, Error> apply_policy(CURL* handle, const Policy& policy);

// Sets the URL of the request and the proxy the desktop's resolver names for it, looked up anew
// for every request. Fails when the resolver cannot answer or names only proxies that libcurl
// cannot use; the request is then not made, never sent around the proxy.
Result<void, Error> set_url(CURL* handle, const std::string& url);

// set_url for a client that makes many requests: the resolver's answer for a URL is kept for a
// second. Outside GNOME the resolver is libproxy, which reads the environment and its
// configuration anew at every lookup and costs about as much as a request on a kept connection;
// a second is short enough that a changed setting still applies at once to a person.
class ProxyCache {
public:
    Result<void, Error> set_url(CURL* handle, const std::string& url);

private:
    struct Entry {
        std::string url;
        std::string proxy;
        std::chrono::steady_clock::time_point looked_up;
    };
    static constexpr std::chrono::seconds kKeptFor{1};

    Mutex mutex_{kLeafRank};
    std::vector<Entry> entries_ TARVEL_GUARDED_BY(mutex_);
};

// False when the value holds a control character, which could end a header early and smuggle in
// another one.
bool is_valid_header_value(std::string_view value);

// True when the text is an absolute https URL with a host.
bool is_https_url(std::string_view url);

}  // namespace tarvel::https
