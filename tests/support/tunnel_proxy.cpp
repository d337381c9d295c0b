#include "tunnel_proxy.h"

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

[[noreturn]] void fail(const char* what) {
    std::perror(what);
    std::abort();
}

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

// "127.x.y.z:port" or "localhost:port" as an address to connect to; nullopt for anything else.
std::optional<sockaddr_in> loopback_target(const std::string& target) {
    const std::size_t colon = target.rfind(':');
    if (colon == std::string::npos) {
        return std::nullopt;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    const std::string host = target.substr(0, colon);
    if (inet_pton(AF_INET, host == "localhost" ? "127.0.0.1" : host.c_str(), &address.sin_addr) !=
            1 ||
        (ntohl(address.sin_addr.s_addr) >> 24) != 127) {
        return std::nullopt;
    }
    char* end = nullptr;
    const long port = std::strtol(target.c_str() + colon + 1, &end, 10);
    if (end == target.c_str() + colon + 1 || *end != '\0' || port <= 0 || port > 65535) {
        return std::nullopt;
    }
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

}  // namespace

struct TunnelProxy::Impl {
    UniqueFd listener{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    UniqueFd stop{::eventfd(0, EFD_CLOEXEC)};  // readable once the proxy is to end
    int port = 0;
    mutable std::mutex mutex;
    std::vector<std::string> targets;
    std::vector<std::thread> tunnels;
    std::thread acceptor;

    // Waits until fd is readable; false when the proxy is ending instead.
    bool wait_readable(int fd) const {
        pollfd fds[] = {{fd, POLLIN, 0}, {stop.get(), POLLIN, 0}};
        while (::poll(fds, 2, -1) < 0) {
            if (errno != EINTR) {
                return false;
            }
        }
        return fds[1].revents == 0;
    }

    void accept_loop() {
        while (wait_readable(listener.get())) {
            const int client = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            std::lock_guard lock(mutex);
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

    // Reads exactly n bytes; nullopt when the client went away first.
    std::optional<std::string> read_exact(int fd, std::size_t n) const {
        std::string bytes(n, '\0');
        for (std::size_t got = 0; got < n;) {
            const ssize_t r = wait_readable(fd) ? ::recv(fd, bytes.data() + got, n - got, 0) : -1;
            if (r <= 0) {
                return std::nullopt;
            }
            got += static_cast<std::size_t>(r);
        }
        return bytes;
    }

    // A SOCKS 5 request without authentication: its "host:port", with the host as the client
    // named it (a domain name is never resolved here), or nullopt when it asks for anything but
    // a connection.
    std::optional<std::string> read_socks_request(int fd) const {
        const auto greeting = read_exact(fd, 2);
        if (!greeting || !read_exact(fd, static_cast<unsigned char>((*greeting)[1])) ||
            !send_all(fd, std::string("\x05\x00", 2))) {
            return std::nullopt;
        }
        const auto request = read_exact(fd, 4);  // version, command, reserved, address type
        if (!request || (*request)[1] != 1) {
            return std::nullopt;
        }
        std::optional<std::string> host;
        if ((*request)[3] == 1) {
            if (const auto ip = read_exact(fd, 4)) {
                char text[INET_ADDRSTRLEN] = {};
                inet_ntop(AF_INET, ip->data(), text, sizeof(text));
                host = text;
            }
        } else if ((*request)[3] == 3) {
            if (const auto length = read_exact(fd, 1)) {
                host = read_exact(fd, static_cast<unsigned char>((*length)[0]));
            }
        }
        const auto port = host ? read_exact(fd, 2) : std::nullopt;
        if (!port) {
            return std::nullopt;
        }
        const int number =
            static_cast<unsigned char>((*port)[0]) * 256 + static_cast<unsigned char>((*port)[1]);
        return *host + ":" + std::to_string(number);
    }

    void serve(UniqueFd client) {
        char first = 0;
        if (!wait_readable(client.get()) || ::recv(client.get(), &first, 1, MSG_PEEK) != 1) {
            return;
        }
        const bool socks = first == 5;
        std::optional<std::string> target;
        if (socks) {
            target = read_socks_request(client.get());
        } else if (const std::optional<std::string> head = read_head(client.get())) {
            const std::string line = head->substr(0, head->find("\r\n"));
            if (line.starts_with("CONNECT ")) {
                target = line.substr(8, line.find(' ', 8) - 8);
            } else {
                std::lock_guard lock(mutex);
                targets.push_back(line);
            }
        }
        if (target) {
            std::lock_guard lock(mutex);
            targets.push_back(*target);
        }
        // The replies of each protocol: refused, unreachable, tunnel open.
        const auto reply = [&](char socks_code, const char* http) {
            return socks ? send_all(client.get(), std::string("\x05") + socks_code +
                                                      std::string("\x00\x01\0\0\0\0\0\0", 8))
                         : send_all(client.get(), http);
        };
        const std::optional<sockaddr_in> address = target ? loopback_target(*target) : std::nullopt;
        if (!address) {
            reply('\x02', "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        const UniqueFd server(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (::connect(server.get(), reinterpret_cast<const sockaddr*>(&*address),
                      sizeof(*address)) != 0) {
            reply('\x05', "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        if (!reply('\x00', "HTTP/1.1 200 Connection established\r\n\r\n")) {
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
                if (n <= 0 || !send_all(fds[1 - i].fd,
                                        std::string_view(buffer, static_cast<std::size_t>(n)))) {
                    return;
                }
            }
        }
    }
};

TunnelProxy::TunnelProxy() : impl_(std::make_unique<Impl>()) {
    Impl& impl = *impl_;
    if (!impl.listener.valid() || !impl.stop.valid()) {
        fail("tunnel proxy: socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(impl.listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(impl.listener.get(), 16) != 0 ||
        ::getsockname(impl.listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        fail("tunnel proxy: listen");
    }
    impl.port = ntohs(address.sin_port);
    impl.acceptor = std::thread([&impl] { impl.accept_loop(); });
}

TunnelProxy::~TunnelProxy() {
    const std::uint64_t one = 1;
    if (::write(impl_->stop.get(), &one, sizeof(one)) != sizeof(one)) {
        fail("tunnel proxy: stop");
    }
    impl_->acceptor.join();
    // The acceptor has ended, so no tunnel is added any more.
    for (std::thread& tunnel : impl_->tunnels) {
        tunnel.join();
    }
}

int TunnelProxy::port() const {
    return impl_->port;
}

std::vector<std::string> TunnelProxy::targets() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->targets;
}

}  // namespace tarvel::testing
