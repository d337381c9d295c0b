// Owners of OpenSSL handles for the test TLS servers and authorities, and a TlsIdentity read into
// the TLS library: the one place that turns the PEM text of test_ca.h into what a server presents.
#pragma once

#include <openssl/ssl.h>

#include <memory>

#include "test_ca.h"

namespace tarvel::testing {

template <auto Free>
struct OpenSslFree {
    template <typename T>
    void operator()(T* pointer) const {
        Free(pointer);
    }
};
using SslContextPtr = std::unique_ptr<SSL_CTX, OpenSslFree<SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, OpenSslFree<SSL_free>>;
using BioPtr = std::unique_ptr<BIO, OpenSslFree<BIO_free_all>>;
using CertPtr = std::unique_ptr<X509, OpenSslFree<X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, OpenSslFree<EVP_PKEY_free>>;

struct ParsedIdentity {
    CertPtr cert;
    KeyPtr key;
};

// Throws std::runtime_error when the certificate or the key does not read.
ParsedIdentity parse_identity(const TlsIdentity& identity);

// Makes `context` present the identity; throws std::runtime_error when it cannot.
void use_identity(SSL_CTX* context, const TlsIdentity& identity);

}  // namespace tarvel::testing
