#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace norvane {

// How RTP travels for a session.
enum RtpTransport : std::uint32_t {
    kRtpOverUdp = 0,
    kRtpOverTcp = 1,
    kRtpInterleaved = 2,  // inside the RTSP connection, '$'-framed
};

// Settings handed to CBaseRTSPClient::Open, copied into the client.
struct RtspClientSettings {
    std::uint16_t port = 554;
    std::uint16_t clientRtpPort = 0;
    std::uint16_t clientRtcpPort = 0;
    std::string host;
    std::string user;
    std::string password;
    std::uint32_t connectTimeoutMs = 5000;
    std::uint32_t receiveTimeoutMs = 5000;
    std::uint32_t receiveBufferSize = 65536;
    std::uint32_t sendTimeoutMs = 1000;
    std::uint32_t defaultSessionTimeoutS = 60;
    std::uint32_t authScheme = 0;  // 0 none, 1 Basic, 2 Digest; replaced by what a 401 offers
    std::string path;
    std::uint32_t mediaKind = 1;  // MediaKind of the SDP section to set up
    std::string range;            // PLAY Range value; empty: "npt=0.000-"
};

// The pieces of a request. Each is pure, so the exact request texts can be
// checked without a connection.
namespace rtsp_request {

// "DESCRIBE", "SETUP", ...; empty for an unknown method code.
const char* MethodName(std::uint32_t method);

// The stored Content-Base when there is one, else rtsp://host:port/ and the
// path without its leading '/'.
std::string BaseUrl(const std::string& contentBase, const std::string& host, std::uint16_t port,
                    const std::string& path);

// The path of a stream location a device names in its parameters
// ("rtsp://host:port/path", or a bare path): what follows the authority, empty
// when nothing does. Nothing for a location with a control character: it
// would end up inside a request line (NUL, VT and the rest as much as CR/LF).
std::optional<std::string> StreamPath(const std::string& url);

// The SETUP URL from the media section's a=control value.
std::string TrackUrl(const std::string& baseUrl, const std::string& control);

// "Transport: <profile>;unicast[;client_port=a-b]\r\n".
std::string TransportLine(const std::string& sdpProfile, std::uint32_t transport, std::uint16_t clientRtpPort,
                          std::uint16_t clientRtcpPort);

// "Authorization: Basic ...\r\n", or empty when user:password exceeds what
// the header may carry.
constexpr std::size_t kMaxBasicCredentialBytes = 72;
std::string BasicAuthorizationLine(const std::string& user, const std::string& password);

// RFC 2617 Digest without qop; empty when any input is missing.
std::string DigestAuthorizationLine(const char* methodName, const std::string& uri, const std::string& user,
                                    const std::string& password, const std::string& realm, const std::string& nonce);

}  // namespace rtsp_request
}  // namespace norvane
