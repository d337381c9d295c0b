/*
 * Runs the development server script as a child process and learns how to reach it from the lines
 * it prints. The constructor calls start(), which fills in the origin, CA file, code and port; the
 * admin calls then connect with that port and CA file. stop() keeps the port and data directory,
 * so a later start() reuses them.
 */
#include "devserver_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include <httplib.h>

#include "child_process.h"

namespace tarvel::testing {
namespace {

// Empty when the line does not begin with the prefix; "CA: /tmp/ca.pem" with "CA: " gives
// "/tmp/ca.pem".
std::string after_prefix(const std::string& line, const std::string& prefix) {
    return line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : std::string();
}

}  // namespace

DevserverProcess::DevserverProcess(std::filesystem::path data_dir, int port)
    : data_dir_(std::move(data_dir)), port_(port) {
    start();
}

DevserverProcess::~DevserverProcess() {
    stop();
}

void DevserverProcess::start() {
    const std::string script = std::string(TARVEL_SOURCE_DIR) + "/tools/devserver/devserver.py";
    const ChildWithOutput child =
        spawn_with_output({"python3", script, "--data", data_dir_.string(), "--host", "127.0.0.1",
                           "--port", std::to_string(port_)});
    if (child.pid < 0) {
        throw std::runtime_error("could not start the development server");
    }
    pid_ = child.pid;

    // The server's further output goes nowhere; the pipe is read only up to the code line.
    FILE* lines = fdopen(child.output, "r");
    char buffer[1024];
    code_.clear();
    // Ends at the code line or at end of output, so the origin and CA lines count only when
    // printed before the code.
    while (code_.empty() && std::fgets(buffer, sizeof buffer, lines) != nullptr) {
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        if (auto origin = after_prefix(line, "Сервер: "); !origin.empty()) {
            origin_ = origin;
            port_ = std::stoi(origin.substr(origin.rfind(':') + 1));
        } else if (auto ca = after_prefix(line, "CA: "); !ca.empty()) {
            ca_file_ = ca;
        } else if (auto code = after_prefix(line, "Код привязки: "); !code.empty()) {
            code_ = code.substr(0, code.find(' '));
        }
    }
    std::fclose(lines);
    if (code_.empty() || origin_.empty() || ca_file_.empty()) {
        // A throw out of the constructor skips the destructor, so the child is ended here.
        stop();
        throw std::runtime_error("the development server did not print its origin and code");
    }
}

void DevserverProcess::stop() {
    // kill() with 0 or -1 would signal many processes instead of one child.
    if (pid_ <= 0) {
        return;
    }
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::string DevserverProcess::admin_post(const std::string& path,
                                         const std::string& json_body) const {
    httplib::SSLClient client("127.0.0.1", port_);
    client.set_ca_cert_path(ca_file_);
    client.enable_server_certificate_verification(true);
    auto result = client.Post(path, json_body, "application/json");
    // Any 2xx counts as success: 204 / 100 is 2, while 302 / 100 is 3 and yields the empty string.
    return result && result->status / 100 == 2 ? result->body : std::string();
}

std::string DevserverProcess::admin_get(const std::string& path) const {
    httplib::SSLClient client("127.0.0.1", port_);
    client.set_ca_cert_path(ca_file_);
    client.enable_server_certificate_verification(true);
    auto result = client.Get(path);
    return result && result->status / 100 == 2 ? result->body : std::string();
}

}  // namespace tarvel::testing
