/*
 * Reads an HTTP reply head one line at a time. The free helpers lower-case ASCII, trim blanks and
 * line ends, extract a header's name and read a status code. HttpReplyHead::TakeLine sends a
 * status line to Start, which resets every field, and any other line before the blank line to
 * TakeHeader, which records WWW-Authenticate, Location and Content-Length.
 */
#include "platform/http_reply_head.h"

namespace norvane::platform {
namespace {

// Only 'A'..'Z' change, with no locale involved, so names compare the same on every host.
char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (LowerAscii(text[i]) != LowerAscii(prefix[i]))
            return false;
    }
    return true;
}

std::string_view TrimLine(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

std::string HeaderName(std::string_view line) {
    const size_t colon = line.find(':');
    std::string name(TrimLine(line.substr(0, colon == std::string_view::npos ? line.size() : colon)));
    for (char& c : name)
        c = LowerAscii(c);
    return name;
}

std::uint32_t ParseHttpStatusLine(std::string_view line) {
    if (!StartsWithNoCase(line, "HTTP/"))
        return 0;
    const size_t space = line.find(' ');
    // line.size() - space - 1 counts the characters after the first space; at least three are
    // needed, so "HTTP/1.1 20" gives 0.
    if (space == std::string_view::npos || line.size() - space - 1 < 3)
        return 0;
    const std::string_view code = line.substr(space + 1, 3);
    // A leading '0' is refused, which keeps every accepted code in 100..999.
    if (!IsDigit(code[0]) || !IsDigit(code[1]) || !IsDigit(code[2]) || code[0] == '0')
        return 0;
    // "HTTP/1.1 2000" is not a 200: the code ends where the digits do.
    const size_t after = space + 4;
    if (after < line.size() && line[after] != ' ' && line[after] != '\r' && line[after] != '\n')
        return 0;
    // For "HTTP/1.1 404 Not Found" the space is at 8, the code is "404" and line[12] is a space,
    // giving 4*100 + 0*10 + 4 = 404.
    return static_cast<std::uint32_t>((code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0'));
}

void HttpReplyHead::TakeLine(std::string_view line) {
    // The status line is tested before the blank line, so a status line arriving after `ended`
    // still starts a fresh head.
    if (StartsWithNoCase(line, "HTTP/")) {
        Start(line);
    } else if (TrimLine(line).empty()) {
        ended = true;
    } else if (!ended) {
        TakeHeader(line);
    }
}

void HttpReplyHead::Start(std::string_view statusLine) {
    *this = HttpReplyHead{};
    status = ParseHttpStatusLine(statusLine);
}

void HttpReplyHead::TakeHeader(std::string_view line) {
    const std::string name = HeaderName(line);
    const size_t colon = line.find(':');
    const std::string_view value =
        colon == std::string_view::npos ? std::string_view{} : TrimLine(line.substr(colon + 1));
    // HeaderName has already lower-cased the name, so "WWW-Authenticate" and "www-authenticate"
    // both match.
    if (name == "www-authenticate") {
        // Challenges past 16 are dropped, and each kept value is cut to 4096 bytes.
        if (challenges.size() < kMaxHeadChallenges)
            challenges.emplace_back(value.substr(0, kMaxHeadChallengeBytes));
    } else if (name == "location") {
        locationSeen = true;
    } else if (name == "content-length") {
        std::uint64_t parsed = 0;
        // At most 19 digits, so the value stays below 10^19 and cannot overflow 64 bits; "+5", "5
        // " after trimming, or an empty value fail.
        bool ok = !value.empty() && value.size() <= 19;
        for (const char c : value) {
            if (!IsDigit(c)) {
                ok = false;
                break;
            }
            parsed = parsed * 10 + static_cast<std::uint64_t>(c - '0');
        }
        // "Content-Length: 10" twice stays valid at 10. A later 12 sets contentLengthBad but
        // leaves contentLengthValid and the value 10 as they were.
        if (!ok || (contentLengthValid && parsed != contentLength)) {
            contentLengthBad = true;
        } else {
            contentLengthValid = true;
            contentLength = parsed;
        }
    }
}

}  // namespace norvane::platform
