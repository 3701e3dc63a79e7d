#pragma once
// The memory card's replies to adrdownload.cgi, read into plain records.
// Each reader takes the whole reply body and fails closed: a value that is
// missing, malformed or out of order makes the whole reply unusable, because
// a wrong time here means replaying the wrong minutes into the archive.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace norvane {

// What the card holds overall (GetSummary).
struct CardSummary {
    std::uint64_t earliest = 0;  // file time (UTC); 0 when the card is empty
    std::uint64_t latest = 0;
    std::uint32_t count = 0;
};

// The answer to FindRecording.
struct CardSearch {
    std::string token;
    std::uint32_t count = 0;
};

struct RecordingEvent {
    std::string type;
    std::string value;
    std::uint64_t time = 0;
};

struct CardRecording {
    std::string token;
    std::uint64_t begin = 0;  // "DateFrom"
    std::uint64_t end = 0;    // "DateTo"
    std::uint64_t ruleTime = 0;
    std::vector<RecordingEvent> events;

    bool operator<(const CardRecording& other) const {
        return std::tie(begin, end, token) < std::tie(other.begin, other.end, other.token);
    }
};

// One page of GetRecordingSearchResults.
struct CardSearchPage {
    std::string state;  // "Searching" while the device is still looking
    std::uint64_t earliest = 0;
    std::uint64_t latest = 0;
    std::vector<CardRecording> recordings;  // only the usable ones
};

// The largest reply the task reads; a card with thousands of recordings
// answers in pages far below this.
inline constexpr std::size_t kMaxCardReplyBytes = 1024 * 1024;
// Recordings taken from one page; the device pages its answers, so more is
// a device that ignores MaxResult.
inline constexpr std::size_t kMaxRecordingsPerPage = 1000;
inline constexpr std::size_t kMaxEventsPerRecording = 64;

enum class CardReplyStatus {
    kOk,
    kNotXml,     // the body did not load as XML
    kMalformed,  // the root or a value is missing or unusable
};

CardReplyStatus ParseSummaryReply(const std::string& body, CardSummary& summary);
CardReplyStatus ParseFindRecordingReply(const std::string& body, CardSearch& search);
CardReplyStatus ParseSearchResultsReply(const std::string& body, CardSearchPage& page);
CardReplyStatus ParseReplayUriReply(const std::string& body, std::string& uri);

// Whether an unparsable GetSummary reply is the device saying it has no card.
bool ReportsNoMemoryCard(const std::string& body);

// Where a replay URI points: its host and the RTSP port written after the
// host and a colon (554 when none). False for anything but an rtsp:// URI
// with a host and a usable port.
struct ReplayAddress {
    std::string host;
    std::uint16_t port = 554;
};
bool ParseReplayAddress(const std::string& uri, ReplayAddress& address);

// A token or time as it may stand in a request's query: unreserved
// characters as they are, everything else percent-encoded, so that a device
// token cannot add parameters or break the request line.
std::string EscapeQueryValue(const std::string& value);

// "YYYYMMDDhhmmss" of a file time in the recorder's local time, as
// FindRecording expects; empty when the time cannot be converted.
std::string FormatRuleTime(std::uint64_t utcFileTime);

}  // namespace norvane
