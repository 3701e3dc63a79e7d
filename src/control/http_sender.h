#pragma once

// The driver's synchronous HTTP client for a device's CGI interface. It picks
// HTTPS or HTTP (trying the other once when an attempt fails softly, and
// remembering what worked), learns the authentication scheme from the first
// 401 and keeps it, and leaves status codes and reply texts to the callers.
// It logs nothing: callers word the messages.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/device_info.h"
#include "base/threads.h"

namespace norvane::platform {
class HttpSession;
class HttpConnection;
class HttpRequest;
}  // namespace norvane::platform

namespace Web {

struct HTTP_REQUEST {
    // Open the request with the query left unescaped.
    static constexpr uint32_t kFlagEscapeDisableQuery = 0x1;
    // On HTTPS, accept the self-signed or mismatched certificates that devices
    // carry.
    static constexpr uint32_t kFlagIgnoreCertificateErrors = 0x2;
    static constexpr uint32_t kFlagDisableRedirects = 0x4;
    // Return once the request went out; the response is not read.
    static constexpr uint32_t kFlagNoResponse = 0x8;

    // authMode values: the scheme offered before one has been learned.
    static constexpr uint32_t kAuthBasic = 0;
    static constexpr uint32_t kAuthNtlm = 1;
    static constexpr uint32_t kAuthPassport = 2;
    static constexpr uint32_t kAuthDigest = 3;
    static constexpr uint32_t kAuthNegotiateBit = 4;
    static constexpr uint32_t kAuthNoCredentials = 5;

    HTTP_REQUEST(std::string verb, std::string object);

    std::string verb;
    std::string object;
    // Replaced by the sender's protocol choice on every send.
    uint32_t secure = 0;
    uint32_t authMode = kAuthBasic;
    std::vector<uint8_t> body;
    // Makes SendRequest return after sending when larger than the body.
    uint32_t totalLength = 0;
    // "Name: value" lines; a later line replaces an earlier one of the same name.
    std::vector<std::string> headers;
    uint32_t flags = kFlagEscapeDisableQuery | kFlagIgnoreCertificateErrors | kFlagDisableRedirects;
};

class CBaseHttpSender {
public:
    explicit CBaseHttpSender(const norvane::DEVICE_INFO& device);
    virtual ~CBaseHttpSender();
    CBaseHttpSender(const CBaseHttpSender&) = delete;
    CBaseHttpSender& operator=(const CBaseHttpSender&) = delete;

    // True when a response arrived (whatever its status), or, for requests
    // that do not wait for one, when the request went out.
    virtual bool SendRequest(const HTTP_REQUEST& request) = 0;
    // Ends the current request. May be called from any thread, also while the
    // owning thread is inside SendRequest or a read, which then returns early.
    virtual void CloseRequest() = 0;
    // Waits for body bytes; how many can be read now (0 at the end of the body,
    // without a request, or on failure: BodyFailed tells which).
    virtual uint32_t GetAvailableSize() = 0;
    // The whole body, up to Content-Length, or 1 MiB when none was declared.
    // Empty when the body could not be read whole.
    virtual uint32_t ReadResponse(std::vector<uint8_t>& out) = 0;
    // One read of at most `maxBytes`, appended to `out`.
    virtual uint32_t ReadChunk(std::vector<uint8_t>& out, uint32_t maxBytes, bool clearFirst) = 0;

    // Of the last response: 0 before one was read.
    uint32_t StatusCode() const { return statusCode_; }
    // 0 when absent, for a 204, or when it could not be read.
    uint32_t ContentLength() const { return contentLength_; }
    // Last error code of the platform HTTP layer (platform/http_errors.h).
    uint32_t LastError() const { return lastError_; }
    // True when a read of the last response's body failed: the device closed
    // the connection before the end, the transfer broke off, fell silent or
    // was cancelled. What was read is not the whole body and must not be used.
    bool BodyFailed() const { return bodyFailed_; }

protected:
    std::shared_ptr<norvane::platform::HttpRequest> CurrentRequest() const;
    void SetCurrentRequest(std::shared_ptr<norvane::platform::HttpRequest> request);
    // Detaches the current request and ends it; any thread.
    void CloseCurrentRequest();

    const norvane::DEVICE_INFO device_;
    std::unique_ptr<norvane::platform::HttpSession> session_;
    std::shared_ptr<norvane::platform::HttpConnection> connection_;
    uint32_t statusCode_ = 0;
    uint32_t contentLength_ = 0;
    uint32_t lastError_ = 0;
    bool bodyFailed_ = false;

private:
    // Guards only the request pointer, which CloseRequest takes away from
    // another thread.
    mutable std::mutex requestMutex_;
    std::shared_ptr<norvane::platform::HttpRequest> request_;
};

class CHttpSender : public CBaseHttpSender {
public:
    explicit CHttpSender(const norvane::DEVICE_INFO& device);
    ~CHttpSender() override;

    bool SendRequest(const HTTP_REQUEST& request) override;
    void CloseRequest() override;
    uint32_t GetAvailableSize() override;
    uint32_t ReadResponse(std::vector<uint8_t>& out) override;
    uint32_t ReadChunk(std::vector<uint8_t>& out, uint32_t maxBytes, bool clearFirst) override;

    // The learned scheme (platform/http_errors.h http_auth values), 0 while none.
    uint32_t AuthScheme() const { return authScheme_; }
    // The protocol the next request starts with.
    bool UseHttps() const { return useHttps_; }

    // An owner's stop event (not owned; none to clear it). While it is set,
    // requests are cancelled as by CloseRequest: a CloseRequest issued by a
    // stopping owner between two requests would otherwise be forgotten by
    // the next one, which then runs for its whole time-out.
    void SetStopEvent(norvane::CEvent* stopEvent) { stopEvent_ = stopEvent; }

private:
    bool Cancelled() { return cancelled_.load() || (stopEvent_ != nullptr && stopEvent_->Wait(0)); }
    bool Send(const HTTP_REQUEST& request, bool clearCancelled);
    // 1 success, 0 soft failure (worth trying the other protocol), -1 hard.
    int SendOnce(const HTTP_REQUEST& request);
    uint32_t SchemeFor(uint32_t authMode) const;

    uint32_t authScheme_ = 0;
    bool useHttps_ = false;
    std::atomic<bool> cancelled_{false};
    norvane::CEvent* stopEvent_ = nullptr;
};

// GET of `path`; the caller inspects the status and reads the body itself.
bool HttpGet(CBaseHttpSender& sender, const std::string& path);
// GET of `path`; true with the body in `text` only for a non-empty 200 reply
// that arrived whole.
bool HttpGetText(CBaseHttpSender& sender, const std::string& path, std::string& text);

}  // namespace Web
