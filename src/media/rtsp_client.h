#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "base/threads.h"
#include "media/rtcp_handler.h"
#include "media/rtsp_connection.h"
#include "media/rtsp_request.h"
#include "media/rtsp_response_parser.h"
#include "media/rtsp_stream_parser.h"
#include "media/rtsp_transcript.h"

namespace norvane {

class IDriver;

// Host, credentials and the connect and receive time-outs of a session with
// the device `driver` stands for; the defaults when there is no driver.
RtspClientSettings DeviceSessionSettings(IDriver* driver);

// What the owner of an RTSP session (a channel or a replay task) hears; every
// call comes on the client thread.
class IRTSPClientUser : public IRTCPHandlerUser {
public:
    // Once, after DESCRIBE; false skips SETUP and PLAY.
    virtual bool SdpInfoReceived(const SdpDescription& description) = 0;
    virtual void OnInterleavedPacket(const CRTPPacket& packet) = 0;
    virtual void OnSessionEnded() = 0;
};

// One RTSP 1.0 session for one media section: DESCRIBE, SETUP, PLAY, OPTIONS
// keep-alives and TEARDOWN on its own thread.
class CBaseRTSPClient : public CBaseThread, public IRTSPStreamParserUser {
public:
    // The largest reply header block and body the client accepts; a peer that
    // sends more (or never ends its headers) fails the request.
    static constexpr std::size_t kMaxReplyHeaderBytes = 16 * 1024;
    static constexpr std::size_t kMaxReplyBodyBytes = 64 * 1024;

    CBaseRTSPClient(IDriver* driver, std::string logInstanceName);
    ~CBaseRTSPClient() override;

    bool Open(const RtspClientSettings& settings, IRTSPClientUser* user, std::uint32_t transport);
    void Close();
    bool IsConnected() const { return connection_.IsOpen(); }

    bool ExecuteRequest(std::uint32_t method);

protected:
    void Run() override;
    virtual std::string BuildRequest(std::uint32_t method);
    virtual bool ReceiveInterleaved();

    void OnStreamPacket(const CRTPPacket& packet) override;
    void OnStreamBye() override;

    // What the thread sees of the session; for subclasses and tests.
    const CRTSPResponseParser& Response() const { return response_; }
    const RtspClientSettings& Settings() const { return settings_; }

private:
    bool Exchange(std::uint32_t method);
    // The whole reply, or empty when it did not arrive complete.
    std::string ReadReply(bool wakeOnStop);
    void KeepAlive();
    std::string AuthorizationLine(const char* methodName, const std::string& uri) const;
    // Calls the owner unless Close has let go of it; false when it did.
    bool WithUser(const std::function<void(IRTSPClientUser&)>& call);
    // Waits (bounded) for a call in progress; no later call reaches the owner.
    void ReleaseUser(std::uint32_t milliseconds);

    std::string logInstanceName_;
    // Declared early: destroyed after the state a lingering thread still uses.
    CRtspTranscript transcript_;
    RtspClientSettings settings_;
    CRtspConnection connection_;
    // A thread that overstayed Close's limit runs on, but never reaches the
    // owner again once Close has returned.
    std::mutex userMutex_;
    std::condition_variable userIdle_;
    IRTSPClientUser* user_ = nullptr;  // guarded by userMutex_
    // The owner while the interleaved loop is inside one WithUser call;
    // touched by the client thread only.
    IRTSPClientUser* streamUser_ = nullptr;
    int userCalls_ = 0;  // calls under way; guarded by userMutex_
    std::atomic<bool> userReleased_{true};
    std::uint32_t transport_ = kRtpOverUdp;
    CRTSPResponseParser response_;
    std::uint64_t lastKeepAlive_ = 0;  // steady clock, 100-ns units; 0 = never
    bool lastResult_ = false;
    CEvent playEvent_{false};
};

}  // namespace norvane
