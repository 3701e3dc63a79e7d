// A server TLS context with a self-signed certificate for 127.0.0.1, made
// fresh at start so no key ever lives in the repository.
#pragma once

#include <string>

typedef struct ssl_ctx_st SSL_CTX;

namespace camsim {

class TlsContext {
public:
    TlsContext() = default;
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    bool Create(std::string* error);
    SSL_CTX* Get() const { return context_; }
    // PEM text of the certificate, for clients that want to pin it.
    const std::string& CertificatePem() const { return certificatePem_; }

private:
    SSL_CTX* context_ = nullptr;
    std::string certificatePem_;
};

}  // namespace camsim
