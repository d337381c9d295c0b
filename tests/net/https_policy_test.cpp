// The rules every request follows, for the server link and the updater alike: nothing older
// than TLS 1.2 even where the system's OpenSSL settings would allow it, and no way off https
// through a redirect. CTest runs it with OpenSSL's settings loosened (loose_openssl.cnf), so that
// only the program's own rules stand between it and an old server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "api/api_client.h"
#include "base/unique_fd.h"
#include "errors.h"
#include "https_test_server.h"
#include "manifest_request.h"
#include "net/https.h"
#include "test_ca.h"
#include "tls_identity.h"
#include "tunnel_proxy.h"
#include "updater/https_fetch.h"

namespace tarvel {
namespace {

using tarvel::testing::error_of;
using tarvel::testing::HttpsTestServer;
using tarvel::testing::TestAnswer;
using tarvel::testing::trusted_ca_file;
using tarvel::testing::trusted_test_ca;
using tarvel::testing::TunnelProxy;
using tarvel::testing::use_identity;

// An https server on 127.0.0.1 that speaks nothing newer than TLS 1.1, with a certificate the
// clients trust; it answers every request with 200 and "old". Counts completed handshakes.
class OldTlsServer {
public:
    OldTlsServer() {
        ctx_.reset(SSL_CTX_new(TLS_server_method()));
        SSL_CTX_set_security_level(ctx_.get(), 0);
        SSL_CTX_set_min_proto_version(ctx_.get(), TLS1_VERSION);
        SSL_CTX_set_max_proto_version(ctx_.get(), TLS1_1_VERSION);
        use_identity(ctx_.get(), trusted_test_ca().issue({"127.0.0.1"}));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(listener_.get(), 8) != 0 ||
            getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "old TLS server: listen";
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~OldTlsServer() {
        const std::uint64_t one = 1;
        // An eventfd's counter takes the write; nothing is left to do if it did not.
        (void)!write(stop_.get(), &one, sizeof(one));
        thread_.join();
    }

    std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
    std::string url() const { return origin() + "/old"; }
    int handshakes() const { return handshakes_; }

private:
    void serve() {
        for (;;) {
            pollfd fds[] = {{listener_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 || fds[1].revents != 0) {
                return;
            }
            const UniqueFd client(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            const std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx_.get()), &SSL_free);
            SSL_set_fd(ssl.get(), client.get());
            if (SSL_accept(ssl.get()) != 1) {
                ERR_clear_error();
                continue;
            }
            ++handshakes_;
            std::string head;
            char buffer[1024];
            while (head.find("\r\n\r\n") == std::string::npos) {
                const int n = SSL_read(ssl.get(), buffer, sizeof(buffer));
                if (n <= 0) {
                    break;
                }
                head.append(buffer, std::size_t(n));
            }
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nold";
            SSL_write(ssl.get(), answer.data(), int(answer.size()));
            SSL_shutdown(ssl.get());
            ERR_clear_error();
        }
    }

    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx_{nullptr, &SSL_CTX_free};
    UniqueFd listener_{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    UniqueFd stop_{eventfd(0, EFD_CLOEXEC)};
    int port_ = 0;
    std::atomic<int> handshakes_{0};
    std::thread thread_;
};

// A GET of url with nothing but the test CA set: what libcurl does by itself.
CURLcode bare_get(const std::string& url, std::string* body) {
    const https::Easy handle(curl_easy_init());
    curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle.get(), CURLOPT_CAINFO, trusted_ca_file().c_str());
    curl_easy_setopt(handle.get(), CURLOPT_PROXY, "");
    curl_easy_setopt(
        handle.get(), CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
            static_cast<std::string*>(out)->append(data, size * count);
            return size * count;
        });
    curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, body);
    return curl_easy_perform(handle.get());
}

Result<void, Error> updater_get(const std::string& url) {
    return updater::https_get(testing::manifest_request(url),
                              [](std::string_view) { return true; });
}

TEST(HttpsPolicy, NothingOlderThanTls12EvenWhereTheSystemAllowsIt) {
    ASSERT_TRUE(https::init());
    OldTlsServer server;
    // The loosened system settings let libcurl on its own talk to the old server...
    std::string body;
    ASSERT_EQ(bare_get(server.url(), &body), CURLE_OK)
        << "run with OPENSSL_CONF=tests/net/loose_openssl.cnf";
    ASSERT_EQ(body, "old");
    ASSERT_EQ(server.handshakes(), 1);

    // ...but neither the updater nor the server link completes a handshake with it.
    const auto fetched = updater_get(server.url());
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().kind, ErrorKind::ManifestNotLoaded);
    EXPECT_TRUE(fetched.error().detail.starts_with("network error: ")) << fetched.error();
    auto client = ApiClient::create({server.origin(), trusted_ca_file().string(), "0.1.5"});
    ASSERT_TRUE(client) << client.error();
    auto state = client.value()->fetch_state("device-token");
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().kind, ErrorKind::Network);
    EXPECT_EQ(server.handshakes(), 1);
}

// A redirect never leads off https: not followed by the updater or the server link, and refused
// by the rules themselves should a request ever follow one.
TEST(HttpsPolicy, ARedirectNeverLeadsToPlainHttp) {
    HttpsTestServer server;
    TunnelProxy plain;  // here only a plain-text listener that records what reaches it
    const std::string plain_url = "http://127.0.0.1:" + std::to_string(plain.port()) + "/p";
    for (const char* path : {"/updates/latest.json", "/api/v1/state", "/follow"}) {
        server.answer("GET", path, TestAnswer(302).with_header("Location", plain_url));
    }
    server.answer("GET", "/follow-https",
                  TestAnswer(302).with_header("Location", server.origin() + "/landed"));
    server.answer("GET", "/landed", {200, "{}"});

    EXPECT_EQ(updater_get(server.origin() + "/updates/latest.json").error(),
              error_of(ErrorKind::ManifestNotLoaded, "server answered HTTP 302"));
    auto client = ApiClient::create({server.origin(), trusted_ca_file().string(), "0.1.5"});
    ASSERT_TRUE(client) << client.error();
    auto state = client.value()->fetch_state("device-token");
    ASSERT_FALSE(state);
    // Not followed, and no refusal either: the answer is not the server's.
    EXPECT_EQ(state.error().kind, ErrorKind::NotTheServer);

    struct Row {
        const char* path;
        CURLcode expected;
    };
    for (const Row& row :
         {Row{"/follow", CURLE_UNSUPPORTED_PROTOCOL}, Row{"/follow-https", CURLE_OK}}) {
        SCOPED_TRACE(row.path);
        const https::Easy handle(curl_easy_init());
        ASSERT_TRUE(https::apply_policy(handle.get(), {"0.1.5", trusted_ca_file().string()}));
        ASSERT_TRUE(https::set_url(handle.get(), server.origin() + row.path));
        curl_easy_setopt(handle.get(), CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(
            handle.get(), CURLOPT_WRITEFUNCTION,
            +[](char*, size_t size, size_t count, void*) { return size * count; });
        EXPECT_EQ(curl_easy_perform(handle.get()), row.expected);
    }
    EXPECT_EQ(plain.targets(), std::vector<std::string>{});
}

TEST(HttpsPolicy, PlainHttpIsNeverSpoken) {
    TunnelProxy plain;
    const https::Easy handle(curl_easy_init());
    ASSERT_TRUE(https::apply_policy(handle.get(), {"0.1.5", ""}));
    ASSERT_TRUE(
        https::set_url(handle.get(), "http://127.0.0.1:" + std::to_string(plain.port()) + "/"));
    EXPECT_EQ(curl_easy_perform(handle.get()), CURLE_UNSUPPORTED_PROTOCOL);
    EXPECT_EQ(plain.targets(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tarvel
