// The head of a device's HTTP reply as the HTTP client reads it: status
// lines, repeated heads (interim, challenge, redirect) and the headers the
// sender decides on.
#include "platform/http_reply_head.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace norvane::platform {
namespace {

// The cases show that ParseHttpStatusLine accepts only an exactly three-digit code of at least
// 100, placed right after a single space that follows an HTTP version in either case. The line end
// is optional. Anything else yields 0, including a cut-off code and a non-HTTP protocol name.
TEST(HttpReplyHeadTest, StatusLine) {
    const struct {
        const char* line;
        std::uint32_t status;
        const char* reason;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\n", 200, "usual"},
        {"HTTP/1.0 401\r\n", 401, "no reason phrase"},
        {"http/1.1 404 Not Found", 404, "version in lower case, no line end"},
        {"HTTP/1.1 100 Continue\r\n", 100, "interim"},
        {"HTTP/1.1 2000 OK\r\n", 0, "four digits are not a 200"},
        {"HTTP/1.1 20 OK\r\n", 0, "two digits"},
        {"HTTP/1.1 20x OK\r\n", 0, "not a number"},
        {"HTTP/1.1 099 Low\r\n", 0, "below 100"},
        {"HTTP/1.1  200 OK\r\n", 0, "two spaces: the code is not where it belongs"},
        {"HTTP/1.1\r\n", 0, "no code"},
        {"HTTP/1.1 20", 0, "cut inside the code"},
        {"RTSP/1.0 200 OK\r\n", 0, "another protocol"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseHttpStatusLine(c.line), c.status) << c.reason;
}

// Gives the lines to TakeLine one at a time and in order, as a reader would after splitting the
// stream on line ends. The head keeps state between calls, so a later line can undo what an
// earlier one set.
HttpReplyHead Read(const std::vector<std::string>& lines) {
    HttpReplyHead head;
    for (const std::string& line : lines)
        head.TakeLine(line);
    return head;
}

// A 401 head with a challenge, a length and a location ends at its blank line. A 200 head follows
// and ends the same way, then lines arrive after it. Only the second head's status counts. Its
// status line cleared the fields of the first head. Lines after the end change nothing, so the
// trailing Content-Length and challenge are not taken.
TEST(HttpReplyHeadTest, TheLastHeadCountsAndTrailersChangeNothing) {
    const HttpReplyHead head =
        Read({"HTTP/1.1 401 Unauthorized\r\n", "WWW-Authenticate: Basic realm=\"a\"\r\n", "Content-Length: 12\r\n",
              "Location: /elsewhere\r\n", "\r\n", "HTTP/1.1 200 OK\r\n", "Transfer-Encoding: chunked\r\n", "\r\n",
              "Content-Length: 5\r\n", "WWW-Authenticate: Digest realm=\"b\"\r\n", "\r\n"});
    EXPECT_EQ(head.status, 200u);
    EXPECT_TRUE(head.ended);
    EXPECT_FALSE(head.locationSeen);
    EXPECT_FALSE(head.contentLengthValid) << "a trailer is no length";
    EXPECT_TRUE(head.challenges.empty()) << "the challenge belonged to the replaced head";
}

// Each case is prefixed with a 200 status line. The valid flag says a length was taken, and the
// bad flag says some value was refused or disagreed. With 12 and then 13, the first value stays
// (valid, length 12) and bad is set, so a caller can still see the conflict. A sign, a list, an
// empty value or a number past 64 bits leaves the length 0 and invalid.
TEST(HttpReplyHeadTest, ContentLengthIsBelievedOnlyWhenEveryValueAgrees) {
    const struct {
        std::vector<std::string> headers;
        bool valid;
        bool bad;
        std::uint64_t length;
        const char* reason;
    } cases[] = {
        {{"Content-Length: 27\r\n"}, true, false, 27, "one value"},
        {{"content-length:27"}, true, false, 27, "any case, no space, no line end"},
        {{"Content-Length: 27\r\n", "Content-Length: 27\r\n"}, true, false, 27, "repeated, agreeing"},
        {{"Content-Length: 12\r\n", "Content-Length: 13\r\n"}, true, true, 12, "two different values"},
        {{"Content-Length: +5\r\n"}, false, true, 0, "a sign"},
        {{"Content-Length: 5, 5\r\n"}, false, true, 0, "a list"},
        {{"Content-Length: \r\n"}, false, true, 0, "empty"},
        {{"Content-Length: 99999999999999999999\r\n"}, false, true, 0, "past 64 bits"},
        {{"Content-Type: text/plain\r\n"}, false, false, 0, "none"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> lines{"HTTP/1.1 200 OK\r\n"};
        lines.insert(lines.end(), c.headers.begin(), c.headers.end());
        const HttpReplyHead head = Read(lines);
        EXPECT_EQ(head.contentLengthValid, c.valid) << c.reason;
        EXPECT_EQ(head.contentLengthBad, c.bad) << c.reason;
        EXPECT_EQ(head.contentLength, c.length) << c.reason;
    }
}

// Builds 100 challenge headers of over 10000 bytes each. The head keeps no more than
// kMaxHeadChallenges of them, and each is cut to kMaxHeadChallengeBytes, so one 401 cannot make
// the head grow without limit.
TEST(HttpReplyHeadTest, ChallengesAreBounded) {
    std::vector<std::string> lines{"HTTP/1.1 401 Unauthorized\r\n"};
    for (int i = 0; i < 100; ++i)
        lines.push_back("WWW-Authenticate: Digest realm=\"" + std::string(10000, 'r') + "\"\r\n");
    const HttpReplyHead head = Read(lines);
    // This is ASSERT rather than EXPECT so that front() below is never called on an empty vector.
    ASSERT_EQ(head.challenges.size(), kMaxHeadChallenges);
    EXPECT_EQ(head.challenges.front().size(), kMaxHeadChallengeBytes);
}

}  // namespace
}  // namespace norvane::platform
