#include "test_ca.h"

#include <arpa/inet.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>
#include <utility>

#include "temp_dir.h"
#include "tls_identity.h"

namespace tarvel::testing {
namespace {

using BignumPtr = std::unique_ptr<BIGNUM, OpenSslFree<BN_free>>;

void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test CA: ") + what + " failed");
    }
}

KeyPtr make_key() {
    KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    check(key != nullptr, "EC key generation");
    return key;
}

struct Extension {
    int nid;
    std::string value;
};

// Signs with issuer_key; a null issuer makes the certificate self-signed.
CertPtr make_cert(const std::string& common_name, EVP_PKEY* subject_key, X509* issuer,
                  EVP_PKEY* issuer_key, const std::vector<Extension>& extensions) {
    CertPtr cert(X509_new());
    check(cert != nullptr, "X509_new");
    check(X509_set_version(cert.get(), X509_VERSION_3) == 1, "X509_set_version");

    // Distinct serials keep a verifier from confusing two certificates of one run.
    BignumPtr serial(BN_new());
    check(serial != nullptr && BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1,
          "serial number");
    check(BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) != nullptr,
          "serial number");

    // Back-dated by an hour so that a clock a little behind still accepts it.
    check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr, "notBefore");
    check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2L * 86400) != nullptr, "notAfter");

    X509_NAME* subject = X509_get_subject_name(cert.get());
    check(X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(common_name.c_str()),
                                     -1, -1, 0) == 1,
          "subject name");
    check(X509_set_issuer_name(cert.get(),
                               issuer != nullptr ? X509_get_subject_name(issuer) : subject) == 1,
          "issuer name");
    check(X509_set_pubkey(cert.get(), subject_key) == 1, "X509_set_pubkey");

    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer != nullptr ? issuer : cert.get(), cert.get(), nullptr, nullptr,
                   0);
    for (const Extension& extension : extensions) {
        X509_EXTENSION* made =
            X509V3_EXT_conf_nid(nullptr, &context, extension.nid, extension.value.c_str());
        check(made != nullptr, "certificate extension");
        const int added = X509_add_ext(cert.get(), made, -1);
        X509_EXTENSION_free(made);
        check(added == 1, "X509_add_ext");
    }
    check(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "X509_sign");
    return cert;
}

std::string bio_text(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string cert_to_pem(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(bio != nullptr && PEM_write_bio_X509(bio.get(), cert) == 1, "PEM_write_bio_X509");
    return bio_text(bio.get());
}

std::string key_to_pem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(bio != nullptr &&
              PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "PEM_write_bio_PrivateKey");
    return bio_text(bio.get());
}

bool is_ip_literal(const std::string& name) {
    unsigned char address[16];
    return inet_pton(AF_INET, name.c_str(), address) == 1 ||
           inet_pton(AF_INET6, name.c_str(), address) == 1;
}

}  // namespace

struct TestCa::Impl {
    KeyPtr key;
    CertPtr cert;
    std::string cert_pem;
};

TestCa::TestCa(const std::string& common_name) : impl_(std::make_unique<Impl>()) {
    impl_->key = make_key();
    impl_->cert = make_cert(common_name, impl_->key.get(), nullptr, impl_->key.get(),
                            {{NID_basic_constraints, "critical,CA:TRUE"},
                             {NID_key_usage, "critical,keyCertSign,cRLSign"},
                             {NID_subject_key_identifier, "hash"}});
    impl_->cert_pem = cert_to_pem(impl_->cert.get());
}

TestCa::~TestCa() = default;

const std::string& TestCa::cert_pem() const {
    return impl_->cert_pem;
}

TlsIdentity TestCa::issue(const std::vector<std::string>& names) const {
    check(!names.empty(), "a server certificate without names");
    std::string alt_names;
    for (const std::string& name : names) {
        alt_names += alt_names.empty() ? "" : ",";
        alt_names += (is_ip_literal(name) ? "IP:" : "DNS:") + name;
    }
    KeyPtr key = make_key();
    CertPtr cert = make_cert(names.front(), key.get(), impl_->cert.get(), impl_->key.get(),
                             {{NID_basic_constraints, "critical,CA:FALSE"},
                              {NID_key_usage, "critical,digitalSignature"},
                              {NID_ext_key_usage, "serverAuth"},
                              {NID_subject_key_identifier, "hash"},
                              {NID_authority_key_identifier, "keyid:always"},
                              {NID_subject_alt_name, alt_names}});
    return TlsIdentity{cert_to_pem(cert.get()), key_to_pem(key.get())};
}

const TestCa& trusted_test_ca() {
    static const TestCa ca("Tarvel test CA");
    return ca;
}

const std::filesystem::path& trusted_ca_file() {
    struct CaFile {
        TempDir dir;
        std::filesystem::path path = dir / "test-ca.pem";
        CaFile() { write_file(path, trusted_test_ca().cert_pem()); }
    };
    static const CaFile file;
    return file.path;
}

}  // namespace tarvel::testing
