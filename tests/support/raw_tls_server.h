// A TLS server inside the test process that answers every request with bytes given exactly, for
// tests of answers no proper HTTP server sends: a status line cut in half, a header block that
// never ends, a body that stops short of its length or stalls.
//
//     RawTlsServer server({"HTTP/1.1 401 Unauthorized\r\n", RawTlsServer::End::Close});
//     ApiClientOptions options{server.origin(), trusted_ca_file().string(), ""};
//     ... make requests ...
//     server.requests();  // the raw text of each request read, in order
//
// Each connection carries one request: the server reads it whole (its header block and the body
// its Content-Length announces), sends the script, and then either closes the connection with a
// TLS close_notify or holds it open, sending nothing more, until the client gives up or the
// server is destroyed. Connections are served one after another.
//
// The certificate comes from trusted_test_ca() (test_ca.h) with the names 127.0.0.1 and
// localhost.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tarvel::testing {

class RawTlsServer {
public:
    enum class End { Close, Stall };
    struct Script {
        std::string bytes;
        End end = End::Close;
    };

    explicit RawTlsServer(Script script);
    ~RawTlsServer();
    RawTlsServer(const RawTlsServer&) = delete;
    RawTlsServer& operator=(const RawTlsServer&) = delete;

    std::string origin() const;  // "https://127.0.0.1:<port>", no trailing slash
    std::vector<std::string> requests() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tarvel::testing
