// adrdownload.cgi: the memory card's summary, recording search and replay URIs.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>

#include "camsim/device.h"
#include "camsim/device_handlers.h"
#include "camsim/media/media_server.h"

namespace camsim {
namespace {

// At most this many open searches are kept; the oldest is forgotten first.
constexpr std::size_t kMaxSearches = 32;
// Upper bound accepted for MaxResult.
constexpr long kMaxResults = 1000;

HttpResponse Xml(std::string body) {
    HttpResponse response;
    response.contentType = "text/xml";
    response.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n" + body;
    return response;
}

// Errors travel in the XML body in the form #400|BAD REQUEST|action|reason.
HttpResponse XmlError(const std::string& action, const std::string& reason) {
    return Xml("<Params><ERROR>#400|BAD REQUEST|" + action + "|" + reason + "</ERROR></Params>\r\n");
}

// Microseconds since 1970 as the card writes times: UTC, to the millisecond.
std::string IsoTime(std::int64_t micros) {
    // Both divisions round down, also for times before 1970. Micros -1 gives millis -1 and second
    // -1, so the printed fraction is -1 - (-1000) = 999.
    const std::int64_t millis = micros >= 0 ? micros / 1000 : (micros - 999) / 1000;
    const std::time_t value = static_cast<std::time_t>(millis >= 0 ? millis / 1000 : (millis - 999) / 1000);
    std::tm parts{};
    gmtime_r(&value, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>(millis - static_cast<std::int64_t>(value) * 1000));
    return text;
}

// "YYYYMMDDhhmmss" as a calendar time; false unless exactly that and a real date.
bool ParseRuleTime(const std::string& text, std::int64_t& seconds) {
    // The text must be exactly fourteen digits; a sign, spaces or shorter text fail before stoi
    // runs.
    if (text.size() != 14 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    std::tm parts{};
    parts.tm_year = std::stoi(text.substr(0, 4)) - 1900;
    parts.tm_mon = std::stoi(text.substr(4, 2)) - 1;
    parts.tm_mday = std::stoi(text.substr(6, 2));
    parts.tm_hour = std::stoi(text.substr(8, 2));
    parts.tm_min = std::stoi(text.substr(10, 2));
    parts.tm_sec = std::stoi(text.substr(12, 2));
    const std::tm wanted = parts;
    // timegm normalises out-of-range fields, so day 31 in a 30-day month, or month 13, rolls over.
    // Comparing with the wanted fields rejects those; the year is not compared.
    seconds = timegm(&parts);
    return parts.tm_mday == wanted.tm_mday && parts.tm_mon == wanted.tm_mon && parts.tm_hour == wanted.tm_hour &&
           parts.tm_min == wanted.tm_min && parts.tm_sec == wanted.tm_sec;
}

// The first match wins and later duplicates are ignored. The pointer points into form and is valid
// only as long as form is.
const std::string* Value(const Form& form, const char* key) {
    for (const auto& [name, value] : form) {
        if (name == key)
            return &value;
    }
    return nullptr;
}

}  // namespace

HttpResponse DeviceHandlers::HandleRecordings(const HttpRequest& request) {
    const Profile& profile = device_.GetProfile();
    // Other series answer as if the CGI did not exist.
    if (profile.series != "ipn") {
        HttpResponse response;
        response.status = 404;
        response.contentType = "text/html";
        response.body = "<html><body><h1>404 Not Found</h1></body></html>\r\n";
        return response;
    }
    Form form;
    // The action must be the first parameter, not just present somewhere.
    if (!ParseForm(request.query, form) || form.empty() || form[0].first != "action") {
        return XmlError("", "malformed request");
    }
    const std::string& action = form[0].second;
    // Unknown actions are refused before the card is checked, so they get #400 even when there is
    // no card.
    if (action != "GetSummary" && action != "FindRecording" && action != "GetRecordingSearchResults" &&
        action != "GetReplayUri") {
        return XmlError(action, "unknown action");
    }
    if (!profile.memoryCard.present || device_.Card().Removed()) {
        return Xml("<Params><ERROR>#500|ERROR|" + action + "|There is no SD</ERROR></Params>\r\n");
    }
    if (action == "GetSummary")
        return Xml(Summary());
    if (action == "FindRecording")
        return FindRecording(form);
    if (action == "GetRecordingSearchResults")
        return SearchResults(form);
    return ReplayUri(form);
}

std::vector<CardEntry> DeviceHandlers::CardEntries() const {
    std::vector<CardEntry> entries;
    if (device_.Card().Removed())
        return entries;
    // Profile recordings are given in seconds and become microseconds here; entries written to the
    // card follow them.
    for (const RecordingProfile& recording : device_.GetProfile().memoryCard.recordings) {
        entries.push_back({recording.token, recording.from * 1000000, recording.to * 1000000, recording.channel});
    }
    for (CardEntry& entry : device_.Card().Entries())
        entries.push_back(std::move(entry));
    return entries;
}

std::string DeviceHandlers::Summary() const {
    const std::vector<CardEntry> recordings = CardEntries();
    std::string body =
        "<SummaryResult>\r\n<NumberRecordings>" + std::to_string(recordings.size()) + "</NumberRecordings>\r\n";
    // With no recordings, the dates are left out.
    if (!recordings.empty()) {
        std::int64_t earliest = recordings.front().fromMicros, latest = recordings.front().toMicros;
        for (const CardEntry& recording : recordings) {
            earliest = std::min(earliest, recording.fromMicros);
            latest = std::max(latest, recording.toMicros);
        }
        body += "<DateFrom>" + IsoTime(earliest) + "</DateFrom>\r\n<DateUntil>" + IsoTime(latest) + "</DateUntil>\r\n";
    }
    return body + "</SummaryResult>\r\n";
}

HttpResponse DeviceHandlers::FindRecording(const Form& form) {
    const std::string* start = Value(form, "StartRuleTime");
    const std::string* end = Value(form, "EndRuleTime");
    const std::string* type = Value(form, "Type");
    const std::string* keepAlive = Value(form, "KeepAliveTime");
    std::int64_t from = 0, to = 0;
    if (!start || !end || !type || !keepAlive)
        return XmlError("FindRecording", "missing parameter");
    // from must be strictly before to; equal times are refused.
    if (!ParseRuleTime(*start, from) || !ParseRuleTime(*end, to) || from >= to) {
        return XmlError("FindRecording", "invalid time");
    }
    if (*type != "all" && *type != "continuous" && *type != "event")
        return XmlError("FindRecording", "invalid type");
    // The recorder sends its own local time; the card compares in the device's zone.
    from -= device_.ZoneOffsetSeconds();
    to -= device_.ZoneOffsetSeconds();
    Search search;
    for (CardEntry& recording : CardEntries()) {
        // The overlap test has strict ends: a recording that ends exactly at the start, or starts
        // exactly at the end, is left out.
        if (recording.toMicros > from * 1000000 && recording.fromMicros < to * 1000000)
            search.recordings.push_back(std::move(recording));
    }
    std::lock_guard lock(mutex_);
    // The search answers Searching for this many result calls before it hands out recordings.
    search.searchingLeft = searchingPages_;
    const std::string token = "search-" + std::to_string(++searchCounter_);
    const std::size_t count = search.recordings.size();
    searches_.emplace(token, std::move(search));
    searchOrder_.push_back(token);
    // Creating the 33rd search forgets the oldest token, which from then on reads as an invalid
    // search token.
    while (searchOrder_.size() > kMaxSearches) {
        searches_.erase(searchOrder_.front());
        searchOrder_.pop_front();
    }
    return Xml("<RecordingResult>\r\n<SearchToken>" + token + "</SearchToken>\r\n<RecordingCount>" +
               std::to_string(count) + "</RecordingCount>\r\n</RecordingResult>\r\n");
}

HttpResponse DeviceHandlers::SearchResults(const Form& form) {
    const std::string* token = Value(form, "SearchToken");
    const std::string* maxText = Value(form, "MaxResult");
    long maxResult = 0;
    if (!token || !maxText)
        return XmlError("GetRecordingSearchResults", "missing parameter");
    auto [ptr, error] = std::from_chars(maxText->data(), maxText->data() + maxText->size(), maxResult);
    // The whole text must be a decimal integer from 1 to kMaxResults. from_chars accepts no spaces
    // or plus sign, and it reports an error for values out of range.
    if (error != std::errc() || ptr != maxText->data() + maxText->size() || maxResult < 1 || maxResult > kMaxResults) {
        return XmlError("GetRecordingSearchResults", "invalid MaxResult");
    }
    std::lock_guard lock(mutex_);
    auto found = searches_.find(*token);
    if (found == searches_.end())
        return XmlError("GetRecordingSearchResults", "invalid search token");
    Search& search = found->second;
    const std::vector<CardEntry>& recordings = search.recordings;
    std::size_t take = 0;
    // While searching pages remain, each call uses one up and returns no recordings.
    if (search.searchingLeft > 0) {
        --search.searchingLeft;
    } else {
        // After that, the page is the smallest of what is left, MaxResult, and pageSize_ when it
        // is set. Example: 5 recordings, MaxResult 2 and no page size give calls returning 2, 2
        // and 1, and only the last says Completed.
        take = std::min<std::size_t>(search.recordings.size() - search.next, static_cast<std::size_t>(maxResult));
        if (pageSize_ > 0)
            take = std::min<std::size_t>(take, pageSize_);
    }
    const std::size_t first = search.next;
    search.next += take;
    const bool more = search.searchingLeft > 0 || search.next < search.recordings.size();
    std::string body =
        "<RecordingResult>\r\n<SearchState>" + std::string(more ? "Searching" : "Completed") + "</SearchState>\r\n";
    // Earliest and latest cover the whole search, not just this page.
    if (!search.recordings.empty()) {
        std::int64_t earliest = recordings.front().fromMicros, latest = recordings.front().toMicros;
        for (const CardEntry& recording : recordings) {
            earliest = std::min(earliest, recording.fromMicros);
            latest = std::max(latest, recording.toMicros);
        }
        body += "<EarliestRecording>" + IsoTime(earliest) + "</EarliestRecording>\r\n<LatestRecording>" +
                IsoTime(latest) + "</LatestRecording>\r\n";
    }
    body += "<RecordingList>\r\n";
    for (std::size_t i = first; i < first + take; ++i) {
        const CardEntry& recording = recordings[i];
        body += "<Recording>\r\n<RecordingToken>" + recording.token + "</RecordingToken>\r\n<DateFrom>" +
                IsoTime(recording.fromMicros) + "</DateFrom>\r\n<DateTo>" + IsoTime(recording.toMicros) +
                "</DateTo>\r\n<RuleTime>" + IsoTime(recording.fromMicros) +
                "</RuleTime>\r\n<EventList>\r\n<Event>\r\n<Type>continuous</Type>\r\n<Value>1</Value>\r\n" +
                "<EventTime>" + IsoTime(recording.fromMicros) +
                "</EventTime>\r\n</Event>\r\n</EventList>\r\n</Recording>\r\n";
    }
    body += "</RecordingList>\r\n</RecordingResult>\r\n";
    // A completed search is forgotten, so its token is invalid afterwards.
    if (!more) {
        searches_.erase(found);
        searchOrder_.erase(std::remove(searchOrder_.begin(), searchOrder_.end(), *token), searchOrder_.end());
    }
    return Xml(body);
}

HttpResponse DeviceHandlers::ReplayUri(const Form& form) {
    const std::string* token = Value(form, "RecordingToken");
    const std::string* protocol = Value(form, "Protocol");
    if (!token || !protocol)
        return XmlError("GetReplayUri", "missing parameter");
    if (*protocol != "RTSP")
        return XmlError("GetReplayUri", "invalid protocol");
    // The token is looked up among the recordings on the card now, so a recording found earlier
    // that is no longer on the card is refused.
    for (const CardEntry& recording : CardEntries()) {
        if (recording.token == *token) {
            // The camsim:: prefix picks the free function rather than this member of the same
            // name.
            return Xml("<ReplayUriResult>\r\n<URI>" +
                       camsim::ReplayUri(device_.Address(), device_.RtspPort(), recording.token) +
                       "</URI>\r\n</ReplayUriResult>\r\n");
        }
    }
    return XmlError("GetReplayUri", "invalid recording token");
}

}  // namespace camsim
