// The device's credential check: Basic, Digest (RFC 2617) or Digest with
// qop=auth (RFC 7616), with nonces it issued itself and a replay check on nc.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "camsim/faults.h"
#include "camsim/http_message.h"
#include "camsim/profile.h"

namespace camsim {

struct AuthCheck {
    bool authorized = false;
    std::string scheme;  // what the request carried: "none", "basic", "digest" or "other"
    bool stale = false;  // a Digest answer to a nonce the device no longer accepts
};

std::string Md5Hex(std::string_view text);

class Authenticator {
public:
    Authenticator(AuthMode mode, std::string user, std::string password, std::string realm);

    AuthCheck Check(const HttpRequest& request, CredentialFault fault);
    // WWW-Authenticate header value for a 401 (a fresh nonce for Digest).
    std::string Challenge(bool stale);
    AuthMode Mode() const { return mode_; }

    // Tests replace the random nonce source to assert whole header lines.
    void SetNonceSource(std::function<std::string()> source);

private:
    AuthCheck CheckBasic(std::string_view credentials, CredentialFault fault) const;
    AuthCheck CheckDigest(const HttpRequest& request, std::string_view credentials, CredentialFault fault);
    std::string NewNonce();

    const AuthMode mode_;
    const std::string user_;
    const std::string password_;
    const std::string realm_;
    std::mutex mutex_;
    std::function<std::string()> nonceSource_;
    // Nonces handed out, oldest first, with the highest nc seen for each;
    // bounded so a client that never answers cannot grow the table.
    std::deque<std::string> nonceOrder_;
    std::map<std::string, std::uint32_t> nonces_;
};

// Splits a Digest parameter list (key=value, key="quoted value") into pairs;
// false on a malformed list.
bool ParseAuthParameters(std::string_view text, std::vector<std::pair<std::string, std::string>>& out);

}  // namespace camsim
