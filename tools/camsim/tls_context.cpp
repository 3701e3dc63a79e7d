#include "camsim/tls_context.h"

#include <memory>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace camsim {
namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

bool AddExtension(X509* cert, int id, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate is passed as both issuer and subject, since it signs itself.
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, id, value);
    if (!extension)
        return false;
    const bool added = X509_add_ext(cert, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

}  // namespace

TlsContext::~TlsContext() {
    if (context_)
        SSL_CTX_free(context_);
}

bool TlsContext::Create(std::string* error) {
    auto fail = [error](const char* what) {
        if (error)
            *error = std::string("TLS set-up failed: ") + what;
        return false;
    };
    std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_EC_gen("P-256"));
    if (!key)
        return fail("key generation");
    std::unique_ptr<X509, CertFree> cert(X509_new());
    if (!cert)
        return fail("certificate");
    // Version value 2 means an X.509 v3 certificate, which is the version that carries extensions
    // such as subject-alt-name.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // Valid from one hour before now until seven days after.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(cert.get(), name);
    if (!AddExtension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"))
        return fail("extension");
    if (!X509_sign(cert.get(), key.get(), EVP_sha256()))
        return fail("signing");

    context_ = SSL_CTX_new(TLS_server_method());
    if (!context_)
        return fail("context");
    SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
    // The context takes its own references to the certificate and key, so the smart pointers may
    // still free theirs on return.
    if (SSL_CTX_use_certificate(context_, cert.get()) != 1 || SSL_CTX_use_PrivateKey(context_, key.get()) != 1) {
        return fail("installing the certificate");
    }
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    // PEM export is best effort: if it fails, Create still succeeds and CertificatePem stays
    // empty. The memory BIO's data has no terminating NUL, hence the explicit size.
    if (bio && PEM_write_bio_X509(bio.get(), cert.get())) {
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio.get(), &data);
        certificatePem_.assign(data, static_cast<std::size_t>(size));
    }
    return true;
}

}  // namespace camsim
