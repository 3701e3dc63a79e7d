/*
 * Sends HTTP requests to a device through the platform HTTP client and reads the replies.
 * CBaseHttpSender owns a session whose timeouts come from the device's time-out, a connection
 * opened on first use, and the current request. That request is kept behind a mutex so
 * CloseRequest from another thread can close it during a send or read. SendRequest clears the
 * cancellation flag and calls Send, which may repeat the exchange once over the other of HTTP and
 * HTTPS; SendOnce may learn the server's authentication scheme from a 401 and repeat once. After a
 * successful send, the caller reads the status and body with GetAvailableSize and ReadChunk, or
 * with ReadResponse, and any read error sets bodyFailed_.
 */
#include "control/http_sender.h"

#include <algorithm>
#include <limits>
#include <span>
#include <utility>

#include "platform/http_client.h"
#include "platform/http_errors.h"

namespace Web {
namespace {

namespace http_error = norvane::platform::http_error;
namespace http_auth = norvane::platform::http_auth;
namespace http_security = norvane::platform::http_security;
using norvane::platform::HttpConnection;
using norvane::platform::HttpRequest;
using norvane::platform::HttpSession;

constexpr char kAgent[] = "Norvane::HttpSender";
constexpr uint32_t kMaxConnectionsPerServer = 16;
// Read budget when the response declared no length.
constexpr uint32_t kDefaultReadBudget = 0x100000;
// A declared length is believed only up to this; no device reply comes near it.
constexpr uint32_t kMaxReadBudget = 16 * 1024 * 1024;
// Size of ReadResponse's stack buffer and the most any one of its reads asks for.
constexpr uint32_t kReadStep = 8192;
// One ReadChunk never allocates more scratch than this, whatever it is asked.
constexpr uint32_t kMaxChunk = 64 * 1024;
// The whole exchange may take this many device time-outs: a peer that
// trickles one byte just inside every time-out cannot hold a request forever.
constexpr uint32_t kOverallTimeoutFactor = 10;

// Every phase gets the device time-out, and the whole exchange gets ten times that, computed in 64
// bits and capped at INT32_MAX. So 5000 ms gives 50000 ms overall, while 300000000 ms would give
// 3000000000 and is cut to 2147483647.
norvane::platform::HttpTimeouts TimeoutsFor(uint32_t timeoutMs) {
    norvane::platform::HttpTimeouts timeouts;
    timeouts.resolveMs = timeoutMs;
    timeouts.connectMs = timeoutMs;
    timeouts.sendMs = timeoutMs;
    timeouts.responseMs = timeoutMs;
    timeouts.receiveMs = timeoutMs;
    const uint64_t overall = static_cast<uint64_t>(timeoutMs) * kOverallTimeoutFactor;
    timeouts.overallMs = static_cast<uint32_t>(std::min<uint64_t>(overall, std::numeric_limits<int32_t>::max()));
    return timeouts;
}

}  // namespace

HTTP_REQUEST::HTTP_REQUEST(std::string verbText, std::string objectText)
    : verb(std::move(verbText)), object(std::move(objectText)) {}

// ---------------------------------------------------------------------------

CBaseHttpSender::CBaseHttpSender(const norvane::DEVICE_INFO& device) : device_(device) {
    session_ = std::make_unique<HttpSession>(kAgent);
    session_->SetTimeouts(TimeoutsFor(device_.timeout));
    session_->SetMaxConnectionsPerServer(kMaxConnectionsPerServer);
}

// Released in reverse order of creation: first the request opened on the connection, then the
// connection made from the session, and the session last.
CBaseHttpSender::~CBaseHttpSender() {
    CloseCurrentRequest();
    connection_.reset();
    session_.reset();
}

// A copy of the shared pointer is returned, so a reader keeps the request alive even if
// CloseCurrentRequest takes it away meanwhile.
std::shared_ptr<HttpRequest> CBaseHttpSender::CurrentRequest() const {
    std::lock_guard<std::mutex> guard(requestMutex_);
    return request_;
}

void CBaseHttpSender::SetCurrentRequest(std::shared_ptr<HttpRequest> request) {
    std::lock_guard<std::mutex> guard(requestMutex_);
    request_ = std::move(request);
}

// The request is taken out under the lock and closed outside it, so Close never runs with the
// mutex held, and of two racing callers only one finds a request to close.
void CBaseHttpSender::CloseCurrentRequest() {
    std::shared_ptr<HttpRequest> request;
    {
        std::lock_guard<std::mutex> guard(requestMutex_);
        request.swap(request_);
    }
    if (request)
        request->Close();
}

// ---------------------------------------------------------------------------

CHttpSender::CHttpSender(const norvane::DEVICE_INFO& device) : CBaseHttpSender(device), useHttps_(device.port == 443) {}

CHttpSender::~CHttpSender() = default;

// A scheme learned from a 401 wins over the request's mode. Otherwise the negotiate bit selects
// Negotiate, and the low two bits pick Basic for 0, NTLM for 1, Passport for 2 and Digest for 3.
uint32_t CHttpSender::SchemeFor(uint32_t authMode) const {
    if (authScheme_ != 0)
        return authScheme_;
    if ((authMode & HTTP_REQUEST::kAuthNegotiateBit) != 0)
        return http_auth::kNegotiate;
    switch (authMode & 0x3) {
        case 1:
            return http_auth::kNtlm;
        case 2:
            return http_auth::kPassport;
        case 3:
            return http_auth::kDigest;
        default:
            return http_auth::kBasic;
    }
}

// Returns 1 when the request went out and 0 for a send or receive error that Send may retry over
// the other scheme. It returns -1 for no connection, an empty verb or object, a failed setup call,
// a cancellation, a send time-out, an invalid server response or a 401 that leaves no other scheme
// to offer. Status, length, error and body flag are reset first so nothing survives from the
// previous exchange.
int CHttpSender::SendOnce(const HTTP_REQUEST& request) {
    CloseCurrentRequest();
    statusCode_ = 0;
    contentLength_ = 0;
    lastError_ = 0;
    bodyFailed_ = false;

    uint32_t error = 0;
    // The connection is made once and reused by every later request.
    if (!connection_) {
        connection_ = HttpConnection::Connect(*session_, device_.address, device_.port, error);
        if (!connection_) {
            lastError_ = error;
            return -1;
        }
    }
    if (request.verb.empty() || request.object.empty())
        return -1;

    uint32_t openFlags = 0;
    if ((request.flags & HTTP_REQUEST::kFlagEscapeDisableQuery) != 0)
        openFlags |= HttpRequest::kEscapeDisableQuery;
    if (request.secure != 0)
        openFlags |= HttpRequest::kSecure;
    std::shared_ptr<HttpRequest> attempt =
        HttpRequest::Open(connection_, request.verb, request.object, openFlags, error);
    if (!attempt) {
        lastError_ = error;
        return -1;
    }

    const uint32_t offered = SchemeFor(request.authMode);
    bool ready = true;
    // Credentials go out only when a user name is configured and the request does not opt out.
    if (!device_.userName.empty() && request.authMode != HTTP_REQUEST::kAuthNoCredentials)
        ready = attempt->SetCredentials(offered, device_.userName, device_.password);
    if (ready && request.secure != 0 && (request.flags & HTTP_REQUEST::kFlagIgnoreCertificateErrors) != 0)
        ready = attempt->SetSecurityFlags(http_security::kIgnoreUnknownCa | http_security::kIgnoreWrongUsage |
                                          http_security::kIgnoreCommonNameInvalid | http_security::kIgnoreDateInvalid);
    if (ready && (request.flags & HTTP_REQUEST::kFlagDisableRedirects) != 0)
        ready = attempt->DisableRedirects();
    for (size_t i = 0; ready && i < request.headers.size(); ++i)
        ready = attempt->AddHeader(request.headers[i]);
    if (!ready) {
        lastError_ = attempt->LastError();
        return -1;
    }

    // Published so that CloseRequest on another thread can reach this attempt.
    SetCurrentRequest(attempt);
    // A CloseRequest that came in while the attempt was being prepared found
    // nothing to close; honour it here.
    if (Cancelled()) {
        CloseCurrentRequest();
        lastError_ = http_error::kOperationCancelled;
        return -1;
    }

    if (!attempt->Send(std::span<const uint8_t>(request.body), request.totalLength)) {
        lastError_ = attempt->LastError();
        CloseCurrentRequest();
        // A send time-out ends with -1, so Send does not try the other scheme; any other send
        // error gives 0, which it does retry.
        return lastError_ == http_error::kTimeout ? -1 : 0;
    }
    // A body shorter than the declared total, or a request flagged for no response, counts as sent
    // without reading a status, which stays 0.
    if (request.body.size() < request.totalLength || (request.flags & HTTP_REQUEST::kFlagNoResponse) != 0)
        return 1;

    if (!attempt->ReceiveResponse()) {
        lastError_ = attempt->LastError();
        CloseCurrentRequest();
        return lastError_ == http_error::kInvalidServerResponse ? -1 : 0;
    }
    // An unreadable status leaves statusCode_ at 0 while the call still returns 1. A missing
    // length leaves contentLength_ at 0, which ReadResponse treats as no declared length, and a
    // 204 is not asked for one.
    if (!attempt->QueryStatusCode(statusCode_)) {
        lastError_ = attempt->LastError();
    } else if (statusCode_ != 204 && !attempt->QueryContentLength(contentLength_)) {
        lastError_ = attempt->LastError();
        contentLength_ = 0;
    }

    // Only a 401 with no learned scheme comes here; the repeat below runs with authScheme_ set, so
    // it cannot come back and the recursion is one level deep. Example: offering Basic and
    // learning Digest repeats once with Digest, while learning Basic again gives -1.
    if (statusCode_ == 401 && authScheme_ == 0) {
        uint32_t supported = 0;
        uint32_t first = 0;
        const bool known = attempt->QueryAuthSchemes(supported, first);
        if (known)
            authScheme_ = first;
        else
            lastError_ = attempt->LastError();
        CloseCurrentRequest();
        // Offering the server's own first scheme again would be refused again.
        if (!known || authScheme_ == 0 || authScheme_ == offered)
            return -1;
        return Send(request, false) ? 1 : 0;
    }
    return 1;
}

// The request is copied so the scheme can be set per attempt. Example: a device on port 80 starts
// over HTTP. A 0 from that attempt, unless cancelled, retries once over HTTPS, and if that works
// useHttps_ makes later requests start over HTTPS.
bool CHttpSender::Send(const HTTP_REQUEST& request, bool clearCancelled) {
    HTTP_REQUEST attempt = request;
    attempt.secure = useHttps_ ? 1 : 0;
    // The repeat after learning a scheme keeps a cancellation that arrived
    // meanwhile.
    if (clearCancelled)
        cancelled_.store(false);
    int result = SendOnce(attempt);
    if (result == 0 && !Cancelled()) {
        attempt.secure = attempt.secure != 0 ? 0 : 1;
        result = SendOnce(attempt);
    }
    if (result != 1)
        return false;
    useHttps_ = attempt.secure != 0;
    return true;
}

bool CHttpSender::SendRequest(const HTTP_REQUEST& request) {
    return Send(request, true);
}

void CHttpSender::CloseRequest() {
    // The flag is raised before the request is closed, so a SendOnce that publishes its attempt
    // just after this still sees the cancellation and closes it.
    cancelled_.store(true);
    CloseCurrentRequest();
}

// 0 means both that no more data is waiting and that the query failed; bodyFailed_ tells the two
// apart.
uint32_t CHttpSender::GetAvailableSize() {
    const std::shared_ptr<HttpRequest> request = CurrentRequest();
    if (!request)
        return 0;
    uint32_t bytes = 0;
    if (!request->QueryDataAvailable(bytes)) {
        lastError_ = request->LastError();
        bodyFailed_ = true;
        return 0;
    }
    return bytes;
}

// The budget is the declared length up to 16 MiB, or 1 MiB when none was declared. Reading stops
// when the budget is spent or a read returns no bytes, and the first read always happens. Example:
// a declared 20000 bytes are read as 8192, 8192 and 3616. The request is fetched again each round,
// so a concurrent CloseRequest ends the loop.
uint32_t CHttpSender::ReadResponse(std::vector<uint8_t>& out) {
    out.clear();
    const uint32_t declared = contentLength_;
    uint32_t budget = declared != 0 ? std::min(declared, kMaxReadBudget) : kDefaultReadBudget;
    uint8_t buffer[kReadStep];
    bool first = true;
    uint32_t lastRead = 0;
    while (budget != 0 && (first || lastRead != 0)) {
        const std::shared_ptr<HttpRequest> request = CurrentRequest();
        if (!request)
            break;
        first = false;
        const uint32_t want = std::min(kReadStep, budget);
        if (!request->ReadData(buffer, want, lastRead)) {
            // Part of a reply is no reply: a device that closes the connection
            // or falls silent in the middle of a parameter list would
            // otherwise have settings built from half of it.
            lastError_ = request->LastError();
            bodyFailed_ = true;
            out.clear();
            break;
        }
        out.insert(out.end(), buffer, buffer + lastRead);
        budget -= lastRead;
    }
    return static_cast<uint32_t>(out.size());
}

// Appends to out unless clearFirst is set, so a caller can build one body over many calls; scratch
// is at most 64 KiB whatever maxBytes asks for.
uint32_t CHttpSender::ReadChunk(std::vector<uint8_t>& out, uint32_t maxBytes, bool clearFirst) {
    if (clearFirst)
        out.clear();
    const std::shared_ptr<HttpRequest> request = CurrentRequest();
    if (!request || maxBytes == 0)
        return 0;
    std::vector<uint8_t> scratch(std::min(maxBytes, kMaxChunk), 0);
    uint32_t received = 0;
    if (!request->ReadData(scratch.data(), static_cast<uint32_t>(scratch.size()), received)) {
        lastError_ = request->LastError();
        bodyFailed_ = true;
        return 0;
    }
    out.insert(out.end(), scratch.begin(), scratch.begin() + received);
    return received;
}

// ---------------------------------------------------------------------------

bool HttpGet(CBaseHttpSender& sender, const std::string& path) {
    return sender.SendRequest(HTTP_REQUEST("GET", path));
}

// Text is filled only from a complete, non-empty 200 reply; otherwise it stays empty and the
// result is false.
bool HttpGetText(CBaseHttpSender& sender, const std::string& path, std::string& text) {
    text.clear();
    if (!HttpGet(sender, path))
        return false;
    std::vector<uint8_t> body;
    sender.ReadResponse(body);
    if (sender.BodyFailed() || body.empty() || sender.StatusCode() != 200)
        return false;
    text.assign(body.begin(), body.end());
    return true;
}

}  // namespace Web
