// An HTTPS server inside the test process, on 127.0.0.1 and a port the system picks, for tests
// of anything that talks to the organisation's server or downloads from it.
//
//     HttpsTestServer server;
//     server.answer("GET", "/api/v1/state", {200, R"({"server_time":1,"date":"2024-05-01"})"});
//     server.answer_next("POST", "/api/v1/events", {400, R"({"error":"reason_exists"})"});
//     server.answer("GET", "/slow", TestAnswer(200, "0123456789").stall_after(4));
//     ApiClientOptions options{server.origin(), trusted_ca_file().string(), "0.1.5"};
//     ... make requests ...
//     server.requests();     // what arrived, in order
//     server.connections();  // how many TCP connections were accepted
//     server.hold();         // requests are recorded, then wait unanswered ...
//     server.release();      // ... until now; each gets the answer chosen at this moment
//
// Answers are chosen per method and exact path (the query string is not part of it): first the
// one-shot answers queued with answer_next, oldest first, then the standing one of answer or
// answer_with. A request nothing is scripted for gets 404 with an empty body. Every request is
// recorded before it is answered. All member functions may be called from any thread while the
// server runs; the destructor releases stalled bodies and stops the server.
//
// The server's certificate comes from trusted_test_ca() (test_ca.h) with the names 127.0.0.1
// and localhost, unless the constructor asks for one of the two broken identities.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "test_ca.h"

namespace tarvel::testing {

struct TestAnswer {
    // How the body goes out after the status line and the headers, which always state the full
    // Content-Length.
    enum class Delivery {
        Whole,
        Stall,  // send the first `sent_before` bytes, then nothing until the server is destroyed
        Cut,    // send the first `sent_before` bytes, then close the connection
        Drop,   // close the connection without any answer, not even a status line
    };

    TestAnswer(int status_in = 200, std::string body_in = {})
        : status(status_in), body(std::move(body_in)) {}

    TestAnswer& with_content_type(std::string type) {
        content_type = std::move(type);
        return *this;
    }
    TestAnswer& with_header(std::string name, std::string value) {
        headers.emplace_back(std::move(name), std::move(value));
        return *this;
    }
    TestAnswer& stall_after(std::size_t bytes) {
        delivery = Delivery::Stall;
        sent_before = bytes;
        return *this;
    }
    TestAnswer& cut_after(std::size_t bytes) {
        delivery = Delivery::Cut;
        sent_before = bytes;
        return *this;
    }
    TestAnswer& drop() {
        delivery = Delivery::Drop;
        return *this;
    }

    int status;
    std::string body;
    std::string content_type = "application/json";             // sent with a body that is not empty
    std::vector<std::pair<std::string, std::string>> headers;  // further headers, e.g. Location
    Delivery delivery = Delivery::Whole;
    std::size_t sent_before = 0;
};

struct RecordedRequest {
    std::string method;
    std::string target;  // path and query exactly as in the request line
    std::string path;
    std::multimap<std::string, std::string> headers;  // names in lower case
    std::string body;
    int connection = 0;  // which accepted connection carried it, counting from 1

    // The value of a header that occurs exactly once; nullopt when missing or repeated.
    std::optional<std::string> header(std::string_view name) const;
};

class HttpsTestServer {
public:
    enum class Certificate {
        Trusted,      // from trusted_test_ca(), for 127.0.0.1 and localhost
        UntrustedCa,  // for 127.0.0.1 and localhost, from an authority nobody trusts
        WrongHost,    // from trusted_test_ca(), but only for the name wrong-host.invalid
    };

    explicit HttpsTestServer(Certificate certificate = Certificate::Trusted);
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    int port() const;
    std::string origin() const;  // "https://127.0.0.1:<port>", no trailing slash

    // The standing answer for every request to method and path, replacing an earlier one.
    void answer(const std::string& method, const std::string& path, TestAnswer answer);
    void answer_with(const std::string& method, const std::string& path,
                     std::function<TestAnswer(const RecordedRequest&)> make);
    // One answer for the next request to method and path; queued after earlier ones.
    void answer_next(const std::string& method, const std::string& path, TestAnswer answer);

    // While held, every request is recorded and then waits, unanswered, until release() (or the
    // server's end); its answer is chosen when it is let go.
    void hold();
    void release();
    // Waits until `count` requests have arrived, for at most `limit`; false when fewer came.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;

    std::vector<RecordedRequest> requests() const;
    // Connections accepted so far that began a TLS handshake, whether it succeeded or not.
    int connections() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tarvel::testing
