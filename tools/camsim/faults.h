// Faults on demand: what a real camera does wrong, switched on by tests (or the
// command line) and applied by the HTTP server to matching requests.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace camsim {

enum class FaultKind {
    Status,        // answer with `status` (401, 404, 500, 503, 204...) and a short body
    Delay,         // wait `delay` before answering normally
    Stall,         // accept, read the request, never answer (until the device stops)
    Trickle,       // send the normal reply a few bytes at a time, `delay` between pieces
    CloseMidBody,  // send the headers and half of the body, then close
    Malformed,     // answer with bytes that are not an HTTP reply
};

// Which credentials the device accepts, beyond the normal check.
enum class CredentialFault {
    None,
    RejectAll,   // 401 even for the right credentials
    StaleNonce,  // every Digest answer is refused with stale=true and a new nonce
    AcceptAny,   // any user and password pass (a misconfigured device)
};

struct FaultRule {
    FaultKind kind = FaultKind::Status;
    std::string pathPrefix;  // matched against the request path ("" = every path)
    int status = 500;
    std::chrono::milliseconds delay{0};
    int remaining = -1;  // requests it still applies to; -1 = until cleared
};

const char* FaultKindName(FaultKind kind);
std::optional<FaultKind> ParseFaultKind(const std::string& text);

class Faults {
public:
    void Add(FaultRule rule);
    void Clear();
    // The first rule that matches `path`; consumes one use of it.
    std::optional<FaultRule> Take(const std::string& path);

    void SetCredentialFault(CredentialFault fault);
    CredentialFault GetCredentialFault() const;

private:
    mutable std::mutex mutex_;
    std::vector<FaultRule> rules_;
    CredentialFault credentials_ = CredentialFault::None;
};

}  // namespace camsim
