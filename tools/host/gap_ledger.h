#pragma once
// The gap ledger of `fennocap-host capture --edge-storage`: what the host
// learns about outages of the live stream and their fill from the card,
// built only from what the driver hands it — the frames (a frame older than
// the newest one already received came from the card, since the driver
// replays an outage only after the live stream is back) and the driver's log
// lines about its edge storage work items.

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "fennocap/video_capture.h"
#include "host/host_log_sink.h"

namespace fennocap::host {

struct GapEntry {
    uint64_t beginMs = 0;  // milliseconds since 1970 (UTC)
    uint64_t endMs = 0;    // 0 while the live stream has not returned
    uint64_t cardFrames = 0;
    uint64_t cardBytes = 0;
    uint64_t filledUntilMs = 0;  // time of the last card frame inside the gap
    bool reportedByDriver = false;
    bool finished = false;
    std::string reason;  // why (part of) it stayed unfilled; empty when filled
};

class GapLedger {
public:
    // Live silence longer than this counts as an outage on the progress line.
    explicit GapLedger(uint64_t outageThresholdMs = 2000) : thresholdMs_(outageThresholdMs) {}

    // Every frame the host accepted; `time` as the frame carries it.
    void OnFrame(const norvane::ipcapture::FrameTime& time, uint32_t bytes);
    void OnLogLine(const HostLogLine& line);
    // The capture ends: items still open are marked as stopped.
    void Finish(uint64_t nowMs);

    std::vector<GapEntry> Entries() const;
    // Live frames and card frames received so far.
    uint64_t LiveFrames() const;
    uint64_t CardFrames() const;
    // A short text for the progress line ("" when nothing is happening).
    std::string Progress(uint64_t nowMs) const;
    void PrintSummary(std::FILE* out) const;
    std::string Json() const;

    static uint64_t NowMs();

private:
    GapEntry* EntryFor(uint64_t beginMs, uint64_t endMs);
    GapEntry* CurrentItem();

    uint64_t thresholdMs_;
    mutable std::mutex mutex_;
    std::vector<GapEntry> entries_;
    uint64_t newestLiveMs_ = 0;
    uint64_t lastLiveArrivalMs_ = 0;
    uint64_t liveFrames_ = 0;
    uint64_t cardFrames_ = 0;
    int currentItem_ = -1;  // the entry of the work item being processed
    bool noCard_ = false;
};

// Passes frames to the capture's sink and tells the ledger about them.
class LedgerSink : public norvane::ipcapture::IVideoCaptureSink {
public:
    LedgerSink(norvane::ipcapture::IVideoCaptureSink& inner, GapLedger& ledger) : inner_(inner), ledger_(ledger) {}
    bool OnVideoFrame(norvane::ipcapture::IHostVideoFrame* frame) override;
    void OnCaptureState(uint32_t state) override { inner_.OnCaptureState(state); }
    void OnCaptureStopped() override { inner_.OnCaptureStopped(); }
    // Writes every accepted frame to `path`: per frame a line
    // "frame <milliseconds since 1970> <live|card> <key> <size>\n" and the bytes.
    bool DumpTo(const std::string& path);
    ~LedgerSink() override;

private:
    norvane::ipcapture::IVideoCaptureSink& inner_;
    GapLedger& ledger_;
    std::mutex dumpMutex_;
    std::FILE* dump_ = nullptr;
    uint64_t newestMs_ = 0;
};

}  // namespace fennocap::host
