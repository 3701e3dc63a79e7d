#pragma once
// The RTSP side's credential check: Basic, Digest (RFC 2617) and Digest with
// qop=auth, as the HTTP side of the device is configured.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "camsim/media/rtsp_message.h"
#include "camsim/profile.h"

namespace camsim {

std::string Md5Hex(const std::string& text);
std::string Base64Encode(const std::string& text);

// Parameters of a Digest Authorization value: username="x", nc=00000001, ...
std::map<std::string, std::string> ParseDigestParameters(std::string_view text);

class RtspAuthenticator {
public:
    RtspAuthenticator(AuthMode mode, std::string user, std::string password, std::string realm);

    // True when the request carries credentials that pass (always with AuthMode::None).
    bool Check(const RtspRequest& request);
    // The WWW-Authenticate header line(s) of a 401, with a fresh nonce.
    std::string Challenge();

    // Tests make nonces predictable.
    void SetNonceSource(std::function<std::string()> source);
    // In digest-qop mode a client that ignores qop (RFC 2069 style) is let in
    // unless this is set.
    void RequireQop(bool require) { requireQop_ = require; }

private:
    bool CheckDigest(const std::string& value, const std::string& method);
    bool KnownNonce(const std::string& nonce) const;

    AuthMode mode_;
    std::string user_, password_, realm_;
    bool requireQop_ = false;
    mutable std::mutex mutex_;
    std::deque<std::string> nonces_;  // the most recent ones issued, bounded
    std::function<std::string()> nonceSource_;
    uint64_t nonceCounter_ = 0;
};

}  // namespace camsim
