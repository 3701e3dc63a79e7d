#pragma once
// The work items of a talk-back channel's queue: start, one frame to send,
// and a reconnect after a failure.

#include <atomic>
#include <cstdint>

#include "base/threads.h"
#include "fennocap/host_frames.h"

namespace norvane {

// What the queued frames hold, so that the host cannot grow the queue without
// a bound while the device is away.
struct AudioQueueLoad {
    std::atomic<uint32_t> frames{0};
    std::atomic<uint64_t> bytes{0};
};

class CAudioItem : public CQueueItem {
public:
    static constexpr uint32_t kStart = 0;
    static constexpr uint32_t kData = 1;
    static constexpr uint32_t kRefresh = 2;

    CAudioItem() : kind_(kStart) {}
    ~CAudioItem() override = default;
    uint32_t Kind() const { return kind_; }

protected:
    explicit CAudioItem(uint32_t kind) : kind_(kind) {}

private:
    uint32_t kind_;
};

// Owns one host frame: gives it back to the host's factory when destroyed,
// whether it was sent or not.
class CAudioDataItem : public CAudioItem {
public:
    CAudioDataItem(ipcapture::IHostFrame* frame, ipcapture::IHostFrameFactory* factory, AudioQueueLoad* load);
    ~CAudioDataItem() override;
    CAudioDataItem(const CAudioDataItem&) = delete;
    CAudioDataItem& operator=(const CAudioDataItem&) = delete;

    ipcapture::IHostFrame* Frame() const { return frame_; }

private:
    ipcapture::IHostFrame* frame_;
    ipcapture::IHostFrameFactory* factory_;
    AudioQueueLoad* load_;
    uint32_t bytes_;
};

class CAudioRefreshItem : public CAudioItem {
public:
    CAudioRefreshItem() : CAudioItem(kRefresh) {}
};

}  // namespace norvane
