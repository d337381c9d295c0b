/*
 * Serves scripted bytes over TLS on a loopback port, one connection at a time, on a single
 * background thread. The constructor binds the port and starts accept_loop(), which passes each
 * socket to serve(): handshake, read one request, record it, write the script, then stall or shut
 * down. The thread and the owner share the atomic stopping flag, which each wait rechecks, and the
 * request list, which the mutex guards.
 */
#include "raw_tls_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "test_ca.h"
#include "tls_identity.h"

namespace tarvel::testing {
namespace {

// How often a blocked read or accept looks whether the server is being destroyed.
constexpr int kWakeMs = 50;

void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("raw TLS server: ") + what + " failed");
    }
}

SslContextPtr make_context() {
    SslContextPtr context(SSL_CTX_new(TLS_server_method()));
    check(context != nullptr, "SSL_CTX_new");
    use_identity(context.get(), trusted_test_ca().issue({"127.0.0.1", "localhost"}));
    return context;
}

// The length a request's header block announces for its body; 0 without one.
std::size_t content_length(std::string_view head) {
    // Header names are case-insensitive, so the search runs on a lower-case copy.
    std::string lower(head);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The leading line break ties the match to the start of a header line, so "X-Content-Length:"
    // is not taken for it.
    const std::string_view name = "\r\ncontent-length:";
    const std::size_t at = lower.find(name);
    if (at == std::string::npos) {
        return 0;
    }
    // strtoul skips the blank after the colon and stops at the line's end.
    return std::strtoul(lower.c_str() + at + name.size(), nullptr, 10);
}

}  // namespace

struct RawTlsServer::Impl {
    explicit Impl(Script script_in) : script(std::move(script_in)), context(make_context()) {}

    // Waits for the TLS library's operation to finish, waking to look at `stopping`; false when
    // it failed, the peer went away or the server is stopping.
    template <typename Operation>
    bool retry(SSL* ssl, Operation operation, int& result) {
        while (!stopping) {
            result = operation();
            if (result > 0) {
                return true;
            }
            const int error = SSL_get_error(ssl, result);
            // A receive timeout on the socket surfaces as SSL_ERROR_WANT_READ, so it leads back to
            // the check of stopping and the same operation is tried again; other errors end the
            // connection.
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
                return false;
            }
        }
        return false;
    }

    // The request's header block and the body it announces, or nullopt when the peer went away.
    std::optional<std::string> read_request(SSL* ssl) {
        std::string request;
        // npos means that the end of the headers has not been seen yet, so the total length is
        // unknown.
        std::size_t wanted = std::string::npos;
        char buffer[4096];
        while (wanted == std::string::npos || request.size() < wanted) {
            int got = 0;
            if (!retry(
                    ssl, [&] { return SSL_read(ssl, buffer, sizeof buffer); }, got)) {
                return std::nullopt;
            }
            request.append(buffer, static_cast<std::size_t>(got));
            if (wanted == std::string::npos) {
                // Searches everything received so far, since the blank line may be split between
                // two reads.
                const std::size_t end = request.find("\r\n\r\n");
                if (end != std::string::npos) {
                    // For "POST / HTTP/1.1" and "Content-Length: 5" the headers end at 34, so 34 +
                    // 4 + 5 = 43 bytes are wanted; the 4 is the blank line's "\r\n\r\n".
                    wanted = end + 4 + content_length(std::string_view(request).substr(0, end));
                }
            }
        }
        return request;
    }

    // The caller keeps ownership of fd and closes it after this returns; SSL_set_fd does not make
    // the TLS object close it.
    void serve(int fd) {
        // Blocking calls return every kWakeMs, so that a silent peer never holds up the
        // destructor.
        timeval wake{0, kWakeMs * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wake, sizeof wake);
        SslPtr ssl(SSL_new(context.get()));
        if (ssl == nullptr || SSL_set_fd(ssl.get(), fd) != 1) {
            return;
        }
        int result = 0;
        if (!retry(
                ssl.get(), [&] { return SSL_accept(ssl.get()); }, result)) {
            return;
        }
        std::optional<std::string> request = read_request(ssl.get());
        if (!request) {
            return;
        }
        {
            // Recorded before the script is written, so a client that has seen the answer finds
            // its request in requests().
            std::lock_guard lock(mutex);
            requests.push_back(std::move(*request));
        }
        // retry() takes a result of 0 for failure, so an empty script skips the write and goes
        // straight to the ending.
        if (!script.bytes.empty()) {
            const int size = static_cast<int>(script.bytes.size());
            if (!retry(
                    ssl.get(), [&] { return SSL_write(ssl.get(), script.bytes.data(), size); },
                    result)) {
                return;
            }
        }
        if (script.end == End::Stall) {
            // Whatever the client sends now is read and ignored, until it closes.
            char buffer[256];
            // Holds the only serving thread, so further clients wait until this one closes or the
            // server is destroyed.
            while (retry(
                ssl.get(), [&] { return SSL_read(ssl.get(), buffer, sizeof buffer); }, result)) {
            }
            return;
        }
        // Sends the TLS close notice without waiting for the client's own.
        SSL_shutdown(ssl.get());
    }

    void accept_loop() {
        while (!stopping) {
            pollfd ready{listener, POLLIN, 0};
            // The timeout lets the loop notice stopping even when no client ever connects.
            if (::poll(&ready, 1, kWakeMs) <= 0) {
                continue;
            }
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0) {
                continue;
            }
            serve(fd);
            // SSL_get_error also looks at this thread's error queue, so errors left by one
            // connection would make a mere timeout on the next look fatal.
            ERR_clear_error();
            ::close(fd);
        }
    }

    // Constant, so a repeated SSL_write gets the same buffer and length, as the library requires,
    // and the thread reads it without the lock.
    const Script script;
    SslContextPtr context;
    int listener = -1;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::thread thread;
    mutable std::mutex mutex;
    std::vector<std::string> requests;
};

RawTlsServer::RawTlsServer(Script script) : impl_(std::make_unique<Impl>(std::move(script))) {
    // A client that closes first must not end the test process when the script is written.
    std::signal(SIGPIPE, SIG_IGN);
    Impl& impl = *impl_;
    impl.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    check(impl.listener >= 0, "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is still 0 here, which lets the system pick one; getsockname then writes the chosen
    // port into address.
    check(::bind(impl.listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              ::listen(impl.listener, 16) == 0 &&
              ::getsockname(impl.listener, reinterpret_cast<sockaddr*>(&address), &length) == 0,
          "binding a loopback port");
    impl.port = ntohs(address.sin_port);
    // Started last, because the loop uses the listener at once.
    impl.thread = std::thread([&impl] { impl.accept_loop(); });
}

RawTlsServer::~RawTlsServer() {
    // The flag must precede the join or the loop would never end, and the listener is closed only
    // after the thread has stopped polling it.
    impl_->stopping = true;
    impl_->thread.join();
    ::close(impl_->listener);
}

std::string RawTlsServer::origin() const {
    return "https://127.0.0.1:" + std::to_string(impl_->port);
}

std::vector<std::string> RawTlsServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

}  // namespace tarvel::testing
