/*
 * Parses the XML replies of memory-card recording queries into summary, search, page and
 * replay-URI results. Each parser loads the body with a size cap, reads fixed XPath nodes, and
 * validates counts and times. Each writes its output only on kOk and leaves it untouched
 * otherwise. Helpers split a replay URI into host and port, percent-encode query values, and
 * format a rule time as local-time digits.
 */
#include "edgestorage/card_replies.h"

#include <cctype>
#include <cstdio>
#include <string_view>

#include "control/xml_parser.h"
#include "timesync/time_helpers.h"

namespace norvane {
namespace {

// Digits only, no sign, no blanks, within 32 bits.
bool ParseCount(const std::string& text, std::uint32_t& value) {
    // Ten digits is the length of the largest 32-bit value, and ten decimal digits cannot overflow
    // the 64-bit accumulator; "4294967296" passes here but fails the range check, while "07" gives
    // 7.
    if (text.empty() || text.size() > 10) {
        return false;
    }
    std::uint64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (number > 0xFFFFFFFFull) {
        return false;
    }
    value = static_cast<std::uint32_t>(number);
    return true;
}

bool Load(CXMLParser& parser, const std::string& body) {
    // Empty or oversized bodies are refused before parsing, and the callers report them as
    // kNotXml.
    return !body.empty() && body.size() <= kMaxCardReplyBytes && parser.LoadXml(body);
}

// An XPath string literal for a value; empty when the value holds both kinds
// of quotation mark and so cannot be written as one.
std::string Literal(const std::string& value) {
    // Single quotes are preferred; a value such as It's falls through to double quotes.
    if (value.find('\'') == std::string::npos) {
        return "'" + value + "'";
    }
    if (value.find('"') == std::string::npos) {
        return "\"" + value + "\"";
    }
    return {};
}

bool ReadRecording(const CXMLParser& parser, const std::string& token, CardRecording& recording) {
    const std::string literal = Literal(token);
    // An empty token or one that cannot be quoted rejects the recording.
    if (token.empty() || literal.empty()) {
        return false;
    }
    // The predicate selects this recording's own elements by its token text.
    const std::string base = "/RecordingResult/RecordingList/Recording[RecordingToken=" + literal + "]";
    recording.token = token;
    recording.begin = ParseIsoTime(parser.GetNodeText(base + "/DateFrom"));
    recording.end = ParseIsoTime(parser.GetNodeText(base + "/DateTo"));
    recording.ruleTime = ParseIsoTime(parser.GetNodeText(base + "/RuleTime"));
    // A time of 0 is treated as unparsed; a begin equal to the end is allowed.
    if (recording.begin == 0 || recording.end == 0 || recording.ruleTime == 0 || recording.begin > recording.end) {
        return false;
    }
    std::vector<std::string> eventTimes = parser.GetNodeTexts(base + "/EventList/Event/EventTime");
    // Events past the cap are dropped without failing the recording.
    if (eventTimes.size() > kMaxEventsPerRecording) {
        eventTimes.resize(kMaxEventsPerRecording);
    }
    for (const std::string& eventTime : eventTimes) {
        const std::string eventLiteral = Literal(eventTime);
        // An event time that cannot be quoted skips only that event.
        if (eventLiteral.empty()) {
            continue;
        }
        const std::string eventBase = base + "/EventList/Event[EventTime=" + eventLiteral + "]";
        RecordingEvent event;
        event.type = parser.GetNodeText(eventBase + "/Type");
        event.value = parser.GetNodeText(eventBase + "/Value");
        event.time = ParseIsoTime(eventTime);
        recording.events.push_back(std::move(event));
    }
    return true;
}

}  // namespace

CardReplyStatus ParseSummaryReply(const std::string& body, CardSummary& summary) {
    CXMLParser parser;
    if (!Load(parser, body)) {
        return CardReplyStatus::kNotXml;
    }
    // Parsing goes into a local so the caller's summary changes only on success.
    CardSummary read;
    if (!parser.NodeExists("/SummaryResult") ||
        !ParseCount(parser.GetNodeText("/SummaryResult/NumberRecordings"), read.count)) {
        return CardReplyStatus::kMalformed;
    }
    // Dates are required only when recordings exist; a count of 0 leaves them at their defaults.
    if (read.count != 0) {
        read.earliest = ParseIsoTime(parser.GetNodeText("/SummaryResult/DateFrom"));
        read.latest = ParseIsoTime(parser.GetNodeText("/SummaryResult/DateUntil"));
        if (read.earliest == 0 || read.latest == 0 || read.earliest > read.latest) {
            return CardReplyStatus::kMalformed;
        }
    }
    summary = read;
    return CardReplyStatus::kOk;
}

CardReplyStatus ParseFindRecordingReply(const std::string& body, CardSearch& search) {
    CXMLParser parser;
    if (!Load(parser, body)) {
        return CardReplyStatus::kNotXml;
    }
    CardSearch read;
    read.token = parser.GetNodeText("/RecordingResult/SearchToken");
    // Both a non-empty search token and a valid count are required.
    if (!parser.NodeExists("/RecordingResult") || read.token.empty() ||
        !ParseCount(parser.GetNodeText("/RecordingResult/RecordingCount"), read.count)) {
        return CardReplyStatus::kMalformed;
    }
    search = std::move(read);
    return CardReplyStatus::kOk;
}

CardReplyStatus ParseSearchResultsReply(const std::string& body, CardSearchPage& page) {
    CXMLParser parser;
    if (!Load(parser, body)) {
        return CardReplyStatus::kNotXml;
    }
    CardSearchPage read;
    read.state = parser.GetNodeText("/RecordingResult/SearchState");
    if (!parser.NodeExists("/RecordingResult") || read.state.empty()) {
        return CardReplyStatus::kMalformed;
    }
    // The page's own date range is not validated; missing or unparsable dates stay 0.
    read.earliest = ParseIsoTime(parser.GetNodeText("/RecordingResult/EarliestRecording"));
    read.latest = ParseIsoTime(parser.GetNodeText("/RecordingResult/LatestRecording"));
    std::vector<std::string> tokens = parser.GetNodeTexts("/RecordingResult/RecordingList/Recording/RecordingToken");
    if (tokens.size() > kMaxRecordingsPerPage) {
        tokens.resize(kMaxRecordingsPerPage);
    }
    for (const std::string& token : tokens) {
        CardRecording recording;
        // Recordings that fail validation are left out and the page still succeeds, so the list
        // may be shorter than the token list.
        if (ReadRecording(parser, token, recording)) {
            read.recordings.push_back(std::move(recording));
        }
    }
    page = std::move(read);
    return CardReplyStatus::kOk;
}

CardReplyStatus ParseReplayUriReply(const std::string& body, std::string& uri) {
    CXMLParser parser;
    if (!Load(parser, body)) {
        return CardReplyStatus::kNotXml;
    }
    std::string read = parser.GetNodeText("/ReplayUriResult/URI");
    if (read.empty()) {
        return CardReplyStatus::kMalformed;
    }
    uri = std::move(read);
    return CardReplyStatus::kOk;
}

bool ReportsNoMemoryCard(const std::string& body) {
    CXMLParser parser;
    // True only for a body that parses and whose error text contains the phrase; anything else,
    // including non-XML, gives false.
    return Load(parser, body) && parser.GetNodeText("/Params/ERROR").find("There is no SD") != std::string::npos;
}

bool ParseReplayAddress(const std::string& uri, ReplayAddress& address) {
    constexpr std::string_view kScheme = "rtsp://";
    // The URI must be longer than the bare scheme and at most 4096 characters.
    if (uri.size() <= kScheme.size() || uri.size() > 4096) {
        return false;
    }
    // The path goes into the replay session's request lines as it stands: a
    // line break there would end a request early or add a header.
    for (const char c : uri) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return false;
        }
    }
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        if (static_cast<char>(std::tolower(static_cast<unsigned char>(uri[i]))) != kScheme[i]) {
            return false;
        }
    }
    std::size_t hostStart = kScheme.size();
    // The authority ends at the first slash or backslash, or runs to the end.
    const std::size_t authorityEnd = uri.find_first_of("/\\", hostStart);
    const std::string authority =
        uri.substr(hostStart, authorityEnd == std::string::npos ? std::string::npos : authorityEnd - hostStart);
    // Credentials in the authority are not part of the host.
    const std::size_t at = authority.rfind('@');
    // rfind picks the last '@', so an '@' inside the credentials still leaves only the host part.
    const std::string hostPort = at == std::string::npos ? authority : authority.substr(at + 1);
    const std::size_t colon = hostPort.find(':');
    ReplayAddress read;
    read.host = hostPort.substr(0, colon);
    if (read.host.empty()) {
        return false;
    }
    // Without a colon the port keeps ReplayAddress's default; a port of "0", "70000" or one with a
    // sign is rejected.
    if (colon != std::string::npos) {
        const std::string portText = hostPort.substr(colon + 1);
        std::uint32_t port = 0;
        if (!ParseCount(portText, port) || port == 0 || port > 65535) {
            return false;
        }
        read.port = static_cast<std::uint16_t>(port);
    }
    address = std::move(read);
    return true;
}

std::string EscapeQueryValue(const std::string& value) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    // Unreserved characters pass through unchanged; every other byte becomes %XX in upper-case
    // hex, so a space becomes %20 and '/' becomes %2F.
    for (unsigned char c : value) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

std::string FormatRuleTime(std::uint64_t utcFileTime) {
    SystemTime local;
    // A zero time or a failed local conversion gives an empty string.
    if (utcFileTime == 0 || !UtcToLocalSystemTime(utcFileTime, local)) {
        return {};
    }
    char text[32];
    // Fourteen digits in year, month, day, hour, minute, second order; the precision pads with
    // zeros, so month 3 is written as 03.
    std::snprintf(text, sizeof text, "%.4hu%.2hu%.2hu%.2hu%.2hu%.2hu", local.year, local.month, local.day, local.hour,
                  local.minute, local.second);
    return text;
}

}  // namespace norvane
