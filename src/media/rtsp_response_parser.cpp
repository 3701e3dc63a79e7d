#include "media/rtsp_response_parser.h"

#include <vector>

#include "base/param_value.h"
#include "media/rtsp_text.h"

namespace norvane {

using namespace rtsp_text;

namespace {

constexpr std::size_t kMaxVersionLength = 127;
constexpr std::size_t kMaxContentTypeLength = 255;

std::string_view HeaderName(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon < 2)
        return {};
    return Trim(line.substr(0, colon));
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string StripQuotes(std::string_view text) {
    std::string out;
    for (char c : Trim(text)) {
        if (c != '"')
            out.push_back(c);
    }
    return out;
}

std::optional<std::uint32_t> ContentLengthOf(std::string_view line) {
    return ScanNumberAfter(ToLower(line), "content-length:");
}

}  // namespace

std::optional<std::uint32_t> ReplyContentLength(std::string_view head) {
    std::uint32_t length = 0;
    bool seen = false;
    std::size_t start = head.find("\r\n");
    while (start != std::string_view::npos && start + 2 < head.size()) {
        start += 2;
        const std::size_t end = head.find("\r\n", start);
        const std::string_view line = head.substr(start, end == std::string_view::npos ? end : end - start);
        if (line.empty())
            break;
        if (EqualsIgnoreCase(HeaderName(line), "content-length")) {
            const auto value = ContentLengthOf(line);
            if (!value || (seen && *value != length))
                return std::nullopt;
            seen = true;
            length = *value;
        }
        start = end;
    }
    return length;
}

bool CRTSPResponseParser::Parse(std::uint32_t method, std::string_view reply) {
    std::size_t lineEnd = reply.find("\r\n");
    std::string_view statusLine = reply.substr(0, lineEnd);

    // Status line: "<version> <code> ...".
    std::size_t pos = 0;
    while (pos < statusLine.size() && IsSpace(statusLine[pos]))
        ++pos;
    const std::size_t versionStart = pos;
    while (pos < statusLine.size() && !IsSpace(statusLine[pos]))
        ++pos;
    if (pos == versionStart || pos - versionStart > kMaxVersionLength)
        return false;
    const std::string_view versionWord = statusLine.substr(versionStart, pos - versionStart);
    while (pos < statusLine.size() && IsSpace(statusLine[pos]))
        ++pos;
    const auto code = LeadingNumber(statusLine.substr(pos), UINT32_MAX);
    if (!code)
        return false;
    version = std::string(versionWord);
    statusCode = *code;
    contentLength = 0;
    if (statusCode != 200 && statusCode != 401)
        return false;

    std::vector<std::string_view> headerLines;
    bool headersEnded = false;
    bool sawContentLength = false;
    std::size_t bodyStart = reply.size();
    std::size_t start = lineEnd == std::string_view::npos ? reply.size() : lineEnd + 2;
    while (start < reply.size()) {
        std::size_t end = reply.find("\r\n", start);
        const bool lastLine = end == std::string_view::npos;
        if (lastLine)
            end = reply.size();
        const std::string_view line = reply.substr(start, end - start);
        if (line.empty()) {
            headersEnded = !lastLine;
            bodyStart = end + 2;
            break;
        }
        if (!ParseHeader(line, sawContentLength))
            return false;
        headerLines.push_back(line);
        start = lastLine ? reply.size() : end + 2;
    }
    if (contentLength != 0 && !headersEnded)
        return false;

    if (method == kRtspDescribe) {
        std::string_view body;
        if (contentLength != 0) {
            body = reply.substr(std::min(bodyStart, reply.size()));
            // A body shorter than announced was cut off on the way; parsing
            // the rest would take half a parameter set for a whole one.
            if (body.size() < contentLength)
                return false;
            body = body.substr(0, contentLength);
        }
        CSDPResponseParser sdp;
        if (!sdp.Parse(body))
            return false;
        description = sdp.Description();
        return true;
    }
    if (method == kRtspSetup) {
        for (std::string_view line : headerLines) {
            if (EqualsIgnoreCase(HeaderName(line), "transport") && !ParseTransport(line))
                return false;
        }
    }
    return true;
}

bool CRTSPResponseParser::ParseHeader(std::string_view line, bool& sawContentLength) {
    const std::string_view name = HeaderName(line);
    if (name.empty())
        return true;
    const std::string lowered = ToLower(line);

    if (EqualsIgnoreCase(name, "cseq")) {
        const auto value = ScanNumberAfter(lowered, "cseq:");
        if (!value)
            return false;
        cseq = *value;
        return true;
    }
    if (EqualsIgnoreCase(name, "content-base")) {
        const std::size_t header = lowered.find("content-base:");
        const std::size_t scheme = header == std::string::npos ? std::string::npos : lowered.find("rtsp://", header);
        if (scheme == std::string::npos || HasControlCharacter(Trim(line.substr(scheme)))) {
            contentBase.clear();
            return false;
        }
        contentBase = std::string(Trim(line.substr(scheme)));
        return true;
    }
    if (EqualsIgnoreCase(name, "content-type")) {
        if (!StartsWith(lowered, "content-type:"))
            return false;
        std::string_view rest = std::string_view(lowered).substr(13);
        std::size_t pos = 0;
        while (pos < rest.size() && IsSpace(rest[pos]))
            ++pos;
        std::size_t end = pos;
        while (end < rest.size() && !IsSpace(rest[end]))
            ++end;
        if (end == pos)
            return false;
        contentType = std::string(rest.substr(pos, std::min(end - pos, kMaxContentTypeLength)));
        return true;
    }
    if (EqualsIgnoreCase(name, "content-length")) {
        const auto value = ContentLengthOf(line);
        if (!value)
            return false;
        // Two different lengths leave the body's end undecidable.
        if (sawContentLength && *value != contentLength)
            return false;
        sawContentLength = true;
        contentLength = *value;
        return true;
    }
    if (EqualsIgnoreCase(name, "session"))
        return ParseSession(line);
    if (EqualsIgnoreCase(name, "www-authenticate"))
        return ParseAuthenticate(line);
    return true;  // Date, Transport (SETUP only), Range, RTP-Info, Server, ... and unknown headers
}

bool CRTSPResponseParser::ParseSession(std::string_view line) {
    std::string value = GetParamValue(line, "Session:", " ", ";\r\n");
    if (HasControlCharacter(value))
        return false;
    session = std::move(value);
    if (line.find(';') != std::string_view::npos) {
        const std::string timeout = GetParamValue(line, "timeout", "=", ";\r\n");
        if (!timeout.empty()) {
            const std::uint32_t seconds = SaturatingNumber(timeout);
            sessionTimeout = seconds == 0 ? 30 : seconds;
        }
    }
    return !session.empty();
}

bool CRTSPResponseParser::ParseAuthenticate(std::string_view line) {
    authScheme = kAuthNone;
    constexpr std::string_view kHeader = "WWW-Authenticate: ";
    const std::size_t header = line.find(kHeader);
    if (header == std::string_view::npos)
        return false;
    const std::string_view afterHeader = line.substr(header + kHeader.size());
    std::size_t wordEnd = 0;
    while (wordEnd < afterHeader.size() && !IsSpace(afterHeader[wordEnd]))
        ++wordEnd;
    if (wordEnd == 0)
        return false;
    const std::string_view scheme = afterHeader.substr(0, wordEnd);
    const std::string_view rest = afterHeader.substr(wordEnd);

    if (scheme == "Digest") {
        authScheme = kAuthDigest;
    } else if (scheme == "Basic") {
        authScheme = kAuthBasic;
    } else {
        return true;
    }
    std::string readRealm = StripQuotes(GetParamValue(rest, "realm", "=", ",\r\n"));
    std::string readNonce = StripQuotes(GetParamValue(rest, "nonce", "=", ",\r\n"));
    if (HasControlCharacter(readRealm) || HasControlCharacter(readNonce))
        return false;
    realm = std::move(readRealm);
    nonce = std::move(readNonce);
    if (authScheme == kAuthDigest)
        return !realm.empty() && !nonce.empty();
    return true;
}

bool CRTSPResponseParser::ParseTransport(std::string_view line) {
    const std::string channel = GetParamValue(line, "interleaved", "=", ";-");
    if (channel.empty()) {
        interleavedChannel = 0;
        return true;
    }
    // The RTCP channel is the next number, so the RTP channel must leave room
    // for it in one byte.
    const auto value = LeadingNumber(Trim(channel), 254);
    if (!value)
        return false;
    interleavedChannel = std::uint8_t(*value);
    return true;
}

}  // namespace norvane
