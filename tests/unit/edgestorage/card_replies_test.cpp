// The card's replies: what is kept, what makes a reply unusable, and the
// values that go back to the device in requests.
#include <gtest/gtest.h>

#include <string>

#include "edgestorage/card_replies.h"
#include "timesync/time_helpers.h"

namespace norvane {
namespace {

// Prepended to every well-formed reply; the CRLF after the declaration must not disturb parsing.
const std::string kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

// Expected times go through the same ParseIsoTime conversion as the parser uses, so they match to
// the millisecond.
std::uint64_t Utc(const char* iso) {
    return ParseIsoTime(iso);
}

// An empty rule makes RuleTime repeat DateFrom; each recording carries one continuous event
// stamped at its begin, and an empty `to` gives an empty DateTo.
std::string Recording(const std::string& token, const std::string& from, const std::string& to,
                      const std::string& rule = "") {
    return "<Recording><RecordingToken>" + token + "</RecordingToken><DateFrom>" + from + "</DateFrom><DateTo>" + to +
           "</DateTo><RuleTime>" + (rule.empty() ? from : rule) +
           "</RuleTime><EventList><Event><Type>continuous</Type><Value>1</Value><EventTime>" + from +
           "</EventTime></Event></EventList></Recording>";
}

// Wraps recordings in a RecordingResult reply with the given SearchState.
std::string Page(const std::string& state, const std::string& recordings) {
    return kHead + "<RecordingResult><SearchState>" + state + "</SearchState><RecordingList>" + recordings +
           "</RecordingList></RecordingResult>";
}

// Table of summary replies: well-formed ones, ones with bad dates or counts, and ones that are not
// XML at all.
TEST(CardRepliesTest, Summary) {
    struct Case {
        const char* why;
        std::string body;
        CardReplyStatus status;
        std::uint32_t count;
        std::uint64_t earliest;
        std::uint64_t latest;
    };
    const Case cases[] = {
        {"a card with recordings, milliseconds optional",
         kHead + "<SummaryResult><NumberRecordings>3</NumberRecordings><DateFrom>2026-12-12T08:00:00.250</DateFrom>"
                 "<DateUntil>2026-12-12T09:00:00</DateUntil></SummaryResult>",
         CardReplyStatus::kOk, 3, Utc("2026-12-12T08:00:00.250"), Utc("2026-12-12T09:00:00")},
        {"an empty card needs no dates",
         kHead + "<SummaryResult><NumberRecordings>0</NumberRecordings></SummaryResult>", CardReplyStatus::kOk, 0, 0,
         0},
        {"reversed dates",
         kHead + "<SummaryResult><NumberRecordings>1</NumberRecordings><DateFrom>2026-12-12T09:00:00</DateFrom>"
                 "<DateUntil>2026-12-12T08:00:00</DateUntil></SummaryResult>",
         CardReplyStatus::kMalformed, 0, 0, 0},
        {"a missing date",
         kHead + "<SummaryResult><NumberRecordings>1</NumberRecordings><DateFrom>2026-12-12T09:00:00</DateFrom>"
                 "</SummaryResult>",
         CardReplyStatus::kMalformed, 0, 0, 0},
        {"an impossible date",
         kHead + "<SummaryResult><NumberRecordings>1</NumberRecordings><DateFrom>2026-02-30T09:00:00</DateFrom>"
                 "<DateUntil>2026-12-12T08:00:00</DateUntil></SummaryResult>",
         CardReplyStatus::kMalformed, 0, 0, 0},
        {"a signed count", kHead + "<SummaryResult><NumberRecordings>-1</NumberRecordings></SummaryResult>",
         CardReplyStatus::kMalformed, 0, 0, 0},
        {"a count beyond 32 bits",
         kHead + "<SummaryResult><NumberRecordings>4294967296</NumberRecordings></SummaryResult>",
         CardReplyStatus::kMalformed, 0, 0, 0},
        {"another root", kHead + "<Params><NumberRecordings>0</NumberRecordings></Params>", CardReplyStatus::kMalformed,
         0, 0, 0},
        {"not XML", "#400|BAD REQUEST|GetSummary|", CardReplyStatus::kNotXml, 0, 0, 0},
        {"empty", "", CardReplyStatus::kNotXml, 0, 0, 0},
    };
    for (const Case& c : cases) {
        CardSummary summary;
        // Preset to 77 so a refused reply can be seen to leave the summary untouched.
        summary.count = 77;
        EXPECT_EQ(ParseSummaryReply(c.body, summary), c.status) << c.why;
        if (c.status == CardReplyStatus::kOk) {
            EXPECT_EQ(summary.count, c.count) << c.why;
            EXPECT_EQ(summary.earliest, c.earliest) << c.why;
            EXPECT_EQ(summary.latest, c.latest) << c.why;
        } else {
            // Refused replies, malformed or not XML, must not change the summary.
            EXPECT_EQ(summary.count, 77u) << c.why << ": a refused reply leaves the summary alone";
        }
    }
    // In these three checks, only the no-card text inside the ERROR element of an XML reply
    // counts; a 400 error or the bare text does not.
    EXPECT_TRUE(ReportsNoMemoryCard(kHead + "<Params><ERROR>#500|ERROR|GetSummary|There is no SD</ERROR></Params>"));
    EXPECT_FALSE(ReportsNoMemoryCard(kHead + "<Params><ERROR>#400|BAD REQUEST|GetSummary|x</ERROR></Params>"));
    EXPECT_FALSE(ReportsNoMemoryCard("There is no SD"));
}

// A search needs both a SearchToken and a numeric RecordingCount.
TEST(CardRepliesTest, FindRecording) {
    CardSearch search;
    ASSERT_EQ(ParseFindRecordingReply(kHead + "<RecordingResult><SearchToken>search-7</SearchToken>"
                                              "<RecordingCount>2</RecordingCount></RecordingResult>",
                                      search),
              CardReplyStatus::kOk);
    EXPECT_EQ(search.token, "search-7");
    EXPECT_EQ(search.count, 2u);
    EXPECT_EQ(ParseFindRecordingReply(kHead + "<RecordingResult><RecordingCount>2</RecordingCount></RecordingResult>",
                                      search),
              CardReplyStatus::kMalformed);
    EXPECT_EQ(ParseFindRecordingReply(kHead + "<RecordingResult><SearchToken>x</SearchToken><RecordingCount>two"
                                              "</RecordingCount></RecordingResult>",
                                      search),
              CardReplyStatus::kMalformed);
}

// One reply with eight recordings, of which only the first three are usable: the others have an
// unusable token, reversed or missing end, a rule time that is no date, or no token at all.
TEST(CardRepliesTest, SearchResultsKeepOnlyUsableRecordings) {
    const std::string body =
        Page("Completed", Recording("ok-1", "2026-12-12T08:00:00.040", "2026-12-12T08:01:00") +
                              Recording("quote'd", "2026-12-12T08:01:00", "2026-12-12T08:02:00") +
                              Recording("dq\"d", "2026-12-12T08:02:00", "2026-12-12T08:03:00") +
                              Recording("both'\"]|//*", "2026-12-12T08:03:00", "2026-12-12T08:04:00") +
                              Recording("reversed", "2026-12-12T09:00:00", "2026-12-12T08:00:00") +
                              Recording("no-end", "2026-12-12T08:00:00", "") +
                              Recording("bad-rule", "2026-12-12T08:00:00", "2026-12-12T08:01:00", "yesterday") +
                              "<Recording><DateFrom>2026-12-12T08:00:00</DateFrom></Recording>");
    CardSearchPage page;
    // Unusable recordings are dropped without refusing the whole reply.
    ASSERT_EQ(ParseSearchResultsReply(body, page), CardReplyStatus::kOk);
    EXPECT_EQ(page.state, "Completed");
    std::set<std::string> tokens;
    for (const CardRecording& recording : page.recordings) {
        tokens.insert(recording.token);
        // Every recording kept has its begin no later than its end.
        EXPECT_LE(recording.begin, recording.end);
        ASSERT_EQ(recording.events.size(), 1u);
        EXPECT_EQ(recording.events[0].type, "continuous");
    }
    // A token holding both quotation marks cannot be addressed and is left
    // out rather than turned into query syntax.
    EXPECT_EQ(tokens, (std::set<std::string>{"ok-1", "quote'd", "dq\"d"}));
    // Checks that the 40 ms fraction of the first recording's begin is kept.
    for (const CardRecording& recording : page.recordings) {
        if (recording.token == "ok-1") {
            EXPECT_EQ(recording.begin, Utc("2026-12-12T08:00:00.040"));
        }
    }
    // A RecordingResult with no SearchState and an empty list is refused as malformed.
    EXPECT_EQ(ParseSearchResultsReply(kHead + "<RecordingResult><RecordingList/></RecordingResult>", page),
              CardReplyStatus::kMalformed);
    // An unclosed root element makes the reply not XML.
    EXPECT_EQ(ParseSearchResultsReply("<RecordingResult>", page), CardReplyStatus::kNotXml);
}

// Table of replay URIs and the host and port read from them, or a refusal.
TEST(CardRepliesTest, ReplayAddress) {
    struct Case {
        const char* why;
        const char* uri;
        bool ok;
        const char* host;
        std::uint16_t port;
    };
    const Case cases[] = {
        {"host and port", "rtsp://127.0.0.1:8554/replay/rec-1", true, "127.0.0.1", 8554},
        {"no port means 554", "rtsp://127.0.0.1/replay/rec-1", true, "127.0.0.1", 554},
        {"another host is read, not trusted", "rtsp://192.0.2.9:10554/replay", true, "192.0.2.9", 10554},
        {"a backslash ends the authority", "RTSP://cam:7000\\replay\\x", true, "cam", 7000},
        {"credentials are not the host", "rtsp://user:pw@cam:7001/x", true, "cam", 7001},
        {"port 0", "rtsp://cam:0/x", false, "", 0},
        {"port beyond 16 bits", "rtsp://cam:65536/x", false, "", 0},
        {"a port that is no number", "rtsp://cam:80a/x", false, "", 0},
        {"no host", "rtsp:///replay", false, "", 0},
        {"another scheme", "http://cam/replay", false, "", 0},
        {"a line break in the path", "rtsp://cam/replay\nX-Injected: 1", false, "", 0},
        {"a trailing CR", "rtsp://cam/replay\r", false, "", 0},
    };
    for (const Case& c : cases) {
        ReplayAddress address;
        // Host and port are compared only for URIs that are accepted.
        EXPECT_EQ(ParseReplayAddress(c.uri, address), c.ok) << c.why;
        if (c.ok) {
            EXPECT_EQ(address.host, c.host) << c.why;
            EXPECT_EQ(address.port, c.port) << c.why;
        }
    }
    std::string uri;
    // The URI element's text is returned as it stands.
    EXPECT_EQ(ParseReplayUriReply(kHead + "<ReplayUriResult><URI>rtsp://a/b</URI></ReplayUriResult>", uri),
              CardReplyStatus::kOk);
    EXPECT_EQ(uri, "rtsp://a/b");
    // A reply without a URI element is malformed.
    EXPECT_EQ(ParseReplayUriReply(kHead + "<ReplayUriResult/>", uri), CardReplyStatus::kMalformed);
}

// Unreserved characters stay as they are; "&", "=", space, CR and LF become uppercase percent
// escapes, so a token can neither start a new parameter nor break a line.
TEST(CardRepliesTest, TokensCannotAddParameters) {
    EXPECT_EQ(EscapeQueryValue("rec-0001_a.b~"), "rec-0001_a.b~");
    EXPECT_EQ(EscapeQueryValue("a&Protocol=HTTP x\r\n"), "a%26Protocol%3DHTTP%20x%0D%0A");
}

}  // namespace
}  // namespace norvane
