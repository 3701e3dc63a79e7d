#pragma once

// The head of a device's HTTP reply (status line and header lines) as the
// HTTP client reads it, one line at a time, apart from the transport: what
// the client decides on (status, Content-Length, challenges, a redirect's
// Location) comes only from here.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norvane::platform {

// Challenges kept per head: enough for any server, bounded for a hostile one.
inline constexpr size_t kMaxHeadChallenges = 16;
inline constexpr size_t kMaxHeadChallengeBytes = 4096;

struct HttpReplyHead {
    // 100..999 from a well-formed status line; 0 when the line is not one.
    std::uint32_t status = 0;
    // The blank line after the headers was read.
    bool ended = false;
    bool locationSeen = false;
    // Valid: one decimal value (repeats agreeing). Bad: any other value, or
    // two that differ; a bad length is never believed.
    bool contentLengthValid = false;
    bool contentLengthBad = false;
    std::uint64_t contentLength = 0;
    // WWW-Authenticate values in header order.
    std::vector<std::string> challenges;

    // One line as the transport delivers it (line end included or not). A
    // status line starts a new head (an interim reply, a challenge or a
    // redirect is replaced by the next); lines after the blank line and
    // before the next status line (trailers) change nothing.
    void TakeLine(std::string_view line);

private:
    void Start(std::string_view statusLine);
    void TakeHeader(std::string_view line);
};

// Header-line helpers shared with the HTTP client: a case-blind prefix test,
// a line without surrounding blanks and line end, and a header's lower-case
// name.
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
std::string_view TrimLine(std::string_view text);
std::string HeaderName(std::string_view line);

// The three-digit code of "HTTP/x.y NNN[ reason]"; 0 for anything else.
std::uint32_t ParseHttpStatusLine(std::string_view line);

}  // namespace norvane::platform
