// Certificate authorities made for one test run, so no key or certificate is ever committed.
// Keys are EC P-256 (quick to make); certificates are valid from an hour ago for two days.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tarvel::testing {

// A certificate and its private key, both PEM.
struct TlsIdentity {
    std::string cert_pem;
    std::string key_pem;
};

class TestCa {
public:
    explicit TestCa(const std::string& common_name);
    ~TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    const std::string& cert_pem() const;

    // A server certificate signed by this authority. Each name that is an IPv4 or IPv6 literal
    // becomes an IP entry of the subject alternative names, every other name a DNS entry.
    TlsIdentity issue(const std::vector<std::string>& names) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The one authority that clients under test trust, made on first use and kept for the process.
const TestCa& trusted_test_ca();

// A PEM file holding only the certificate of trusted_test_ca(), for ApiClientOptions::ca_file
// and the like. Removed when the process ends.
const std::filesystem::path& trusted_ca_file();

}  // namespace tarvel::testing
