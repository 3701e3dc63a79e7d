#pragma once
// Notices outages of the live stream from the times of the frames the
// registered channels deliver, turns each into a work item (channel, begin,
// end) and has the edge storage task fill it from the device's memory card.
// Two threads: the monitor (this object's own) and the work queue.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "base/channel_interfaces.h"
#include "base/device_info.h"
#include "base/idriver.h"
#include "base/threads.h"
#include "edgestorage/edge_storage_task.h"

namespace norvane {

class CEdgeStorageTaskItem {
public:
    CEdgeStorageTaskItem(std::uint32_t channel, std::uint64_t begin, std::uint64_t end, std::int64_t beginLead = 0,
                         std::int64_t endLead = 0)
        : channel(channel), begin(begin), end(end), beginLead(beginLead), endLead(endLead) {}
    virtual ~CEdgeStorageTaskItem() = default;

    std::uint32_t channel;
    std::uint64_t begin;
    std::uint64_t end;
    // How far the live frame times at the edges were ahead of their arrival
    // (100-ns units): the replay maps the card's times onto the live ones.
    std::int64_t beginLead;
    std::int64_t endLead;
};

// A queue thread that hands each item to a member function of its owner.
template <class T>
class TEdgeStorageQueueHandler : public CQueueThread<CEdgeStorageTaskItem> {
public:
    using Callback = void (T::*)(CEdgeStorageTaskItem* item);
    TEdgeStorageQueueHandler(IDriver* driver, T* owner, Callback callback, std::uint32_t limit)
        : CQueueThread<CEdgeStorageTaskItem>(driver), owner_(owner), callback_(callback), limit_(limit) {}
    ~TEdgeStorageQueueHandler() override {
        StopEvent().Set();
        StopThread(5000);
    }
    bool Push(CEdgeStorageTaskItem* item) { return AddItem(item, limit_); }

protected:
    void ProcessItem(CEdgeStorageTaskItem* item) override { (owner_->*callback_)(item); }

private:
    T* owner_;
    Callback callback_;
    std::uint32_t limit_;
};

class CBaseEdgeStorageHandler : public CBaseThread,
                                public IEdgeStorageHandler,
                                public IEdgeStorageCallback,
                                public IEdgeStorageTaskUser {
public:
    CBaseEdgeStorageHandler(IDriver* driver, std::uint32_t queueLimit);
    ~CBaseEdgeStorageHandler() override;

    // IEdgeStorageHandler
    void AddChannel(IEdgeMonitorChannel* channel) override;
    void RemoveChannel(IEdgeMonitorChannel* channel) override;
    // IEdgeStorageCallback
    void OnFrameTime(std::uint32_t channelNumber, std::uint64_t frameTime) override;
    void OnChannelStopped(std::uint32_t channelNumber) override;
    // IEdgeStorageTaskUser
    bool CaptureFrameCallback(std::uint32_t channelNumber, ipcapture::IHostVideoFrame* frame) override;

    void ProcessEdgeStorageTaskItem(CEdgeStorageTaskItem* item);

    // For tests: items waiting in the queue and postponed items.
    std::size_t QueuedCount() { return queue_.QueuedCount(); }
    std::size_t PostponedCount();
    IEdgeStorageTask* Task() { return task_.get(); }

protected:
    void Run() override;
    // Stops both threads and the task; derived classes call it first in
    // their destructor, because the task they made must outlive the threads.
    void Shutdown();
    // A task whose frames come back through CaptureFrameCallback; owned.
    void SetTask(std::unique_ptr<IEdgeStorageTask> task) { task_ = std::move(task); }
    std::string DeviceText() const;

private:
    struct ChannelEntry {
        ipcapture::IVideoCaptureSink* target = nullptr;
        std::uint32_t count = 0;
        std::uint64_t lastFrameTime = 0;
        std::int64_t lastLead = 0;
    };
    // A live frame: its time and how far that was ahead of its arrival.
    struct LiveMark {
        std::uint64_t time = 0;
        std::int64_t lead = 0;
    };
    using Snapshot = std::map<std::uint32_t, LiveMark>;

    void StartEdgeStorageThreads();
    void QueueItem(const CEdgeStorageTaskItem& item);
    void QueueGaps(const Snapshot& snapshot);
    // False when stopped; otherwise the snapshot of the channels at the outage.
    bool WaitForOutage(Snapshot& snapshot);
    bool IsRegistered(std::uint32_t channel);
    void LogItem(const CEdgeStorageTaskItem& item, const char* what);

    TEdgeStorageQueueHandler<CBaseEdgeStorageHandler> queue_;
    std::mutex mapLock_;
    std::map<std::uint32_t, ChannelEntry> channels_;
    std::mutex resumeLock_;
    std::uint64_t resumeTime_ = 0;
    std::int64_t resumeLead_ = 0;
    std::atomic<bool> prepared_{false};
    std::mutex postponedLock_;
    std::multimap<std::uint32_t, CEdgeStorageTaskItem> postponed_;
    CEvent channelRemoved_{false};
    CEvent channelStopped_{false};
    CManualEvent liveFrame_;
    IDriver* driver_;
    DEVICE_INFO device_;
    std::unique_ptr<IEdgeStorageTask> task_;
};

class CToviEdgeStorageHandler : public CBaseEdgeStorageHandler {
public:
    CToviEdgeStorageHandler(IDriver* driver, std::uint32_t queueLimit);
    ~CToviEdgeStorageHandler() override;
};

}  // namespace norvane
