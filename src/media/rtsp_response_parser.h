#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "media/sdp_parser.h"

namespace norvane {

enum RtspMethod : std::uint32_t {
    kRtspDescribe = 1,
    kRtspSetup = 2,
    kRtspPlay = 3,
    kRtspTeardown = 4,
    kRtspOptions = 5,
};

enum RtspAuthScheme : std::uint32_t {
    kAuthNone = 0,
    kAuthBasic = 1,
    kAuthDigest = 2,
};

// The body length announced by a reply's head (status line and headers, up
// to the blank line): 0 without a Content-Length header, nothing when its
// value is not a number or two of them differ. The client reads exactly this
// many body bytes, so it reads the header as Parse does: framing by any other
// rule would leave body bytes to be taken for the next reply.
std::optional<std::uint32_t> ReplyContentLength(std::string_view head);

// What the RTSP client keeps from the replies of one session. Each reply
// overwrites only the fields its headers carry; the client's Open resets it.
class CRTSPResponseParser {
public:
    virtual ~CRTSPResponseParser() = default;

    // Parses one whole reply (status line, headers, body) to `method`.
    bool Parse(std::uint32_t method, std::string_view reply);
    void Reset() { *this = CRTSPResponseParser{}; }

    SdpDescription description;
    std::string version;
    std::uint32_t statusCode = 0;
    std::uint32_t cseq = 0;  // also the client's request counter
    std::string contentBase;
    std::string contentType;
    std::uint32_t contentLength = 0;
    std::string session;
    std::uint32_t sessionTimeout = 0;
    std::uint32_t authScheme = kAuthNone;
    std::string realm;
    std::string nonce;
    std::uint8_t interleavedChannel = 0;

private:
    bool ParseHeader(std::string_view line, bool& sawContentLength);
    bool ParseSession(std::string_view line);
    bool ParseAuthenticate(std::string_view line);
    bool ParseTransport(std::string_view line);
};

}  // namespace norvane
