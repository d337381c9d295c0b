#include "net/https.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <vector>

#include "base/glib_ptr.h"

namespace tarvel::https {
namespace {

constexpr long kConnectTimeoutMs = 5'000;

Unexpected<Error> refused(CURLcode code) {
    return Unexpected{Error{ErrorKind::HttpClient, curl_easy_strerror(code)}};
}

// The one place the User-Agent is spelt; the version comes from the build's configuration.
std::string user_agent(std::string_view version) {
    return "TarvelOffice/" + std::string(version);
}

// GIO's name of a proxy as libcurl takes it: "" for a direct connection, nullopt for a kind that
// libcurl does not speak. GIO's SOCKS 5 and its generic "socks" hand the host name to the proxy,
// which libcurl calls socks5h.
std::optional<std::string> for_libcurl(std::string_view proxy) {
    const std::size_t end = proxy.find("://");
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view scheme = proxy.substr(0, end);
    const std::string_view rest = proxy.substr(end);
    if (scheme == "direct") {
        return std::string();
    }
    if (scheme == "http" || scheme == "https" || scheme == "socks4" || scheme == "socks4a") {
        return std::string(proxy);
    }
    if (scheme == "socks" || scheme == "socks5") {
        return "socks5h" + std::string(rest);
    }
    return std::nullopt;
}

// The first of the variable's two spellings that is set and not empty, lower case first as
// libcurl reads them.
std::optional<std::string> environment_variable(std::string_view lower) {
    std::string upper(lower);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    for (const std::string& name : {std::string(lower), upper}) {
        const char* value = std::getenv(name.c_str());
        if (value != nullptr && *value != '\0') {
            return std::string(value);
        }
    }
    return std::nullopt;
}

// libproxy, which reads the environment for GIO, knows only the variables of one scheme each,
// so a person whose one setting is ALL_PROXY would stay offline. Where the scheme's own variable
// is absent, ALL_PROXY (with NO_PROXY's exceptions) is what every other program takes.
std::optional<GObjectPtr<GProxyResolver>> all_proxy_resolver(GProxyResolver* desktop,
                                                             const std::string& url) {
    // Under GNOME its settings decide, the variables included.
    if (std::string_view(G_OBJECT_TYPE_NAME(desktop)) == "GProxyResolverGnome") {
        return std::nullopt;
    }
    const std::string scheme = url.substr(0, url.find("://"));
    std::optional<std::string> all = environment_variable("all_proxy");
    if (!all || environment_variable(scheme + "_proxy")) {
        return std::nullopt;
    }
    // A proxy named without a scheme is an HTTP proxy, as libcurl reads it.
    if (all->find("://") == std::string::npos) {
        all->insert(0, "http://");
    }
    std::vector<std::string> exceptions;
    const std::string no_proxy = environment_variable("no_proxy").value_or("");
    for (std::size_t begin = 0; begin <= no_proxy.size();) {
        std::size_t end = std::min(no_proxy.find(',', begin), no_proxy.size());
        std::string host = no_proxy.substr(begin, end - begin);
        std::erase_if(host, [](unsigned char c) { return std::isspace(c) != 0; });
        if (host == "*") {
            all = "direct://";
        } else if (!host.empty()) {
            exceptions.push_back(std::move(host));
        }
        begin = end + 1;
    }
    std::vector<const gchar*> ignore_hosts;
    for (const std::string& host : exceptions) {
        ignore_hosts.push_back(host.c_str());
    }
    ignore_hosts.push_back(nullptr);
    return GObjectPtr<GProxyResolver>(
        g_simple_proxy_resolver_new(all->c_str(), const_cast<gchar**>(ignore_hosts.data())));
}

// Only the kind of a proxy is named in what the program says: the rest of its address may carry
// its password.
std::string scheme_only(std::string_view proxy) {
    return std::string(proxy.substr(0, proxy.find(':')));
}

// The proxy the desktop's resolver names for url: GNOME's settings under GNOME, otherwise the
// environment's proxy variables (through libproxy, and ALL_PROXY as above), "" for a direct
// connection.
Result<std::string, Error> desktop_proxy(const std::string& url) {
    // GIO's own object, made once and kept for the process; lookups are safe from any thread.
    GProxyResolver* resolver = g_proxy_resolver_get_default();
    const std::optional<GObjectPtr<GProxyResolver>> all_proxy = all_proxy_resolver(resolver, url);
    if (all_proxy) {
        resolver = all_proxy->get();
    }
    GErrorPtr error;
    const CHandle<gchar*, g_strfreev> proxies(
        g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, error.out()));
    if (!proxies) {
        return Unexpected{Error{ErrorKind::ProxyUnknown, error ? error->message : ""}};
    }
    // The list is in the order of preference; the first that libcurl speaks is taken.
    for (gchar** proxy = proxies.get(); *proxy != nullptr; ++proxy) {
        if (std::optional<std::string> usable = for_libcurl(*proxy)) {
            return std::move(*usable);
        }
    }
    const std::string_view first = proxies.get()[0] != nullptr ? proxies.get()[0] : "";
    return Unexpected{Error{ErrorKind::ProxyUnsupported, scheme_only(first)}};
}

}  // namespace

Result<void, Error> init() {
    // Since 7.84 curl_global_init is safe to call from any thread; once is enough.
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (result != CURLE_OK) {
        return refused(result);
    }
    return {};
}

Result<std::string, Error> proxy_in_use(const std::string& url) {
    TARVEL_TRY(init());
    const std::string proxy = TARVEL_TRY(desktop_proxy(url));
    if (proxy.empty()) {
        return proxy;
    }
    // Its password stays out of the line, and so does the user's name.
    const Url parsed(curl_url());
    Text address;
    if (!parsed ||
        curl_url_set(parsed.get(), CURLUPART_URL, proxy.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
            CURLUE_OK ||
        curl_url_set(parsed.get(), CURLUPART_USER, nullptr, 0) != CURLUE_OK ||
        curl_url_set(parsed.get(), CURLUPART_PASSWORD, nullptr, 0) != CURLUE_OK ||
        curl_url_get(parsed.get(), CURLUPART_URL, address.out(), 0) != CURLUE_OK) {
        return scheme_only(proxy);
    }
    return std::string(address.get());
}

void warm_up(const std::string& url) {
    if (init()) {
        (void)desktop_proxy(url);
    }
}

Result<void, Error> apply_policy(CURL* handle, const Policy& policy) {
    if (!is_valid_header_value(policy.version)) {
        return Unexpected{Error{ErrorKind::VersionNotSendable, {}}};
    }
    CURLcode code = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (code == CURLE_OK) {
            code = curl_easy_setopt(handle, option, value);
        }
    };
    set(CURLOPT_PROTOCOLS_STR, "https");
    // Redirects are never followed; should one ever be, it stays on https.
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // Nothing older than TLS 1.2, whatever the system's OpenSSL configuration allows.
    set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!policy.ca_file.empty()) {
        // Only this bundle: the built-in directory of system authorities is switched off.
        set(CURLOPT_CAINFO, policy.ca_file.c_str());
        set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    set(CURLOPT_USERAGENT, user_agent(policy.version).c_str());
    if (code != CURLE_OK) {
        return refused(code);
    }
    return {};
}

namespace {

Result<void, Error> route(CURL* handle, const std::string& url, const std::string& proxy) {
    // The resolver has the last word, also over the proxy variables that libcurl would otherwise
    // read by itself: an empty proxy is libcurl's "direct, whatever the environment says", and an
    // empty exception list keeps it from overruling the resolver's own exceptions.
    CURLcode code = curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    if (code == CURLE_OK) {
        code = curl_easy_setopt(handle, CURLOPT_PROXY, proxy.c_str());
    }
    if (code == CURLE_OK) {
        code = curl_easy_setopt(handle, CURLOPT_NOPROXY, "");
    }
    if (code != CURLE_OK) {
        return refused(code);
    }
    return {};
}

}  // namespace

Result<void, Error> set_url(CURL* handle, const std::string& url) {
    return route(handle, url, TARVEL_TRY(desktop_proxy(url)));
}

Result<void, Error> ProxyCache::set_url(CURL* handle, const std::string& url) {
    const auto now = std::chrono::steady_clock::now();
    {
        MutexLock lock(mutex_);
        std::erase_if(entries_,
                      [&](const Entry& entry) { return now - entry.looked_up >= kKeptFor; });
        for (const Entry& entry : entries_) {
            if (entry.url == url) {
                return route(handle, url, entry.proxy);
            }
        }
    }
    // Looked up outside the lock: the resolver may take its time, and two threads asking at once
    // only ask twice. A failed lookup is not kept.
    const std::string proxy = TARVEL_TRY(desktop_proxy(url));
    {
        MutexLock lock(mutex_);
        entries_.push_back(Entry{url, proxy, now});
    }
    return route(handle, url, proxy);
}

bool is_valid_header_value(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

bool is_https_url(std::string_view url) {
    if (!init()) {
        return false;
    }
    const Url parsed(curl_url());
    if (!parsed ||
        curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
        return false;
    }
    char* raw_scheme = nullptr;
    char* raw_host = nullptr;
    curl_url_get(parsed.get(), CURLUPART_SCHEME, &raw_scheme, 0);
    const Text scheme(raw_scheme);
    curl_url_get(parsed.get(), CURLUPART_HOST, &raw_host, 0);
    const Text host(raw_host);
    return scheme && host && std::string_view(scheme.get()) == "https" && *host.get() != '\0';
}

}  // namespace tarvel::https
