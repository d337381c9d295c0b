/*
 * Runs a small HTTP CONNECT proxy on a loopback port and remembers what clients asked for. An
 * acceptor thread gives each client a thread of its own, which reads the request head, records the
 * target and then either refuses or relays bytes. The mutex covers the recorded targets and the
 * list of threads while the acceptor runs. Waits for clients and relayed data also watch one
 * eventfd, through which the destructor ends them.
 */
#include "connect_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "base/unique_fd.h"

namespace tarvel::testing {
namespace {

// A proxy that cannot be set up or stopped ends the whole test process, with errno printed first.
[[noreturn]] void fail(const char* what) {
    std::perror(what);
    std::abort();
}

// send may take only part of the data, so the rest is offered again until nothing is left.
// MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end the
// process.
bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// "127.x.y.z:port" as an address to connect to; nullopt for anything else.
std::optional<sockaddr_in> loopback_target(const std::string& target) {
    const std::size_t colon = target.rfind(':');
    if (colon == std::string::npos) {
        return std::nullopt;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (inet_pton(AF_INET, target.substr(0, colon).c_str(), &address.sin_addr) != 1 ||
        (ntohl(address.sin_addr.s_addr) >> 24) != 127) {
        return std::nullopt;
    }
    char* end = nullptr;
    const long port = std::strtol(target.c_str() + colon + 1, &end, 10);
    // Refuses a port without digits, with anything after them, or outside 1 to 65535, so the
    // narrowing cast below loses nothing.
    if (end == target.c_str() + colon + 1 || *end != '\0' || port <= 0 || port > 65535) {
        return std::nullopt;
    }
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

}  // namespace

struct ConnectProxy::Impl {
    UniqueFd listener{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    UniqueFd stop{::eventfd(0, EFD_CLOEXEC)};  // readable once the proxy is to end
    int port = 0;
    mutable std::mutex mutex;
    std::vector<std::string> targets;
    std::vector<std::thread> tunnels;
    std::thread acceptor;

    // Waits until fd is readable; false when the proxy is ending instead.
    bool wait_readable(int fd) const {
        // The eventfd is never read, so a single write keeps it readable for every thread that
        // polls it.
        pollfd fds[] = {{fd, POLLIN, 0}, {stop.get(), POLLIN, 0}};
        while (::poll(fds, 2, -1) < 0) {
            if (errno != EINTR) {
                return false;
            }
        }
        // The stop wins even when fd is readable at the same moment.
        return fds[1].revents == 0;
    }

    void accept_loop() {
        while (wait_readable(listener.get())) {
            const int client = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            std::lock_guard lock(mutex);
            // A finished thread stays in this list until the destructor joins it.
            tunnels.emplace_back([this, client] { serve(UniqueFd(client)); });
        }
    }

    // Reads the request head, up to and with its empty line; nullopt when the client went away.
    std::optional<std::string> read_head(int fd) const {
        std::string head;
        char byte = 0;
        // One byte at a time, so that nothing the client sends after the head is taken from the
        // tunnel.
        while (head.size() < 8192 && !head.ends_with("\r\n\r\n")) {
            if (!wait_readable(fd) || ::recv(fd, &byte, 1, 0) != 1) {
                return std::nullopt;
            }
            head += byte;
        }
        return head;
    }

    void serve(UniqueFd client) {
        const std::optional<std::string> head = read_head(client.get());
        if (!head) {
            return;
        }
        const std::string line = head->substr(0, head->find("\r\n"));
        std::string target = line;
        if (line.starts_with("CONNECT ")) {
            target = line.substr(8, line.find(' ', 8) - 8);
        }
        {
            // Recorded before the decision, so targets() also lists requests that are then
            // refused.
            std::lock_guard lock(mutex);
            targets.push_back(target);
        }
        const std::optional<sockaddr_in> address =
            line.starts_with("CONNECT ") ? loopback_target(target) : std::nullopt;
        if (!address) {
            send_all(client.get(), "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        const UniqueFd server(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (::connect(server.get(), reinterpret_cast<const sockaddr*>(&*address),
                      sizeof(*address)) != 0) {
            send_all(client.get(), "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        // The client has to get this answer before any byte of the tunnel, since it is still
        // reading an HTTP reply.
        if (!send_all(client.get(), "HTTP/1.1 200 Connection established\r\n\r\n")) {
            return;
        }
        relay(client.get(), server.get());
    }

    // Copies bytes both ways until either side closes or the proxy ends.
    void relay(int a, int b) const {
        char buffer[16384];
        for (;;) {
            pollfd fds[] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {stop.get(), POLLIN, 0}};
            if (::poll(fds, 3, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            if (fds[2].revents != 0) {
                return;
            }
            for (int i = 0; i < 2; ++i) {
                if (fds[i].revents == 0) {
                    continue;
                }
                const ssize_t n = ::recv(fds[i].fd, buffer, sizeof(buffer), 0);
                // The test of n comes first, so a negative result is never cast to a size. Index 1
                // - i is the opposite side.
                if (n <= 0 || !send_all(fds[1 - i].fd,
                                        std::string_view(buffer, static_cast<std::size_t>(n)))) {
                    return;
                }
            }
        }
    }
};

ConnectProxy::ConnectProxy() : impl_(std::make_unique<Impl>()) {
    Impl& impl = *impl_;
    if (!impl.listener.valid() || !impl.stop.valid()) {
        fail("connect proxy: socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The port in address is still 0, which lets the system choose a free one; getsockname then
    // writes the chosen port back.
    if (::bind(impl.listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(impl.listener.get(), 16) != 0 ||
        ::getsockname(impl.listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        fail("connect proxy: listen");
    }
    impl.port = ntohs(address.sin_port);
    // Started last, when the listener and port are ready. The reference stays valid because Impl
    // lives on the heap until the destructor has joined the thread.
    impl.acceptor = std::thread([&impl] { impl.accept_loop(); });
}

ConnectProxy::~ConnectProxy() {
    // An eventfd takes its value as exactly eight bytes.
    const std::uint64_t one = 1;
    if (::write(impl_->stop.get(), &one, sizeof(one)) != sizeof(one)) {
        fail("connect proxy: stop");
    }
    impl_->acceptor.join();
    // The acceptor has ended, so no tunnel is added any more.
    for (std::thread& tunnel : impl_->tunnels) {
        tunnel.join();
    }
}

int ConnectProxy::port() const {
    return impl_->port;
}

std::vector<std::string> ConnectProxy::targets() const {
    // Tunnel threads may be adding targets meanwhile, so the copy is made under the lock.
    std::lock_guard lock(impl_->mutex);
    return impl_->targets;
}

}  // namespace tarvel::testing
