/*
 * Parses RTSP requests from a byte buffer, extracts URI paths and Transport header choices, and
 * maps status codes to reason phrases. ParseRtspRequest frames one request by its blank line and
 * Content-Length, enforcing the header and body size limits. It fills an RtspRequest whose Header
 * lookup the rest of the server uses. ToLower and Trim are shared by these parsers and by the
 * authenticator.
 */
#include "camsim/media/rtsp_message.h"

#include <cctype>
#include <charconv>

namespace camsim {

std::string ToLower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string Trim(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    // A trailing '\r' is stripped as well, while a leading one is kept.
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r'))
        --end;
    return std::string(text.substr(begin, end - begin));
}

std::optional<std::string> RtspRequest::Header(std::string_view name) const {
    const std::string wanted = ToLower(name);
    // The scan runs in arrival order, so the first of duplicate headers wins.
    for (const auto& [key, value] : headers) {
        if (ToLower(key) == wanted)
            return value;
    }
    return std::nullopt;
}

RtspParse ParseRtspRequest(std::string_view input, RtspRequest& request, size_t& consumed) {
    const size_t end = input.find("\r\n\r\n");
    // No blank line yet: more input may complete the request, unless the buffer already exceeds
    // the header limit.
    if (end == std::string_view::npos) {
        return input.size() > kMaxRtspHeaderBytes ? RtspParse::Malformed : RtspParse::Incomplete;
    }
    if (end > kMaxRtspHeaderBytes)
        return RtspParse::Malformed;
    // The request is reset before parsing, so after Malformed or Incomplete it may hold partial
    // fields.
    request = RtspRequest{};
    std::string_view head = input.substr(0, end);
    const size_t lineEnd = head.find("\r\n");
    std::string_view first = head.substr(0, lineEnd);
    const size_t sp1 = first.find(' ');
    const size_t sp2 = sp1 == std::string_view::npos ? sp1 : first.find(' ', sp1 + 1);
    // Rejects a request line without two spaces, with an empty method, or with an empty URI.
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos || sp1 == 0 || sp2 == sp1 + 1) {
        return RtspParse::Malformed;
    }
    request.method = std::string(first.substr(0, sp1));
    request.uri = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
    request.version = std::string(first.substr(sp2 + 1));
    if (request.version.rfind("RTSP/", 0) != 0)
        return RtspParse::Malformed;

    size_t at = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2;
    while (at < head.size()) {
        size_t next = head.find("\r\n", at);
        if (next == std::string_view::npos)
            next = head.size();
        std::string_view line = head.substr(at, next - at);
        const size_t colon = line.find(':');
        // A header line with no colon, or with an empty name, makes the whole request malformed.
        if (colon == std::string_view::npos || colon == 0)
            return RtspParse::Malformed;
        request.headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
        at = next + 2;
    }

    size_t bodyLength = 0;
    if (auto length = request.Header("Content-Length")) {
        // Content-Length must be decimal digits only and no more than the body limit; a sign,
        // trailing text or overflow makes the request malformed.
        auto [ptr, ec] = std::from_chars(length->data(), length->data() + length->size(), bodyLength);
        if (ec != std::errc() || ptr != length->data() + length->size() || bodyLength > kMaxRtspBodyBytes) {
            return RtspParse::Malformed;
        }
    }
    // For example, "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n" has its blank line at 27, so with no
    // body 31 bytes are consumed. A body that is not fully buffered yet gives Incomplete.
    const size_t total = end + 4 + bodyLength;
    if (input.size() < total)
        return RtspParse::Incomplete;
    request.body = std::string(input.substr(end + 4, bodyLength));
    request.text = std::string(input.substr(0, total));
    consumed = total;
    return RtspParse::Complete;
}

std::string UriPath(std::string_view uri) {
    std::string_view rest = uri;
    if (const size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
        rest = rest.substr(scheme + 3);
        const size_t slash = rest.find('/');
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    }
    if (const size_t query = rest.find('?'); query != std::string_view::npos)
        rest = rest.substr(0, query);
    // All leading slashes are removed, so "//a/b" and "/a/b" both give "a/b".
    while (!rest.empty() && rest.front() == '/')
        rest.remove_prefix(1);
    return std::string(rest);
}

namespace {

bool ParsePortPair(std::string_view text, uint16_t& first, uint16_t& second) {
    const size_t dash = text.find('-');
    unsigned a = 0, b = 0;
    auto [p1, e1] =
        std::from_chars(text.data(), text.data() + (dash == std::string_view::npos ? text.size() : dash), a);
    if (e1 != std::errc() || a > 65535)
        return false;
    if (dash == std::string_view::npos) {
        b = a + 1;
    } else {
        auto [p2, e2] = std::from_chars(text.data() + dash + 1, text.data() + text.size(), b);
        if (e2 != std::errc() || b > 65535)
            return false;
    }
    first = static_cast<uint16_t>(a);
    second = static_cast<uint16_t>(b);
    return true;
}

std::optional<TransportRequest> ParseOneTransport(std::string_view description) {
    TransportRequest out;
    bool tcp = false, multicast = false, haveClientPort = false;
    size_t at = 0;
    bool firstField = true;
    // Fields are separated by ';'. The <= test also makes one pass for an empty description, and
    // its empty first field is refused.
    while (at <= description.size()) {
        size_t next = description.find(';', at);
        if (next == std::string_view::npos)
            next = description.size();
        const std::string field = ToLower(Trim(description.substr(at, next - at)));
        if (firstField) {
            // The first field must be the RTP/AVP profile. Only exactly rtp/avp/tcp selects TCP,
            // so RTP/AVP/UDP counts as UDP.
            if (field.rfind("rtp/avp", 0) != 0)
                return std::nullopt;
            tcp = field == "rtp/avp/tcp";
            firstField = false;
        } else if (field == "multicast") {
            multicast = true;
        } else if (field.rfind("client_port=", 0) == 0) {
            haveClientPort = ParsePortPair(std::string_view(field).substr(12), out.clientRtpPort, out.clientRtcpPort);
            if (!haveClientPort)
                return std::nullopt;
        } else if (field.rfind("interleaved=", 0) == 0) {
            uint16_t a = 0, b = 0;
            // Interleaved channels must fit in a byte, and a single channel n implies n+1 for
            // RTCP.
            if (!ParsePortPair(std::string_view(field).substr(12), a, b) || a > 255 || b > 255)
                return std::nullopt;
            out.interleavedRtp = a;
            out.interleavedRtcp = b;
        }
        at = next + 1;
    }
    // Mode precedence is multicast, then TCP, then UDP, and UDP only when client_port was given; a
    // UDP request without ports is refused.
    if (multicast) {
        out.mode = TransportRequest::Mode::Multicast;
    } else if (tcp) {
        out.mode = TransportRequest::Mode::Interleaved;
    } else if (haveClientPort) {
        out.mode = TransportRequest::Mode::Udp;
    } else {
        return std::nullopt;
    }
    return out;
}

}  // namespace

std::optional<TransportRequest> ParseTransport(std::string_view value) {
    size_t at = 0;
    // Comma-separated alternatives are tried in order, and the first one that parses is returned.
    while (at <= value.size()) {
        size_t next = value.find(',', at);
        if (next == std::string_view::npos)
            next = value.size();
        if (auto transport = ParseOneTransport(value.substr(at, next - at)))
            return transport;
        at = next + 1;
    }
    return std::nullopt;
}

const char* RtspReason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 453:
            return "Not Enough Bandwidth";
        case 454:
            return "Session Not Found";
        case 455:
            return "Method Not Valid in This State";
        case 459:
            return "Aggregate Operation Not Allowed";
        case 461:
            return "Unsupported Transport";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        // Any status not listed gets the generic phrase.
        default:
            return "Error";
    }
}

}  // namespace camsim
