#pragma once
// RTSP 1.0 requests as the emulated device reads them, and its replies.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace camsim {

struct RtspRequest {
    std::string method;
    std::string uri;
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string text;  // the request as received, for the request log

    // Value of the first header with this name (case-insensitive), trimmed.
    std::optional<std::string> Header(std::string_view name) const;
};

enum class RtspParse { Incomplete, Complete, Malformed };

// Header blocks and bodies beyond these are refused: a peer cannot make the
// device buffer without end.
constexpr size_t kMaxRtspHeaderBytes = 16 * 1024;
constexpr size_t kMaxRtspBodyBytes = 64 * 1024;

// Reads one request from the front of input; on Complete, consumed says how
// many bytes it took.
RtspParse ParseRtspRequest(std::string_view input, RtspRequest& request, size_t& consumed);

// The path of a request URI: "rtsp://host:port/a/b?x" gives "a/b" (no leading
// '/', query dropped); a URI that is only a path is taken as it is.
std::string UriPath(std::string_view uri);

struct TransportRequest {
    enum class Mode { Udp, Interleaved, Multicast } mode = Mode::Udp;
    uint16_t clientRtpPort = 0, clientRtcpPort = 0;
    int interleavedRtp = -1, interleavedRtcp = -1;  // -1 = the client left it to the server
};

// The first transport of a Transport header the device can serve.
std::optional<TransportRequest> ParseTransport(std::string_view value);

std::string ToLower(std::string_view text);
std::string Trim(std::string_view text);

const char* RtspReason(int status);

}  // namespace camsim
