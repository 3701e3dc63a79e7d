/*
 * Builds the gap ledger from two streams, frames passed through LedgerSink and driver log lines.
 * OnFrame classifies each frame by comparing its timestamp with the newest live time. It opens a
 * gap entry when live time jumps by more than the threshold and credits older frames to the open
 * gap they fall in. OnLogLine matches edge-storage work-item lines to the same entries through
 * EntryFor and attaches a reason to the item being processed. Finish fills in the remaining
 * reasons at the end, and the report methods work on copies; all ledger state is guarded by one
 * mutex.
 */
#include "host/gap_ledger.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>

#include "host/os_services.h"

namespace fennocap::host {
namespace {

// Converts the frame's calendar fields, read as UTC, to milliseconds since 1970; a negative
// conversion result gives 0, which the ledger treats as no time.
uint64_t FrameTimeMs(const norvane::ipcapture::FrameTime& time) {
    std::tm parts{};
    parts.tm_year = time.year - 1900;
    parts.tm_mon = time.month - 1;
    parts.tm_mday = time.day;
    parts.tm_hour = time.hour;
    parts.tm_min = time.minute;
    parts.tm_sec = time.second;
    const std::time_t seconds = UtcSecondsFromParts(parts);
    return seconds < 0 ? 0 : static_cast<uint64_t>(seconds) * 1000 + time.milliseconds;
}

// The driver writes times in its log as local "YYYY/MM/DD hh:mm:ss.mmm".
uint64_t LogTimeMs(const std::string& text) {
    std::tm parts{};
    unsigned milliseconds = 0;
    // All seven fields must parse, else the result is 0; a text without the millisecond part
    // matches only six fields and yields 0.
    if (std::sscanf(text.c_str(), "%d/%d/%d %d:%d:%d.%u", &parts.tm_year, &parts.tm_mon, &parts.tm_mday, &parts.tm_hour,
                    &parts.tm_min, &parts.tm_sec, &milliseconds) != 7) {
        return 0;
    }
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    // -1 lets mktime decide whether daylight saving applied, so log times near a change convert by
    // the local rules instead of a fixed offset.
    parts.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&parts);
    return seconds < 0 ? 0 : static_cast<uint64_t>(seconds) * 1000 + milliseconds;
}

// The text between `key="` and the next quotation mark.
std::string Attribute(const std::string& line, const char* key) {
    const std::string marker = std::string(key) + "=\"";
    // Only the first occurrence of the key is used; a missing key or an unclosed quote gives an
    // empty string, which LogTimeMs turns into 0.
    const std::size_t start = line.find(marker);
    if (start == std::string::npos)
        return {};
    const std::size_t end = line.find('"', start + marker.size());
    return end == std::string::npos ? std::string() : line.substr(start + marker.size(), end - start - marker.size());
}

std::string UtcText(uint64_t ms) {
    // 0 is the ledger's unknown time, such as the end of a gap that is still open, and it prints
    // as a dash.
    if (ms == 0)
        return "-";
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm parts{};
    UtcParts(seconds, parts);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03uZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<unsigned>(ms % 1000));
    return text;
}

// A frame interval's worth of a gap may stay open at its end: the last card
// picture stands until the first live one.
constexpr uint64_t kFilledSlackMs = 250;

double FilledSeconds(const GapEntry& entry) {
    return entry.filledUntilMs > entry.beginMs ? static_cast<double>(entry.filledUntilMs - entry.beginMs) / 1000 : 0;
}

double GapSeconds(const GapEntry& entry) {
    return entry.endMs > entry.beginMs ? static_cast<double>(entry.endMs - entry.beginMs) / 1000 : 0;
}

bool Filled(const GapEntry& entry) {
    // A gap counts as filled once it has ended and card frames reach within the slack of its end:
    // with begin 10000, end 15000 and the last card frame at 14800, 14800 + 250 >= 15000, so it is
    // filled.
    return entry.endMs != 0 && entry.filledUntilMs != 0 && entry.filledUntilMs + kFilledSlackMs >= entry.endMs;
}

// Takes the first explanation that applies: none for a filled gap, then a reason set from the log,
// then an open end, then a gap the driver never reported, and finally whether any card frame
// arrived.
std::string Reason(const GapEntry& entry) {
    if (Filled(entry))
        return {};
    if (!entry.reason.empty())
        return entry.reason;
    if (entry.endMs == 0)
        return "stopped: the live stream had not returned when the capture ended";
    if (!entry.reportedByDriver)
        return "no work item from the driver (edge storage off or not supported by the device)";
    return entry.cardFrames == 0 ? "nothing recorded on the card for it" : "the card holds no recording of the rest";
}

}  // namespace

uint64_t GapLedger::NowMs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

void GapLedger::OnFrame(const norvane::ipcapture::FrameTime& time, uint32_t /*bytes*/) {
    const uint64_t ms = FrameTimeMs(time);
    const uint64_t arrival = NowMs();
    std::lock_guard lock(mutex_);
    // Only a frame newer than every live frame seen counts as live; equal or older times are card
    // replay.
    if (ms > newestLiveMs_) {
        // A jump larger than the threshold records the gap between the previous newest time and
        // this one: with threshold 2000, newest 10000 and a frame at 13000, the gap is
        // 10000..13000. The first frame only seeds the clock.
        if (newestLiveMs_ != 0 && ms - newestLiveMs_ > thresholdMs_) {
            GapEntry* entry = EntryFor(newestLiveMs_, ms);
            entry->endMs = ms;
        }
        newestLiveMs_ = ms;
        lastLiveArrivalMs_ = arrival;
        ++liveFrames_;
        return;
    }
    ++cardFrames_;
    // A card frame is credited only to the first entry whose open interval contains it; frames
    // outside every gap count in the total but belong to no entry.
    for (GapEntry& entry : entries_) {
        if (ms > entry.beginMs && (entry.endMs == 0 || ms < entry.endMs)) {
            ++entry.cardFrames;
            entry.filledUntilMs = std::max(entry.filledUntilMs, ms);
            return;
        }
    }
}

GapEntry* GapLedger::EntryFor(uint64_t beginMs, uint64_t endMs) {
    for (GapEntry& entry : entries_) {
        // The driver's begin is the last live frame before the gap; a
        // postponed item starts later, inside the gap.
        const bool sameBegin = entry.beginMs + 1000 >= beginMs && beginMs + 1000 >= entry.beginMs;
        const bool inside = beginMs >= entry.beginMs && (entry.endMs == 0 || beginMs < entry.endMs);
        if (sameBegin || inside) {
            if (entry.endMs == 0 && endMs != 0)
                entry.endMs = endMs;
            return &entry;
        }
    }
    GapEntry entry;
    entry.beginMs = beginMs;
    entry.endMs = endMs;
    // The returned pointer points into the vector and is valid only until the next push_back, so
    // callers use it at once under the lock.
    entries_.push_back(entry);
    return &entries_.back();
}

GapEntry* GapLedger::CurrentItem() {
    return currentItem_ >= 0 && static_cast<std::size_t>(currentItem_) < entries_.size() ? &entries_[currentItem_]
                                                                                         : nullptr;
}

void GapLedger::OnLogLine(const HostLogLine& line) {
    const std::string& text = line.text;
    std::lock_guard lock(mutex_);
    if (text.find("Work Item (") != std::string::npos) {
        const uint64_t begin = LogTimeMs(Attribute(text, "begin_time"));
        const uint64_t end = LogTimeMs(Attribute(text, "end_time"));
        if (text.find("Processing started.") != std::string::npos) {
            GapEntry* entry = EntryFor(begin, end);
            entry->reportedByDriver = true;
            entry->finished = false;
            // Stores an index, not the pointer, because later EntryFor calls may grow the vector
            // and move the entries.
            currentItem_ = static_cast<int>(entry - entries_.data());
        } else if (text.find("Processing finished.") != std::string::npos) {
            // A finish line with no matching start leaves nothing to mark; the current item is
            // cleared either way.
            if (GapEntry* entry = CurrentItem())
                entry->finished = true;
            currentItem_ = -1;
        }
        return;
    }
    GapEntry* entry = CurrentItem();
    std::string reason;
    // The checks run in order and the first match sets the reason; the no-card flag is kept even
    // when no item is current, so Finish can apply it to unreported gaps.
    if (text.find("has no memory card installed") != std::string::npos) {
        noCard_ = true;
        reason = "no card: the device has no memory card";
    } else if (text.find("has no recorded material") != std::string::npos ||
               text.find("No new material was recorded") != std::string::npos) {
        reason = "nothing recorded on the card for it";
    } else if (text.find("Signal was lost during processing of recording item") != std::string::npos) {
        reason = "device unreachable: the replay from the card was lost";
    } else if (text.find("Probably device is offline") != std::string::npos) {
        reason = "device unreachable";
    } else if (text.find("CToviEdgeStorageTask") != std::string::npos &&
               (text.find("is unable to process") != std::string::npos ||
                text.find("was not found on") != std::string::npos || text.find("Unable to") != std::string::npos)) {
        reason = "the device refused or garbled the card requests";
    } else if (text.find("will be processed later") != std::string::npos) {
        reason = "stopped: the channel closed; postponed";
    } else if (text.find("Video receiving thread for device") != std::string::npos) {
        reason = "stopped: the driver stopped";
    }
    // A later matching line overwrites an earlier reason for the same item, so the last
    // explanation logged stands.
    if (entry != nullptr && !reason.empty())
        entry->reason = reason;
}

// The time argument is not read; only empty reasons are filled here, so reasons taken from the log
// keep precedence.
void GapLedger::Finish(uint64_t /*nowMs*/) {
    std::lock_guard lock(mutex_);
    for (GapEntry& entry : entries_) {
        if (!entry.finished && entry.reportedByDriver && entry.reason.empty() && !Filled(entry))
            entry.reason = "stopped: the capture ended while the gap was being filled";
        if (!entry.reportedByDriver && entry.reason.empty() && noCard_)
            entry.reason = "no card: the device has no memory card";
    }
}

std::vector<GapEntry> GapLedger::Entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

uint64_t GapLedger::LiveFrames() const {
    std::lock_guard lock(mutex_);
    return liveFrames_;
}

uint64_t GapLedger::CardFrames() const {
    std::lock_guard lock(mutex_);
    return cardFrames_;
}

std::string GapLedger::Progress(uint64_t nowMs) const {
    std::lock_guard lock(mutex_);
    char text[160];
    // Outage wins over fill progress: it shows once live frames have arrived but none within the
    // threshold of wall-clock time, measured by arrival and not by frame time.
    if (liveFrames_ != 0 && nowMs > lastLiveArrivalMs_ + thresholdMs_) {
        std::snprintf(text, sizeof text, " | OUTAGE %.0f s (no live frame since %s)",
                      static_cast<double>(nowMs - lastLiveArrivalMs_) / 1000, UtcText(newestLiveMs_).c_str());
        return text;
    }
    if (currentItem_ >= 0 && static_cast<std::size_t>(currentItem_) < entries_.size()) {
        const GapEntry& entry = entries_[currentItem_];
        std::snprintf(text, sizeof text, " | FILL from card: %llu frames, %.1f of %.1f s",
                      static_cast<unsigned long long>(entry.cardFrames), FilledSeconds(entry), GapSeconds(entry));
        return text;
    }
    return {};
}

void GapLedger::PrintSummary(std::FILE* out) const {
    const std::vector<GapEntry> entries = Entries();
    std::fprintf(out, "gap ledger: %zu outage(s); live frames %llu, card frames %llu\n", entries.size(),
                 static_cast<unsigned long long>(LiveFrames()), static_cast<unsigned long long>(CardFrames()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const GapEntry& entry = entries[i];
        const std::string reason = Reason(entry);
        std::fprintf(out, "  %zu. %s .. %s (%.3f s): filled %.3f s from the card (%llu frames)", i + 1,
                     UtcText(entry.beginMs).c_str(), UtcText(entry.endMs).c_str(), GapSeconds(entry),
                     FilledSeconds(entry), static_cast<unsigned long long>(entry.cardFrames));
        if (reason.empty()) {
            std::fprintf(out, ", complete\n");
        } else {
            std::fprintf(out, ", unfilled %.3f s: %s\n", std::max(0.0, GapSeconds(entry) - FilledSeconds(entry)),
                         reason.c_str());
        }
    }
}

std::string GapLedger::Json() const {
    const std::vector<GapEntry> entries = Entries();
    std::string json = "{\"liveFrames\": " + std::to_string(LiveFrames()) +
                       ", \"cardFrames\": " + std::to_string(CardFrames()) + ", \"gaps\": [";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const GapEntry& entry = entries[i];
        char text[512];
        const std::string reason = Reason(entry);
        std::snprintf(text, sizeof text,
                      "%s{\"begin\": \"%s\", \"end\": \"%s\", \"seconds\": %.3f, \"filledSeconds\": %.3f, "
                      "\"cardFrames\": %llu, \"unfilledSeconds\": %.3f, \"complete\": %s, \"reason\": \"%s\"}",
                      i == 0 ? "" : ", ", UtcText(entry.beginMs).c_str(), UtcText(entry.endMs).c_str(),
                      GapSeconds(entry), FilledSeconds(entry), static_cast<unsigned long long>(entry.cardFrames),
                      std::max(0.0, GapSeconds(entry) - FilledSeconds(entry)), reason.empty() ? "true" : "false",
                      reason.c_str());
        json += text;
    }
    return json + "]}";
}

bool LedgerSink::OnVideoFrame(norvane::ipcapture::IHostVideoFrame* frame) {
    if (frame == nullptr)
        return false;
    // Frames the inner sink rejects reach neither the ledger nor the dump.
    const bool accepted = inner_.OnVideoFrame(frame);
    if (!accepted)
        return false;
    const norvane::ipcapture::FrameTime time = frame->GetTimestamp();
    ledger_.OnFrame(time, frame->GetDataSize());
    std::lock_guard lock(dumpMutex_);
    if (dump_ != nullptr) {
        const uint64_t ms = FrameTimeMs(time);
        // The dump keeps its own newest time, so its live/card label follows the same rule as the
        // ledger but independently of it.
        const bool live = ms > newestMs_;
        newestMs_ = std::max(newestMs_, ms);
        std::fprintf(dump_, "frame %llu %s %d %u\n", static_cast<unsigned long long>(ms), live ? "live" : "card",
                     frame->IsKeyFrame() ? 1 : 0, frame->GetDataSize());
        std::fwrite(frame->GetBuffer(), 1, frame->GetDataSize(), dump_);
    }
    return true;
}

bool LedgerSink::DumpTo(const std::string& path) {
    std::lock_guard lock(dumpMutex_);
    dump_ = std::fopen(path.c_str(), "wb");
    return dump_ != nullptr;
}

LedgerSink::~LedgerSink() {
    if (dump_ != nullptr)
        std::fclose(dump_);
}

}  // namespace fennocap::host
