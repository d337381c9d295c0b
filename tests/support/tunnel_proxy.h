// A proxy inside the test process, on 127.0.0.1 and a port the system picks, that only tunnels,
// as a proxy in front of an https server does: it speaks HTTP (CONNECT) and SOCKS 5, opens the
// tunnel to the loopback address asked for and relays the bytes both ways unread.
//
//     TunnelProxy proxy;
//     ... point the desktop's proxy settings at proxy.port() and make requests ...
//     proxy.targets();  // "127.0.0.1:<port>" of each tunnel asked for, in order
//
// Anything but a tunnel to an IPv4 loopback address or to "localhost" is refused. The destructor
// ends every tunnel and stops the proxy.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tarvel::testing {

class TunnelProxy {
public:
    TunnelProxy();
    ~TunnelProxy();
    TunnelProxy(const TunnelProxy&) = delete;
    TunnelProxy& operator=(const TunnelProxy&) = delete;

    int port() const;
    // The target of every request that arrived, tunnelled or refused: for a CONNECT or a SOCKS
    // request its "host:port" (the host as the client named it), otherwise the request line.
    std::vector<std::string> targets() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tarvel::testing
