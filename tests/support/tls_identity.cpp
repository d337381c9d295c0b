#include "tls_identity.h"

#include <openssl/pem.h>

#include <stdexcept>

namespace tarvel::testing {

ParsedIdentity parse_identity(const TlsIdentity& identity) {
    BioPtr cert_bio(
        BIO_new_mem_buf(identity.cert_pem.data(), static_cast<int>(identity.cert_pem.size())));
    BioPtr key_bio(
        BIO_new_mem_buf(identity.key_pem.data(), static_cast<int>(identity.key_pem.size())));
    ParsedIdentity parsed{
        CertPtr(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr)),
        KeyPtr(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr))};
    if (parsed.cert == nullptr || parsed.key == nullptr) {
        throw std::runtime_error("test TLS identity: the certificate or its key does not read");
    }
    return parsed;
}

void use_identity(SSL_CTX* context, const TlsIdentity& identity) {
    const ParsedIdentity parsed = parse_identity(identity);
    if (context == nullptr || SSL_CTX_use_certificate(context, parsed.cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(context, parsed.key.get()) != 1) {
        throw std::runtime_error("test TLS identity: the TLS context refuses it");
    }
}

}  // namespace tarvel::testing
