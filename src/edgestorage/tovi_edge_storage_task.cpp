/*
 * Downloads recordings from a device's memory card for one channel and time range and replays each
 * one over RTSP. ProcessTaskItem asks for the card summary and re-asks while the card has not yet
 * recorded the current position. PlayInterval then searches the rest of the interval, pages
 * through the results and plays each recording through its replay URI. Every HTTP call goes
 * through RequestGet, which leaves the status in lastStatus_: zero means the device gave no
 * answer, and callers use it to tell an unreachable device from one that answered badly. played_
 * holds the tokens played since StartTask, so a repeated search skips them.
 */
#include "edgestorage/tovi_edge_storage_task.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "base/log_levels.h"
#include "media/h264_media_parser.h"
#include "media/jpeg_media_parser.h"
#include "media/mpeg4_media_parser.h"
#include "timesync/time_helpers.h"

namespace norvane {
namespace {

constexpr const char* kSummaryPath = "/nvc-cgi/adrdownload.cgi?action=GetSummary";
// Page size asked for when the search reply reports a count of zero.
constexpr std::uint32_t kDefaultMaxResult = 25;
// A device that answers "Searching" for ever would hold the item and the
// device's CGI busy; after this many pages the search counts as failed.
constexpr std::uint32_t kMaxSearchingPages = 50;
// Pause between "Searching" replies that brought no recordings.
constexpr std::uint32_t kSearchingPauseMs = 100;
// Cap on the recordings kept from all pages of one search together.
constexpr std::size_t kMaxCollectedRecordings = 10000;
// Passes of one interval whose search failed with an answer before the item
// is given up.
constexpr std::uint32_t kMaxFailedPasses = 3;
// Reply text quoted in a log line at most.
constexpr std::size_t kMaxLoggedReply = 4096;
// One second in the task's time unit, which has 10,000,000 ticks per second.
constexpr std::uint64_t kOneSecond = 10'000'000ull;

// Values passed to LogRecordingProcessingState; any value other than start or completed is logged
// as a lost signal.
enum RecordingState { kStateStart, kStateCompleted, kStateFailed };

// A body of up to kMaxLoggedReply characters comes back whole; a longer one keeps its first
// kMaxLoggedReply characters followed by "...".
std::string Quoted(const std::string& body) {
    if (body.size() <= kMaxLoggedReply) {
        return body;
    }
    return body.substr(0, kMaxLoggedReply) + "...";
}

}  // namespace

// Without a driver the sender is built from a default DEVICE_INFO.
CToviEdgeStorageTask::CToviEdgeStorageTask(IDriver* driver, IEdgeStorageTaskUser* user)
    : CBaseRTSPEdgeStorageTask(driver, user), sender_(driver != nullptr ? driver->GetDeviceInfo() : DEVICE_INFO()) {}

CToviEdgeStorageTask::~CToviEdgeStorageTask() {
    // Stops the task and closes the sender before the members are destroyed.
    StopTask();
}

void CToviEdgeStorageTask::StartTask(std::uint32_t channelNumber, std::uint64_t begin, std::uint64_t end) {
    CBaseEdgeStorageTask::StartTask(channelNumber, begin, end);
    // Clears the played tokens so that a new task replays every recording in its range.
    played_.clear();
}

void CToviEdgeStorageTask::StopTask() {
    CBaseEdgeStorageTask::StopTask();
    // A request in flight ends now instead of at its time-out.
    sender_.CloseRequest();
}

// Succeeds only on a 200 reply with a non-empty body of at most kMaxCardReplyBytes, or on a 204
// reply with an empty body. lastStatus_ stays zero when nothing was sent; otherwise it holds the
// device's status even when the call returns false.
bool CToviEdgeStorageTask::RequestGet(const std::string& path, std::string& body) {
    static constexpr const char* kMethod = "norvane::CToviEdgeStorageTask::RequestGet";
    body.clear();
    // Reset first, so a failure before any answer reads as "unreachable" to the callers.
    lastStatus_ = 0;
    const std::string device = DeviceText();
    // A zero status code counts as no answer, the same as a failed send or a stopped task.
    if (IsStopped() || !Web::HttpGet(sender_, path) || sender_.StatusCode() == 0) {
        if (driver_ != nullptr) {
            driver_->Log(kLogSuppressed, "%s: Cannot send request \"%s\" to device %s. Probably device is offline",
                         kMethod, path.c_str(), device.c_str());
        }
        return false;
    }
    lastStatus_ = sender_.StatusCode();
    std::vector<std::uint8_t> bytes;
    // The loop may read one chunk past the limit, so an oversized reply shows up as size >
    // kMaxCardReplyBytes instead of being cut short unseen.
    while (!IsStopped() && bytes.size() <= kMaxCardReplyBytes) {
        if (sender_.ReadChunk(bytes, 64 * 1024, false) == 0) {
            break;
        }
    }
    sender_.CloseRequest();
    if (driver_ == nullptr) {
        return false;
    }
    switch (lastStatus_) {
        case 200:
            if (bytes.empty()) {
                driver_->Log(kLogError, "%s: %s sent incorrect response for \"%s\" request. Response is empty", kMethod,
                             device.c_str(), path.c_str());
                return false;
            }
            // An oversized reply is refused without a log line.
            if (bytes.size() > kMaxCardReplyBytes) {
                return false;
            }
            body.assign(bytes.begin(), bytes.end());
            return true;
        case 204:
            // A 204 reply succeeds with an empty body, and the parsers receive an empty string.
            return true;
        case 401:
            driver_->Log(kLogError, "%s: %s is unable to process \"%s\" request: credentials are invalid", kMethod,
                         device.c_str(), path.c_str());
            return false;
        case 404:
            driver_->Log(kLogError, "%s: The \"%s\" URL was not found on %s", kMethod, path.c_str(), device.c_str());
            return false;
        default:
            driver_->Log(kLogError, "%s: %s is unable to process \"%s\" request. HTTP status code is %u", kMethod,
                         device.c_str(), path.c_str(), lastStatus_);
            return false;
    }
}

// Builds one log line naming the method, device and request. kNotXml gets the "initialize" wording
// and every other status gets the "parse" wording; the body is shortened by Quoted.
void CToviEdgeStorageTask::LogUnparsable(const char* method, const std::string& path, const std::string& body,
                                         CardReplyStatus status) {
    if (driver_ == nullptr) {
        return;
    }
    const std::string device = DeviceText();
    std::string line = std::string("norvane::CToviEdgeStorageTask::") + method;
    if (status == CardReplyStatus::kNotXml) {
        line += ": Unable to initialize XML parser using data received from the device " + device + " by \"" + path +
                "\" request. The response data is: " + Quoted(body);
    } else {
        line += ": Unable to parse XML response from the device " + device + " for \"" + path +
                "\" request. The XML data is:" + Quoted(body);
    }
    driver_->Log(kLogError, "%s", line.c_str());
}

bool CToviEdgeStorageTask::Tovi_GetSummary(CardSummary& summary) {
    std::string body;
    if (!RequestGet(kSummaryPath, body)) {
        return false;
    }
    const CardReplyStatus status = ParseSummaryReply(body, summary);
    if (status == CardReplyStatus::kOk) {
        return true;
    }
    // A reply that fails to parse may be a report that no card is installed. That case is logged
    // as a warning instead of a parse error, and either way lastStatus_ stays non-zero.
    if (ReportsNoMemoryCard(body)) {
        if (driver_ != nullptr) {
            driver_->Log(kLogWarning,
                         "norvane::CToviEdgeStorageTask::Tovi_GetSummary: Device %s has no memory card installed",
                         DeviceText().c_str());
        }
        return false;
    }
    LogUnparsable("Tovi_GetSummary", kSummaryPath, body, status);
    return false;
}

bool CToviEdgeStorageTask::Tovi_FindRecording(std::uint64_t begin, std::uint64_t end, CardSearch& search) {
    // Returns false without sending a request, so lastStatus_ keeps the value of the previous
    // request.
    if (begin == 0 || begin >= end) {
        return false;
    }
    // The device compares whole seconds: the end is rounded up so that an
    // interval within one second still names a range.
    const std::string from = FormatRuleTime(begin);
    // Adding kOneSecond - 1 ticks moves any end that falls inside a second into the next second,
    // while an end exactly on a second stays in that second.
    const std::string to = FormatRuleTime(end + kOneSecond - 1);
    // An empty text means the time could not be formatted.
    if (from.empty() || to.empty()) {
        return false;
    }
    const std::string path = "/nvc-cgi/adrdownload.cgi?action=FindRecording&StartRuleTime=" + from +
                             "&EndRuleTime=" + to + "&Type=all&KeepAliveTime=60";
    std::string body;
    if (!RequestGet(path, body)) {
        return false;
    }
    const CardReplyStatus status = ParseFindRecordingReply(body, search);
    if (status != CardReplyStatus::kOk) {
        LogUnparsable("Tovi_FindRecording", path, body, status);
        return false;
    }
    return true;
}

// Repeats the same results request until the state is anything but "Searching", merging every page
// into one set, so recordings that compare equal collapse into one. The caller's set is replaced
// only on success.
bool CToviEdgeStorageTask::Tovi_GetRecordingSearchResults(const CardSearch& search,
                                                          std::set<CardRecording>& recordings) {
    const std::string path =
        "/nvc-cgi/adrdownload.cgi?action=GetRecordingSearchResults&SearchToken=" + EscapeQueryValue(search.token) +
        "&MaxResult=" +
        std::to_string(search.count == 0 ? kDefaultMaxResult
                                         : std::min<std::size_t>(search.count, kMaxRecordingsPerPage));
    std::set<CardRecording> collected;
    for (std::uint32_t page = 0;; ++page) {
        std::string body;
        if (IsStopped() || !RequestGet(path, body)) {
            return false;
        }
        CardSearchPage reply;
        const CardReplyStatus status = ParseSearchResultsReply(body, reply);
        if (status != CardReplyStatus::kOk) {
            LogUnparsable("Tovi_GetRecordingSearchResults", path, body, status);
            return false;
        }
        for (CardRecording& recording : reply.recordings) {
            // Once the cap is reached, the rest of each page is dropped, but paging goes on until
            // the search ends.
            if (collected.size() >= kMaxCollectedRecordings) {
                break;
            }
            collected.insert(std::move(recording));
        }
        // Any other state, including an empty one, ends the search with what was collected.
        if (reply.state != "Searching") {
            break;
        }
        // page starts at 0, so the 50th "Searching" reply abandons the search.
        if (page + 1 >= kMaxSearchingPages) {
            LogThrottled(kLogError,
                         "norvane::CToviEdgeStorageTask::Tovi_GetRecordingSearchResults: Device %s is still searching "
                         "after %u replies; the search is abandoned",
                         DeviceText().c_str(), kMaxSearchingPages);
            return false;
        }
        // Waits only after an empty page; a page with recordings is followed at once. A true
        // result from Wait means the stop event was set.
        if (reply.recordings.empty() && stopEvent_.Wait(kSearchingPauseMs)) {
            return false;
        }
    }
    recordings = std::move(collected);
    return true;
}

bool CToviEdgeStorageTask::Tovi_GetReplayUri(const std::string& token, std::string& uri) {
    const std::string path =
        "/nvc-cgi/adrdownload.cgi?action=GetReplayUri&RecordingToken=" + EscapeQueryValue(token) + "&Protocol=RTSP";
    std::string body;
    if (!RequestGet(path, body)) {
        return false;
    }
    const CardReplyStatus status = ParseReplayUriReply(body, uri);
    if (status != CardReplyStatus::kOk) {
        LogUnparsable("Tovi_GetReplayUri", path, body, status);
        return false;
    }
    return true;
}

// Returns true when the item is finished (played, skipped or given up) and false to keep it. A
// failed summary keeps the item only when the device gave no answer. The position pointer is
// stored so PlayRecording can advance the handler's position.
bool CToviEdgeStorageTask::ProcessTaskItem(std::uint64_t* position) {
    static constexpr const char* kMethod = "norvane::CToviEdgeStorageTask::ProcessTaskItem";
    handlerPosition_ = position;
    const std::string device = DeviceText();
    const std::uint32_t channel = channel_.load();
    const std::uint64_t end = end_.load();
    // Up to kMaxCardPolls summaries, cardPollMs_ apart; with the defaults this is 48 × 15 = 720
    // minutes before the interval is skipped.
    for (std::uint32_t attempt = 0; attempt < kMaxCardPolls; ++attempt) {
        if (IsStopped()) {
            break;
        }
        CardSummary summary;
        if (!Tovi_GetSummary(summary)) {
            return lastStatus_ != 0;
        }
        const std::uint64_t current = Position();
        // Plays only when the card has recordings and its latest one reaches the current position;
        // otherwise the card has not caught up and the loop waits.
        if (summary.count != 0 && summary.latest >= current) {
            // The whole interval ends before the card's earliest recording, so nothing of it can
            // be played.
            if (end < summary.earliest) {
                if (driver_ != nullptr) {
                    driver_->Log(kLogInformation,
                                 "%s: The device %s has no recorded material before %s. The time interval from %s to "
                                 "%s for channel %u will be skipped.",
                                 kMethod, device.c_str(), FormatLocalTime(summary.earliest).c_str(),
                                 FormatLocalTime(current).c_str(), FormatLocalTime(end).c_str(), channel);
                }
                return true;
            }
            const Outcome outcome = PlayInterval();
            // kKeep and kStopped both keep the item.
            return outcome == Outcome::kDone;
        }
        std::string state = "no recorded material";
        if (summary.latest != 0) {
            state += " after " + FormatLocalTime(summary.latest);
        }
        if (driver_ != nullptr) {
            driver_->Log(kLogInformation,
                         "%s: The device %s has %s. The driver will monitor SD card state of this device each %u "
                         "minutes...",
                         kMethod, device.c_str(), state.c_str(), kCardPollMinutes);
        }
        if (stopEvent_.Wait(cardPollMs_)) {
            break;
        }
    }
    if (driver_ != nullptr) {
        driver_->Log(kLogInformation,
                     "%s: No new material was recorded by the device %s to SD card during %u minutes. The time "
                     "interval from %s to %s for channel %u will be skipped.",
                     kMethod, device.c_str(), kCardPollMinutes * kMaxCardPolls, FormatLocalTime(Position()).c_str(),
                     FormatLocalTime(end).c_str(), channel);
    }
    return true;
}

// Repeats search-and-play passes until the position reaches the interval's end. Returns kKeep when
// the device stops answering or a recording fails to play, and kDone when nothing is left or after
// kMaxFailedPasses answered failures in a row.
CToviEdgeStorageTask::Outcome CToviEdgeStorageTask::PlayInterval() {
    const std::uint64_t end = end_.load();
    std::uint32_t failedPasses = 0;
    while (!IsStopped() && Position() < end) {
        CardSearch search;
        std::set<CardRecording> recordings;
        // Position() grows as recordings play, so each pass searches only what remains.
        if (!Tovi_FindRecording(Position(), end, search) || !Tovi_GetRecordingSearchResults(search, recordings)) {
            if (IsStopped()) {
                break;
            }
            // Unreachable: the handler keeps the item. A device that answers
            // but fails the search gets a few passes, not an endless loop.
            if (lastStatus_ == 0) {
                return Outcome::kKeep;
            }
            if (++failedPasses >= kMaxFailedPasses) {
                return Outcome::kDone;
            }
            continue;
        }
        // A successful search resets the count, so only consecutive failed passes give the item
        // up.
        failedPasses = 0;
        bool playedAny = false;
        for (const CardRecording& recording : recordings) {
            if (IsStopped()) {
                break;
            }
            // Skips recordings that start at or after the end, that end at or before the position,
            // or that were already played during this task.
            if (recording.begin >= end || Position() >= recording.end || played_.count(recording.token) != 0) {
                continue;
            }
            if (!PlayRecording(recording)) {
                return IsStopped() ? Outcome::kStopped : Outcome::kKeep;
            }
            // A token is added only after a successful play, so a recording that failed is tried
            // again when the item is processed next.
            played_.insert(recording.token);
            playedAny = true;
        }
        // The card holds nothing more of the interval (its recordings end
        // early or were all played): another search would find the same.
        if (!playedAny) {
            break;
        }
    }
    return IsStopped() ? Outcome::kStopped : Outcome::kDone;
}

// Returns false only when the device did not answer the URI request or the session ended other
// than at its limit or end of stream. An answered but unusable URI reply returns true, so the
// recording counts as played.
bool CToviEdgeStorageTask::PlayRecording(const CardRecording& recording) {
    if (!Tovi_GetReplayUri(recording.token, replayUri_)) {
        return lastStatus_ != 0;
    }
    ReplayAddress address;
    if (!ParseReplayAddress(replayUri_, address)) {
        LogThrottled(kLogError,
                     "norvane::CToviEdgeStorageTask::PlayRecording: Device %s sent an unusable replay URI \"%s\"",
                     DeviceText().c_str(), Quoted(replayUri_).c_str());
        return true;
    }
    // The session always goes to the device itself: a URI naming another
    // host is taken for its path and port only.
    const std::size_t authority = replayUri_.find("://") + 3;
    const std::size_t pathStart = replayUri_.find_first_of("/\\", authority);
    std::string path = pathStart == std::string::npos ? std::string() : replayUri_.substr(pathStart + 1);
    std::replace(path.begin(), path.end(), '\\', '/');

    // Taken before StartRecording, so the start log shows the position playback resumes from.
    const std::uint64_t since = Position();
    StartRecording(recording.begin);
    // The session ends at whichever comes first: the recording's end or the task's end.
    const std::uint64_t limit = std::min(recording.end, end_.load());
    LogRecordingProcessingState(recording, kStateStart, since);
    const PlayResult result = PlaySession(path, address.port, limit);
    const bool success = result == PlayResult::kReachedLimit || result == PlayResult::kEndOfStream;
    // A stopped session is logged neither as completed nor as failed.
    if (result != PlayResult::kStopped) {
        LogRecordingProcessingState(recording, success ? kStateCompleted : kStateFailed, since);
    }
    // The handler's position only ever moves forward.
    if (handlerPosition_ != nullptr) {
        *handlerPosition_ = std::max(*handlerPosition_, Position());
    }
    return success;
}

void CToviEdgeStorageTask::LogRecordingProcessingState(const CardRecording& recording, int state, std::uint64_t since) {
    static constexpr const char* kMethod = "norvane::CToviEdgeStorageTask::LogRecordingProcessingState";
    if (driver_ == nullptr) {
        return;
    }
    const std::string device = DeviceText();
    const std::uint32_t frames = FrameCount();
    switch (state) {
        case kStateStart: {
            std::string channel;
            // Names the channel only when the driver has more than one channel.
            if (driver_->GetChannelCount() > 1) {
                channel = "channel " + std::to_string(channel_.load()) + " of ";
            }
            driver_->Log(kLogInformation,
                         "%s: Start receiving of video from recording item %s (from %s to %s) since %s for %sdevice %s",
                         kMethod, recording.token.c_str(), FormatLocalTime(recording.begin).c_str(),
                         FormatLocalTime(recording.end).c_str(), FormatLocalTime(since).c_str(), channel.c_str(),
                         device.c_str());
            break;
        }
        case kStateCompleted:
            if (frames != 0) {
                driver_->Log(kLogInformation,
                             "%s: Processing of recording item %s on device %s is completed. %u frames were received",
                             kMethod, recording.token.c_str(), device.c_str(), frames);
            } else {
                driver_->Log(kLogWarning,
                             "%s: Processing of recording item %s on device %s is completed. No new frames were "
                             "received from this file",
                             kMethod, recording.token.c_str(), device.c_str());
            }
            break;
        default:
            if (frames != 0) {
                driver_->Log(kLogError,
                             "%s: Signal was lost during processing of recording item %s for device %s. %u frames "
                             "were received",
                             kMethod, recording.token.c_str(), device.c_str(), frames);
            } else {
                driver_->Log(kLogError, "%s: Signal was lost during processing of recording item %s for device %s",
                             kMethod, recording.token.c_str(), device.c_str());
            }
            break;
    }
}

// Chooses the parser by the video encoding name up to '/', lowered and matched by prefix; for
// example, "H264/90000" becomes "h264". An empty name (or no video media) selects JPEG. An
// unmatched name or a failed allocation leaves no parser and returns false, with a log line unless
// the name is empty.
bool CToviEdgeStorageTask::SdpInfoReceived(const SdpDescription& description) {
    // Drops the previous session's parser first, so a failed choice leaves none behind.
    parser_.reset();
    const MediaDescription* video = description.Media(kMediaKindVideo);
    std::string name = video != nullptr ? video->encoding.substr(0, video->encoding.find('/')) : std::string();
    std::string lowered = name;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    try {
        if (lowered.empty() || lowered.rfind("jpeg", 0) == 0) {
            parser_ = std::make_unique<CJpegRTPMediaParser>(driver_);
        } else if (lowered.rfind("h264", 0) == 0) {
            parser_ = std::make_unique<CH264RTPMediaParser>(driver_);
        } else if (lowered.rfind("mpeg4", 0) == 0 || lowered.rfind("mp4v", 0) == 0) {
            parser_ = std::make_unique<CMpeg4RTPMediaParser>(driver_);
        }
    } catch (const std::bad_alloc&) {
        parser_.reset();
    }
    if (parser_ == nullptr) {
        if (!lowered.empty() && driver_ != nullptr) {
            driver_->Log(kLogError,
                         "%s: Unable to handle RTP video data from device %s - unexpected payload type \"%s\"",
                         "norvane::CToviEdgeStorageTask::SdpInfoReceived", DeviceText().c_str(), Quoted(name).c_str());
        }
        return false;
    }
    // The parser hands its frames back to this task.
    parser_->SetClient(this);
    parser_->SetParameterSets(description.sps, description.pps, description.config);
    return true;
}

}  // namespace norvane
