#include "media/rtsp_client.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

#include "base/device_info.h"
#include "base/idriver.h"
#include "media/rtsp_text.h"

namespace norvane {

namespace {

constexpr std::size_t kFirstReadBytes = 256;
constexpr std::size_t kReadChunkBytes = 512;
// Whatever the socket holds, up to this much, is taken in one read: a
// frame's packets that arrived together cost one wake-up.
constexpr std::size_t kInterleavedReadBytes = 64 * 1024;
constexpr std::uint32_t kPlayLoopWaitMs = 2000;
constexpr std::uint32_t kClosingReceiveTimeoutMs = 100;

std::uint64_t NowTicks() {
    // 100-ns units of a steady clock: the keep-alive schedule must not follow
    // wall-clock steps.
    return std::uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count() /
        100);
}

}  // namespace

CBaseRTSPClient::CBaseRTSPClient(IDriver* driver, std::string logInstanceName)
    : CBaseThread(driver), logInstanceName_(std::move(logInstanceName)), transcript_(driver, logInstanceName_) {}

CBaseRTSPClient::~CBaseRTSPClient() {
    Close();
}

bool CBaseRTSPClient::Open(const RtspClientSettings& settings, IRTSPClientUser* user, std::uint32_t transport) {
    Close();
    // A thread that Close gave up on still uses this session's state.
    if (user == nullptr || IsRunning())
        return false;
    response_.Reset();
    settings_ = settings;
    {
        std::lock_guard<std::mutex> guard(userMutex_);
        user_ = user;
        userReleased_.store(false);
    }
    transport_ = transport;
    lastResult_ = false;
    CRtspConnection::Options options;
    options.connectTimeoutMs = settings.connectTimeoutMs;
    options.receiveTimeoutMs = settings.receiveTimeoutMs;
    options.receiveBufferSize = settings.receiveBufferSize;
    options.sendTimeoutMs = settings.sendTimeoutMs;
    transcript_.Begin(settings, transport);
    const bool connected = connection_.Connect(settings.host, settings.port, options);
    transcript_.Connected(connected, options.connectTimeoutMs);
    if (!connected) {
        Close();
        return false;
    }
    const std::string name = "RTSP Client Thread (" + logInstanceName_ + ")";
    if (!StartThread(name.c_str())) {
        Close();
        return false;
    }
    return true;
}

void CBaseRTSPClient::Close() {
    if (connection_.IsOpen())
        connection_.SetReceiveTimeout(kClosingReceiveTimeoutMs);
    const std::uint32_t limit = std::max(settings_.sendTimeoutMs, settings_.receiveTimeoutMs) * 2 + 1000;
    StopThread(limit);
    ReleaseUser(limit);
    if (IsRunning()) {
        // A thread given up on may still be inside a read or send: ending
        // the traffic stops it, while its descriptor stays ours until the
        // next Connect or our destruction, so the number cannot be reused
        // under it.
        connection_.Shutdown();
    } else {
        connection_.Close();
    }
    lastKeepAlive_ = 0;
}

bool CBaseRTSPClient::WithUser(const std::function<void(IRTSPClientUser&)>& call) {
    IRTSPClientUser* user = nullptr;
    {
        std::lock_guard<std::mutex> guard(userMutex_);
        if (user_ == nullptr || userReleased_.load())
            return false;
        user = user_;
        ++userCalls_;
    }
    struct Done {
        CBaseRTSPClient& client;
        ~Done() {
            {
                std::lock_guard<std::mutex> guard(client.userMutex_);
                --client.userCalls_;
            }
            client.userIdle_.notify_all();
        }
    } done{*this};
    call(*user);
    return true;
}

void CBaseRTSPClient::ReleaseUser(std::uint32_t milliseconds) {
    // Raised first, so that no new call starts while we wait for one that
    // is under way.
    userReleased_.store(true);
    std::unique_lock<std::mutex> guard(userMutex_);
    // An owner closing from inside a callback cannot wait for itself.
    if (ThreadId() != platform::CurrentThreadId())
        userIdle_.wait_for(guard, std::chrono::milliseconds(milliseconds), [this] { return userCalls_ == 0; });
    user_ = nullptr;
}

void CBaseRTSPClient::Run() {
    playEvent_.Reset();
    if (!ExecuteRequest(kRtspDescribe)) {
        transcript_.Failed("DESCRIBE failed");
        WithUser([](IRTSPClientUser& user) { user.OnSessionEnded(); });
        return;
    }
    bool accepted = false;
    WithUser([&](IRTSPClientUser& user) { accepted = user.SdpInfoReceived(response_.description); });
    const bool setUp = accepted && ExecuteRequest(kRtspSetup);
    if (!setUp)
        transcript_.Failed(accepted ? "SETUP failed" : "the SDP was refused");
    if (setUp) {
        playEvent_.Set();
        CEvent* events[2] = {&StopEvent(), &playEvent_};
        for (;;) {
            const std::uint32_t signalled = CEvent::WaitForEvents(events, 2, kPlayLoopWaitMs);
            if (signalled == 0)
                break;
            if (signalled == 1) {
                if (!ExecuteRequest(kRtspPlay) && !IsStopping())
                    transcript_.Failed("PLAY failed");
            } else {
                KeepAlive();
            }
        }
    }
    ExecuteRequest(kRtspTeardown);
    WithUser([](IRTSPClientUser& user) { user.OnSessionEnded(); });
}

void CBaseRTSPClient::KeepAlive() {
    const std::uint64_t timeoutSeconds =
        response_.sessionTimeout != 0 ? response_.sessionTimeout : settings_.defaultSessionTimeoutS;
    const std::uint64_t halfTimeoutTicks = timeoutSeconds * 1000 * 10000 / 2;
    const std::uint64_t now = NowTicks();
    if (lastKeepAlive_ != 0 && now - lastKeepAlive_ <= halfTimeoutTicks)
        return;
    ExecuteRequest(kRtspOptions);
    lastKeepAlive_ = now;
}

bool CBaseRTSPClient::ExecuteRequest(std::uint32_t method) {
    if (IsStopping() && method != kRtspTeardown)
        return false;
    lastResult_ = Exchange(method);
    if (!lastResult_)
        return false;
    if (response_.statusCode == 401 && response_.authScheme != settings_.authScheme) {
        // Once Digest is in use, a challenge that asks for Basic is a
        // downgrade that would put the password on the wire in clear.
        if (settings_.authScheme == kAuthDigest && response_.authScheme == kAuthBasic)
            return false;
        settings_.authScheme = response_.authScheme;
        lastResult_ = Exchange(method);
    }
    return lastResult_ && response_.statusCode / 100 == 2;
}

bool CBaseRTSPClient::Exchange(std::uint32_t method) {
    if (!connection_.IsOpen())
        return false;
    const std::string request = BuildRequest(method);
    transcript_.Sent(request);
    if (request.empty() || !connection_.Send(request))
        return false;
    if (method == kRtspPlay && transport_ == kRtpInterleaved)
        return ReceiveInterleaved();
    const std::string reply = ReadReply(method != kRtspTeardown);
    transcript_.Received(reply);
    if (reply.empty())
        return false;
    return response_.Parse(method, reply);
}

std::string CBaseRTSPClient::ReadReply(bool wakeOnStop) {
    const platform::Event* wake = wakeOnStop ? StopEvent().Handle() : nullptr;
    // One deadline for the whole reply: a peer that trickles bytes must not
    // hold the thread longer than one silent peer would.
    const std::uint32_t timeout = connection_.ReceiveTimeout();
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(timeout == 0 ? std::uint32_t(UINT32_MAX) : timeout);
    std::string reply;
    std::size_t expected = kReadChunkBytes;
    std::size_t headerEnd = std::string::npos;
    std::uint8_t chunk[kReadChunkBytes];
    std::size_t want = kFirstReadBytes;
    while (reply.size() < expected) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return {};
        std::size_t received = 0;
        if (connection_.Read(chunk, want, std::uint32_t(left.count()), wake, received) !=
            CRtspConnection::ReadResult::Data) {
            return {};  // closed, stalled or stopped before the reply was complete
        }
        reply.append(reinterpret_cast<const char*>(chunk), received);
        if (headerEnd == std::string::npos) {
            headerEnd = reply.find("\r\n\r\n");
            if (headerEnd == std::string::npos) {
                if (reply.size() >= kMaxReplyHeaderBytes)
                    return {};
                // Header blocks longer than the first chunk keep being read
                // rather than being cut, which would leave their tail to be
                // taken for the next reply.
                expected = reply.size() + kReadChunkBytes;
            } else {
                const auto length = ReplyContentLength(std::string_view(reply).substr(0, headerEnd));
                if (!length || *length > kMaxReplyBodyBytes)
                    return {};
                expected = headerEnd + 4 + *length;
            }
        }
        want = std::min(kReadChunkBytes, expected - std::min(expected, reply.size()));
    }
    return reply;
}

bool CBaseRTSPClient::ReceiveInterleaved() {
    CRTSPStreamParser parser(this, response_.interleavedChannel);
    const platform::Event* wake = StopEvent().Handle();
    bool filled = false;
    for (;;) {
        if (IsStopping())
            return false;
        std::uint8_t* space = parser.Space(kInterleavedReadBytes);
        std::size_t received = 0;
        auto result = CRtspConnection::ReadResult::TimedOut;
        // A read that filled its room probably left more behind: take it
        // without waiting for readiness first.
        if (filled)
            result = connection_.ReadNow(space, kInterleavedReadBytes, received);
        if (result == CRtspConnection::ReadResult::TimedOut)
            result = connection_.Read(space, kInterleavedReadBytes, UINT32_MAX, wake, received);
        if (result == CRtspConnection::ReadResult::Woken)
            return false;
        if (result != CRtspConnection::ReadResult::Data)
            return true;
        filled = received == kInterleavedReadBytes;
        // One owner call for every packet of the read, rather than one each.
        const bool delivered = WithUser([&](IRTSPClientUser& user) {
            streamUser_ = &user;
            parser.Commit(received);
            streamUser_ = nullptr;
        });
        if (!delivered)
            return false;  // Close has let go of the owner
    }
}

void CBaseRTSPClient::OnStreamPacket(const CRTPPacket& packet) {
    if (streamUser_ != nullptr) {
        streamUser_->OnInterleavedPacket(packet);
        return;
    }
    WithUser([&](IRTSPClientUser& user) { user.OnInterleavedPacket(packet); });
}

void CBaseRTSPClient::OnStreamBye() {
    StopEvent().Set();
    WithUser([](IRTSPClientUser& user) { user.OnRemoteBye(); });
}

std::string CBaseRTSPClient::AuthorizationLine(const char* methodName, const std::string& uri) const {
    switch (settings_.authScheme) {
        case kAuthBasic:
            return rtsp_request::BasicAuthorizationLine(settings_.user, settings_.password);
        case kAuthDigest:
            if (response_.authScheme != kAuthDigest)
                return {};
            return rtsp_request::DigestAuthorizationLine(methodName, uri, settings_.user, settings_.password,
                                                         response_.realm, response_.nonce);
        default:
            return {};
    }
}

std::string CBaseRTSPClient::BuildRequest(std::uint32_t method) {
    const char* methodName = rtsp_request::MethodName(method);
    if (*methodName == '\0')
        return {};
    const std::string baseUrl =
        rtsp_request::BaseUrl(response_.contentBase, settings_.host, settings_.port, settings_.path);
    ++response_.cseq;
    const std::string cseqLine = "CSeq: " + std::to_string(response_.cseq) + "\r\n";
    const std::string authorization = AuthorizationLine(methodName, baseUrl);
    const std::string sessionLine = response_.session.empty() ? "" : "Session: " + response_.session + "\r\n";
    const std::string rangeLine = "Range: " + (settings_.range.empty() ? "npt=0.000-" : settings_.range) + "\r\n";
    constexpr const char* kVersion = "RTSP/1.0\r\n";
    constexpr const char* kUserAgent = "User-Agent: Norvane\r\n";

    std::string url = baseUrl;
    std::string tail;
    switch (method) {
        case kRtspDescribe:
            tail = "Accept: application/sdp\r\n";
            break;
        case kRtspSetup: {
            const MediaDescription* media = response_.description.Media(settings_.mediaKind);
            url = rtsp_request::TrackUrl(baseUrl, media != nullptr ? media->control : std::string());
            tail = rtsp_request::TransportLine(media != nullptr ? media->profile : std::string(), transport_,
                                               settings_.clientRtpPort, settings_.clientRtcpPort);
            break;
        }
        case kRtspPlay:
            tail = sessionLine + rangeLine;
            break;
        default:  // TEARDOWN, OPTIONS
            tail = sessionLine;
            break;
    }
    // Whatever the URL was made from (settings, Content-Base, a=control), a
    // control character in it must not reach the device as part of a line.
    if (rtsp_text::HasControlCharacter(url) || rtsp_text::HasControlCharacter(settings_.range))
        return {};
    return std::string(methodName) + " " + url + " " + kVersion + cseqLine + authorization + kUserAgent + tail + "\r\n";
}

RtspClientSettings DeviceSessionSettings(IDriver* driver) {
    RtspClientSettings settings;
    if (driver != nullptr) {
        const DEVICE_INFO& device = driver->GetDeviceInfo();
        settings.host = device.address;
        settings.user = device.userName;
        settings.password = device.password;
        settings.connectTimeoutMs = device.timeout;
        settings.receiveTimeoutMs = device.timeout;
    }
    return settings;
}

}  // namespace norvane
