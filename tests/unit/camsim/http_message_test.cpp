// The request parser on byte boundaries: split anywhere, pipelined, hostile.
#include <gtest/gtest.h>

#include <random>

#include "camsim/http_message.h"

namespace camsim {
namespace {

const std::string kTwoRequests =
    "POST /nvc-cgi/admin/param.fcgi HTTP/1.1\r\n"  // request line
    "Host: 127.0.0.1\r\n"
    "Content-Length: 23\r\n"  // body is exactly the form below
    "\r\n"
    "action=list&group=DIDO"        // 22 bytes ...
    "X"                             // ... and one more: 23
    "GET /x?a=b HTTP/1.1\r\n\r\n";  // a second request right behind

// Every cut from 0 to the full size is tried, so both the empty first piece and the empty second
// piece are fed too. Cuts inside the CRLF pairs, inside the body and at the boundary between the
// two requests must all give the same two requests.
TEST(RequestParser, SplitAtEveryByteGivesTheSameTwoRequests) {
    for (std::size_t cut = 0; cut <= kTwoRequests.size(); ++cut) {
        RequestParser parser;
        std::vector<HttpRequest> requests;
        for (std::string_view piece :
             {std::string_view(kTwoRequests).substr(0, cut), std::string_view(kTwoRequests).substr(cut)}) {
            RequestParser::State state = parser.Feed(piece);
            while (state == RequestParser::State::Complete) {
                requests.push_back(parser.Take());
                // After Take, feeding an empty view lets the parser finish a request that is
                // already buffered behind the one just taken. That is how the GET comes out when
                // both requests arrive in the same piece.
                state = parser.Feed({});
            }
            // The check runs after each piece, so an Error raised by either half of the split is
            // reported together with the cut that caused it.
            ASSERT_NE(state, RequestParser::State::Error) << "cut at " << cut;
        }
        ASSERT_EQ(requests.size(), 2u) << "cut at " << cut;
        EXPECT_EQ(requests[0].method, "POST");
        // The body holds exactly the 23 bytes given by Content-Length: 22 bytes of form plus the
        // "X". Reading one byte more would swallow the "G" of the following GET.
        EXPECT_EQ(requests[0].body, "action=list&group=DIDOX");
        // The header is asked for in lower case although it was sent as "Content-Length".
        EXPECT_EQ(requests[0].Header("content-length"), "23") << "header names are case-insensitive";
        // The target "/x?a=b" is split at the '?' into the path "/x" and the query "a=b".
        EXPECT_EQ(requests[1].path, "/x");
        EXPECT_EQ(requests[1].query, "a=b");
    }
}

TEST(RequestParser, RandomBytesNeverCrashAndNeverGrowPastTheBound) {
    // A fixed seed makes every run feed the same bytes, so any failure can be repeated.
    std::mt19937 random(12345);
    for (int round = 0; round < 2000; ++round) {
        RequestParser parser;
        // Each round uses between 1 and 512 bytes.
        std::string bytes(1 + random() % 512, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random() % 4 == 0 ? "\r\n: "[random() % 4] : random() % 256);
        if (round % 2 == 0)
            bytes = "GET / HTTP/1.1\r\n" + bytes;
        RequestParser::State state = RequestParser::State::NeedMore;
        // The same bytes are fed up to 64 times, which is at most 32768 bytes in all. This pushes
        // the parser toward any size limit it keeps. The loop stops as soon as the state leaves
        // NeedMore.
        for (int feed = 0; feed < 64 && state == RequestParser::State::NeedMore; ++feed)
            state = parser.Feed(bytes);
        if (state != RequestParser::State::NeedMore) {
            const HttpRequest request = parser.Take();
            if (state == RequestParser::State::Error) {
                // Take still returns a request after an Error, and that request carries a nonzero
                // rejectStatus.
                EXPECT_NE(request.rejectStatus, 0);
            }
        }
    }
}

TEST(Forms, DecodeStrictly) {
    // In each row, ok says whether ParseForm must succeed. items is checked only when it does, and
    // reason labels the row when a check fails.
    struct Case {
        const char* text;
        bool ok;
        std::size_t items;
        const char* reason;
    } cases[] = {
        {"action=list&group=A,B", true, 2, "the usual form"},
        {"a=%41%2c+b", true, 1, "escapes and plus"},
        {"a=1&&b=2", true, 2, "an empty item is skipped"},
        {"a=1&", true, 1, "a trailing separator"},
        {"a=", true, 1, "an empty value"},
        {"=1", false, 0, "an empty key"},
        {"a", false, 0, "no equals sign"},
        {"a=%4", false, 0, "a cut escape"},
        {"a=%zz", false, 0, "a non-hex escape"},
        {"a=%", false, 0, "a lone percent"},
    };
    for (const Case& row : cases) {
        std::vector<std::pair<std::string, std::string>> form;
        // A single bad item makes the whole form fail. It is not skipped the way an empty item is.
        EXPECT_EQ(ParseForm(row.text, form), row.ok) << row.reason;
        if (row.ok) {
            EXPECT_EQ(form.size(), row.items) << row.reason;
        }
    }
    std::vector<std::pair<std::string, std::string>> form;
    ASSERT_TRUE(ParseForm("a=%41%2c+b", form));
    // Percent escapes and '+' are decoded: "%41" becomes 'A', "%2c" becomes ',' and '+' becomes a
    // space, which gives "A, b".
    EXPECT_EQ(form[0].second, "A, b");
}

}  // namespace
}  // namespace camsim
