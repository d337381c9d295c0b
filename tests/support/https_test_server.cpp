#include "https_test_server.h"

#include <httplib.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "tls_identity.h"

namespace tarvel::testing {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The server library puts the peer's and its own address among the request headers; they never
// were on the wire, so the record leaves them out.
bool is_added_by_server(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
           name == "LOCAL_PORT";
}

// Where the server finds itself from inside the TLS library's callback, and where each
// connection keeps its number.
int server_index() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}
int connection_index() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

int connection_number(const SSL* ssl) {
    if (ssl == nullptr) {
        return 0;
    }
    return static_cast<int>(
        reinterpret_cast<std::intptr_t>(SSL_get_ex_data(ssl, connection_index())));
}

TlsIdentity identity_for(HttpsTestServer::Certificate certificate) {
    switch (certificate) {
        case HttpsTestServer::Certificate::Trusted:
            return trusted_test_ca().issue({"127.0.0.1", "localhost"});
        case HttpsTestServer::Certificate::UntrustedCa:
            return TestCa("Untrusted test CA").issue({"127.0.0.1", "localhost"});
        case HttpsTestServer::Certificate::WrongHost:
            return trusted_test_ca().issue({"wrong-host.invalid"});
    }
    throw std::logic_error("unknown certificate kind");
}

std::unique_ptr<httplib::SSLServer> make_server(const TlsIdentity& identity) {
    const ParsedIdentity parsed = parse_identity(identity);
    // The server takes its own references to both.
    auto server = std::make_unique<httplib::SSLServer>(parsed.cert.get(), parsed.key.get());
    if (!server->is_valid()) {
        throw std::runtime_error("test server: TLS set-up failed");
    }
    return server;
}

struct Route {
    std::deque<TestAnswer> next;
    std::function<TestAnswer(const RecordedRequest&)> standing;
};

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    const std::string key = lower(name);
    if (headers.count(key) != 1) {
        return std::nullopt;
    }
    return headers.find(key)->second;
}

struct HttpsTestServer::Impl {
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;
    std::atomic<int> connections{0};

    mutable std::mutex mutex;
    std::condition_variable released;  // wakes stalled bodies and held requests
    mutable std::condition_variable arrived;
    bool stopping = false;
    bool holding = false;
    std::map<std::pair<std::string, std::string>, Route> routes;
    std::vector<RecordedRequest> requests;

    static void on_tls_event(const SSL* ssl, int where, int) {
        // A handshake may start more than once on one connection (TLS 1.3 sends its session
        // tickets that way); only the first one counts.
        if ((where & SSL_CB_HANDSHAKE_START) == 0 || connection_number(ssl) != 0) {
            return;
        }
        auto* self = static_cast<Impl*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), server_index()));
        const int number = ++self->connections;
        SSL_set_ex_data(const_cast<SSL*>(ssl), connection_index(),
                        reinterpret_cast<void*>(static_cast<std::intptr_t>(number)));
    }

    RecordedRequest record(const httplib::Request& request) {
        RecordedRequest recorded;
        recorded.method = request.method;
        recorded.target = request.target;
        recorded.path = request.path;
        for (const auto& [name, value] : request.headers) {
            if (!is_added_by_server(name)) {
                recorded.headers.emplace(lower(name), value);
            }
        }
        recorded.body = request.body;
        recorded.connection = connection_number(request.ssl);
        std::unique_lock lock(mutex);
        requests.push_back(recorded);
        arrived.notify_all();
        released.wait(lock, [this] { return stopping || !holding; });
        return recorded;
    }

    TestAnswer choose(const RecordedRequest& request) {
        std::function<TestAnswer(const RecordedRequest&)> make;
        {
            std::lock_guard lock(mutex);
            auto route = routes.find({request.method, request.path});
            if (route == routes.end()) {
                return TestAnswer(404);
            }
            if (!route->second.next.empty()) {
                TestAnswer answer = std::move(route->second.next.front());
                route->second.next.pop_front();
                return answer;
            }
            if (!route->second.standing) {
                return TestAnswer(404);
            }
            make = route->second.standing;
        }
        // Outside the lock, so that a test's answer may look at the server itself.
        return make(request);
    }

    void respond(TestAnswer answer, httplib::Response& response) {
        response.status = answer.status;
        for (const auto& [name, value] : answer.headers) {
            response.set_header(name, value);
        }
        if (answer.delivery == TestAnswer::Delivery::Whole) {
            if (!answer.body.empty()) {
                response.set_content(answer.body, answer.content_type);
            }
            return;
        }
        const std::size_t length = answer.body.size();
        response.set_content_provider(
            length, answer.content_type,
            [this, answer = std::move(answer)](std::size_t offset, std::size_t,
                                               httplib::DataSink& sink) {
                const std::size_t head = std::min(answer.sent_before, answer.body.size());
                if (offset < head && !sink.write(answer.body.data() + offset, head - offset)) {
                    return false;
                }
                if (answer.delivery == TestAnswer::Delivery::Stall) {
                    std::unique_lock lock(mutex);
                    released.wait(lock, [this] { return stopping; });
                }
                // Failing the provider makes the server drop the connection mid-body.
                return false;
            });
    }
};

HttpsTestServer::HttpsTestServer(Certificate certificate) : impl_(std::make_unique<Impl>()) {
    Impl& impl = *impl_;
    impl.server = make_server(identity_for(certificate));
    SSL_CTX* context = impl.server->ssl_context();
    SSL_CTX_set_ex_data(context, server_index(), &impl);
    SSL_CTX_set_info_callback(context, &Impl::on_tls_event);

    // Enough workers that concurrent tests never wait for a kept-alive connection to go idle,
    // and no cap on the requests one connection may carry.
    impl.server->new_task_queue = [] { return new httplib::ThreadPool(32); };
    impl.server->set_keep_alive_max_count(100000);
    // An answer goes out in more than one write; without this the second waits for the
    // client's delayed acknowledgement, some 40 ms on every request of a kept-alive connection.
    impl.server->set_tcp_nodelay(true);

    httplib::Server::Handler handler = [&impl](const httplib::Request& request,
                                               httplib::Response& response) {
        RecordedRequest recorded = impl.record(request);
        TestAnswer answer = impl.choose(recorded);
        if (answer.delivery == TestAnswer::Delivery::Drop) {
            // The server library writes its response into a socket that no longer sends, and
            // then closes it: the client sees the connection end without a status line.
            ::shutdown(SSL_get_fd(request.ssl), SHUT_RDWR);
            return;
        }
        impl.respond(std::move(answer), response);
    };
    const std::string every_path = ".*";
    impl.server->Get(every_path, handler);
    impl.server->Post(every_path, handler);
    impl.server->Put(every_path, handler);
    impl.server->Patch(every_path, handler);
    impl.server->Delete(every_path, handler);
    impl.server->Options(every_path, handler);

    impl.port = impl.server->bind_to_any_port("127.0.0.1");
    if (impl.port <= 0) {
        throw std::runtime_error("test server: cannot bind a loopback port");
    }
    impl.thread = std::thread([&impl] { impl.server->listen_after_bind(); });
    // stop() does nothing until the accept loop runs, so the destructor must not come earlier.
    while (!impl.server->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

HttpsTestServer::~HttpsTestServer() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->released.notify_all();
    impl_->server->stop();
    impl_->thread.join();
}

int HttpsTestServer::port() const {
    return impl_->port;
}

std::string HttpsTestServer::origin() const {
    return "https://127.0.0.1:" + std::to_string(impl_->port);
}

void HttpsTestServer::hold() {
    std::lock_guard lock(impl_->mutex);
    impl_->holding = true;
}

void HttpsTestServer::release() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->holding = false;
    }
    impl_->released.notify_all();
}

bool HttpsTestServer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->arrived.wait_for(lock, limit, [&] { return impl_->requests.size() >= count; });
}

void HttpsTestServer::answer(const std::string& method, const std::string& path,
                             TestAnswer answer) {
    answer_with(method, path,
                [answer = std::move(answer)](const RecordedRequest&) { return answer; });
}

void HttpsTestServer::answer_with(const std::string& method, const std::string& path,
                                  std::function<TestAnswer(const RecordedRequest&)> make) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes[{method, path}].standing = std::move(make);
}

void HttpsTestServer::answer_next(const std::string& method, const std::string& path,
                                  TestAnswer answer) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes[{method, path}].next.push_back(std::move(answer));
}

std::vector<RecordedRequest> HttpsTestServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

int HttpsTestServer::connections() const {
    return impl_->connections.load();
}

}  // namespace tarvel::testing
