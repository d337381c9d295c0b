// An HTTP proxy inside the test process, on 127.0.0.1 and a port the system picks, that only
// tunnels: it answers each CONNECT to a loopback address with 200, then relays the bytes both
// ways unread, as a proxy in front of an https server does.
//
//     ConnectProxy proxy;
//     ... point the desktop's proxy settings at proxy.port() and make requests ...
//     proxy.targets();  // "127.0.0.1:<port>" of each tunnel asked for, in order
//
// Anything but a CONNECT to a numeric IPv4 loopback address gets 403 and no tunnel. The
// destructor ends every tunnel and stops the proxy.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tarvel::testing {

class ConnectProxy {
public:
    ConnectProxy();
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    int port() const;
    // The target of every request that arrived, tunnelled or refused: for a CONNECT its
    // "host:port", otherwise the whole request line.
    std::vector<std::string> targets() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tarvel::testing
