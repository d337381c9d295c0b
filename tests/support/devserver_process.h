// The development server (tools/devserver) run as a child process on a loopback port, for
// end-to-end tests and benchmarks. It prints its origin, its CA file and a binding code at start.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace tarvel::testing {

class DevserverProcess {
public:
    // Starts the server with its state in data_dir; port 0 lets the system pick one.
    explicit DevserverProcess(std::filesystem::path data_dir, int port = 0);
    ~DevserverProcess();
    DevserverProcess(const DevserverProcess&) = delete;
    DevserverProcess& operator=(const DevserverProcess&) = delete;

    // Stops the server; start() brings it back on the same port with the same state.
    void stop();
    void start();

    const std::string& origin() const { return origin_; }
    const std::string& ca_file() const { return ca_file_; }
    const std::string& code() const { return code_; }  // the code printed at the last start
    int port() const { return port_; }

    // The admin interface; the answer's body, or an empty string when the call failed.
    std::string admin_post(const std::string& path, const std::string& json_body) const;
    std::string admin_get(const std::string& path) const;

private:
    std::filesystem::path data_dir_;
    int port_;
    pid_t pid_ = -1;
    std::string origin_;
    std::string ca_file_;
    std::string code_;
};

}  // namespace tarvel::testing
