#pragma once
// What an RTSP session said before it failed, for a host that asked for the
// driver's debug lines: where each session goes (logged when that changes)
// and, for the first session that fails, its requests and status lines.
// Credentials never enter it: Authorization values, user and password in
// URLs and password-like parameters are removed as each line is recorded.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "media/rtsp_request.h"

namespace norvane {

class IDriver;

class CRtspTranscript {
public:
    // The first entries and the latest ones are kept; what lies between is
    // counted, so a session that ran for hours before it failed stays short.
    static constexpr std::size_t kHeadEntries = 8;
    static constexpr std::size_t kMaxEntries = 24;
    static constexpr std::size_t kMaxEntryBytes = 200;

    CRtspTranscript(IDriver* driver, std::string instanceName);

    // A new session, about to connect: the last session's entries are
    // dropped. Logs where it goes when that differs from what was logged last.
    void Begin(const RtspClientSettings& settings, std::uint32_t transport);
    // The connection's outcome; a connection that failed fails the session.
    void Connected(bool connected, std::uint32_t timeoutMs);
    void Sent(std::string_view request);
    // `reply` empty: none arrived (closed, timed out or stopped).
    void Received(std::string_view reply);
    // The first failure of this client's sessions is logged with the
    // entries so far; later ones only end recording for that session.
    void Failed(const char* step);

    bool FailureLogged() const;

private:
    void Add(std::string entry);

    IDriver* driver_;
    std::string instanceName_;
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
    std::size_t leftOut_ = 0;
    std::string lastLoggedTarget_;
    std::string target_;  // host:port of the session, for the connect entry
    std::chrono::steady_clock::time_point connectStart_{};
    bool failureLogged_ = false;
    bool sessionFailed_ = false;
};

namespace rtsp_transcript {

// `line` with credentials removed: the value of an Authorization header
// (its scheme stays), the user and password of a URL, and the values of
// user, password, token and key parameters.
std::string RemoveCredentials(std::string_view line);

// "RTP over UDP to client ports 5000-5001", "RTP interleaved in the RTSP
// connection", ...
std::string TransportText(std::uint32_t transport, std::uint16_t clientRtpPort, std::uint16_t clientRtcpPort);

}  // namespace rtsp_transcript

}  // namespace norvane
