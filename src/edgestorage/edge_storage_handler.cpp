/*
 * Fills outages of the live stream from the device's memory card. The monitor thread (Run) watches
 * live frame times per registered channel and detects an outage when even the newest frame of any
 * channel is older than the device's reconnect time. Once live frames resume, it queues a work
 * item per channel covering the silence. The queue thread (ProcessEdgeStorageTaskItem) drives
 * task_ over each item until it is done, stopped or its channel is removed; an unfinished
 * remainder is postponed until AddChannel registers that channel again. Shared state is guarded
 * per lock: channels_ by mapLock_, the resume mark by resumeLock_, postponed_ by postponedLock_.
 */
#include "edgestorage/edge_storage_handler.h"

#include <new>
#include <string>
#include <vector>

#include "base/log_levels.h"
#include "edgestorage/tovi_edge_storage_task.h"
#include "timesync/time_helpers.h"

namespace norvane {
namespace {

// Longest wait for a live frame, and the pause between attempts, while an item is kept.
constexpr std::uint32_t kItemWaitMs = 10000;
constexpr std::uint32_t kOutageCheckSlackMs = 10;
// One second in 100-ns file time units.
constexpr std::int64_t kMaxLead = 10'000'000;

}  // namespace

// device_ is read once here, so later changes to the device info do not reach the timeouts used
// below.
CBaseEdgeStorageHandler::CBaseEdgeStorageHandler(IDriver* driver, std::uint32_t queueLimit)
    : CBaseThread(driver),
      queue_(driver, this, &CBaseEdgeStorageHandler::ProcessEdgeStorageTaskItem, queueLimit),
      driver_(driver),
      device_(driver != nullptr ? driver->GetDeviceInfo() : DEVICE_INFO()) {}

CBaseEdgeStorageHandler::~CBaseEdgeStorageHandler() {
    Shutdown();
}

// Both stop events are set before the task stops, so that waits in Run and
// ProcessEdgeStorageTaskItem return at once. Each thread gets the device timeout plus one second
// to end. It runs again from the base destructor after a derived one.
void CBaseEdgeStorageHandler::Shutdown() {
    queue_.StopEvent().Set();
    StopEvent().Set();
    if (task_ != nullptr) {
        task_->StopTask();
    }
    const std::uint32_t limit = device_.timeout + 1000;
    StopThread(limit);
    queue_.StopQueue(limit);
}

std::string CBaseEdgeStorageHandler::DeviceText() const {
    std::string name;
    if (driver_ != nullptr) {
        driver_->GetDeviceName(name);
    }
    return name;
}

// Channels are reference-counted by number. Only the first registration stores the frame target,
// requeues that channel's postponed items and starts the threads. Without a task, nothing is
// registered.
void CBaseEdgeStorageHandler::AddChannel(IEdgeMonitorChannel* channel) {
    if (channel == nullptr || task_ == nullptr) {
        return;
    }
    ipcapture::IVideoCaptureSink* target = channel->GetFrameTarget();
    if (target == nullptr) {
        return;
    }
    const std::uint32_t number = channel->GetChannelNumber();
    bool added = false;
    {
        std::lock_guard guard(mapLock_);
        auto found = channels_.find(number);
        if (found == channels_.end()) {
            channels_[number] = ChannelEntry{target, 1, 0};
            added = true;
        } else {
            ++found->second.count;
        }
    }
    if (added) {
        // Items are copied out under postponedLock_ and queued after it is released.
        std::vector<CEdgeStorageTaskItem> again;
        {
            std::lock_guard guard(postponedLock_);
            auto range = postponed_.equal_range(number);
            for (auto it = range.first; it != range.second; ++it) {
                again.push_back(it->second);
            }
            postponed_.erase(range.first, range.second);
        }
        for (const CEdgeStorageTaskItem& item : again) {
            QueueItem(item);
        }
        StartEdgeStorageThreads();
    }
    channel->SetEdgeStorageCallback(this);
}

// The callback is cleared on every removal, even when other registrations keep the entry. At zero,
// the task drops this channel, and channelRemoved_ wakes the queue thread so it can postpone the
// rest of the item.
void CBaseEdgeStorageHandler::RemoveChannel(IEdgeMonitorChannel* channel) {
    if (channel == nullptr) {
        return;
    }
    const std::uint32_t number = channel->GetChannelNumber();
    std::lock_guard guard(mapLock_);
    auto found = channels_.find(number);
    if (found == channels_.end()) {
        return;
    }
    channel->SetEdgeStorageCallback(nullptr);
    if (found->second.count > 0) {
        --found->second.count;
    }
    if (found->second.count == 0) {
        if (task_ != nullptr) {
            task_->CancelChannel(number);
        }
        channelRemoved_.Set();
        channels_.erase(found);
    }
}

// For example, a frame stamped 0.2 s ahead of now gives a lead of 2,000,000, while one 3 s ahead
// gives 0.
void CBaseEdgeStorageHandler::OnFrameTime(std::uint32_t channelNumber, std::uint64_t frameTime) {
    // The channel tells us as it hands the frame to the host, so now is its
    // arrival; a lead beyond a second is no clock drift but a jump.
    std::int64_t lead = static_cast<std::int64_t>(frameTime) - static_cast<std::int64_t>(GetCurrentFileTime());
    if (lead > kMaxLead || lead < -kMaxLead) {
        lead = 0;
    }
    {
        std::lock_guard guard(mapLock_);
        auto found = channels_.find(channelNumber);
        // Frames of unregistered channels, and frames not newer than the channel's last one,
        // change nothing.
        if (found != channels_.end() && frameTime > found->second.lastFrameTime) {
            {
                std::lock_guard resume(resumeLock_);
                // Zero means no live frame since Run's last reset, so the first one after it marks
                // where the outage ended.
                if (resumeTime_ == 0) {
                    resumeTime_ = frameTime;
                    resumeLead_ = lead;
                }
            }
            found->second.lastFrameTime = frameTime;
            found->second.lastLead = lead;
            liveFrame_.Set();
        }
    }
    // Prepare runs once in the handler's life, on the first frame time of any channel.
    if (!prepared_.exchange(true) && task_ != nullptr) {
        task_->Prepare();
    }
}

void CBaseEdgeStorageHandler::OnChannelStopped(std::uint32_t /*channelNumber*/) {
    channelStopped_.Set();
}

bool CBaseEdgeStorageHandler::CaptureFrameCallback(std::uint32_t channelNumber, ipcapture::IHostVideoFrame* frame) {
    // The frame goes to the target under the lock, so that once
    // RemoveChannel returns the host's sink receives nothing more.
    std::lock_guard guard(mapLock_);
    auto found = channels_.find(channelNumber);
    if (found == channels_.end() || found->second.target == nullptr) {
        return false;
    }
    // A throwing sink is logged and counts as a refused frame.
    try {
        return found->second.target->OnVideoFrame(frame);
    } catch (...) {
        if (driver_ != nullptr) {
            driver_->Log(kLogError, "%s: Unhandled exception during processing frame from device %s",
                         "norvane::CBaseEdgeStorageHandler::CaptureFrameCallback", DeviceText().c_str());
        }
        return false;
    }
}

// IsRunning refers to the monitor thread; the queue is started only when it is not already
// running. On failure, both threads are stopped and their stop events reset, so a later AddChannel
// can try again.
void CBaseEdgeStorageHandler::StartEdgeStorageThreads() {
    if (IsRunning()) {
        return;
    }
    const std::string queueName = "Edge Storage: Video receiving thread - " + device_.address;
    const std::string monitorName = "Edge Storage: Monitor thread - " + device_.address;
    const bool queueRuns = queue_.IsRunning() || queue_.StartQueue(queueName.c_str());
    if (queueRuns && StartThread(monitorName.c_str())) {
        return;
    }
    if (driver_ != nullptr) {
        driver_->Log(kLogError, "%s: Unable to start Edge Storage threads for device %s",
                     "norvane::CBaseEdgeStorageHandler::StartEdgeStorageThreads", DeviceText().c_str());
    }
    const std::uint32_t limit = device_.timeout + 1000;
    StopThread(limit);
    queue_.StopThread(limit);
    StopEvent().Reset();
    queue_.StopEvent().Reset();
}

void CBaseEdgeStorageHandler::QueueItem(const CEdgeStorageTaskItem& item) {
    // Items with no begin, or an empty or reversed interval, are dropped.
    if (item.begin == 0 || item.begin >= item.end) {
        return;
    }
    // The queue takes the heap copy; if allocation fails, the item is lost.
    CEdgeStorageTaskItem* queued = new (std::nothrow) CEdgeStorageTaskItem(item);
    if (queued != nullptr) {
        queue_.Push(queued);
    }
}

// Each channel's gap runs from its last live frame before the outage to the resume time, with the
// leads at both edges. Example: last frame at T, resume at T+30 s gives the item (channel, T, T+30
// s).
void CBaseEdgeStorageHandler::QueueGaps(const Snapshot& snapshot) {
    std::uint64_t resume = 0;
    std::int64_t resumeLead = 0;
    {
        std::lock_guard guard(resumeLock_);
        resume = resumeTime_;
        resumeLead = resumeLead_;
    }
    // With no resume mark, the current time stands in, with no lead.
    if (resume == 0) {
        resume = GetCurrentFileTime();
        resumeLead = 0;
    }
    for (const auto& [channel, mark] : snapshot) {
        if (mark.time != 0 && mark.time < resume) {
            QueueItem(CEdgeStorageTaskItem(channel, mark.time, resume, mark.lead, resumeLead));
        }
    }
}

// Only a silence of all channels together is an outage. Example: with reconnectTime 5000 and the
// newest frame 3200 ms old, the next look comes after 5000 - 3200 + 10 = 1810 ms. The subtraction
// cannot wrap, because elapsed above reconnectTime has already returned.
bool CBaseEdgeStorageHandler::WaitForOutage(Snapshot& snapshot) {
    channelStopped_.Reset();
    CEvent* events[2] = {&StopEvent(), &channelStopped_};
    std::uint32_t wait = device_.reconnectTime;
    for (;;) {
        // Index 0 is the stop event; channelStopped_ or the timeout leads to a fresh look at the
        // frame times.
        if (CEvent::WaitForEvents(events, 2, wait) == 0) {
            return false;
        }
        Snapshot current;
        std::uint64_t newest = 0;
        {
            std::lock_guard guard(mapLock_);
            for (const auto& [number, entry] : channels_) {
                if (entry.lastFrameTime != 0) {
                    current[number] = LiveMark{entry.lastFrameTime, entry.lastLead};
                    newest = std::max(newest, entry.lastFrameTime);
                }
            }
        }
        const std::uint32_t elapsed = newest != 0 ? ElapsedMilliseconds(newest) : 0;
        if (newest != 0 && elapsed > device_.reconnectTime) {
            snapshot = std::move(current);
            return true;
        }
        // Look again just after the silence would pass the threshold: a
        // whole interval later, an outage shorter than two intervals may
        // already be over and would go unnoticed.
        wait = newest == 0 ? device_.reconnectTime : device_.reconnectTime - elapsed + kOutageCheckSlackMs;
    }
}

// The loop waits for live frames, queues the gaps of the previous outage (none on the first pass),
// then waits for the next outage. After that it clears the resume mark and liveFrame_, so that the
// next live frame marks the end of the new outage.
void CBaseEdgeStorageHandler::Run() {
    Snapshot snapshot;
    CEvent* events[2] = {&StopEvent(), &liveFrame_};
    for (;;) {
        if (CEvent::WaitForEvents(events, 2, kWaitTimeout) == 0) {
            return;
        }
        QueueGaps(snapshot);
        snapshot.clear();
        if (!WaitForOutage(snapshot)) {
            return;
        }
        {
            std::lock_guard guard(resumeLock_);
            resumeTime_ = 0;
        }
        liveFrame_.Reset();
    }
}

bool CBaseEdgeStorageHandler::IsRegistered(std::uint32_t channel) {
    std::lock_guard guard(mapLock_);
    return channels_.count(channel) != 0;
}

std::size_t CBaseEdgeStorageHandler::PostponedCount() {
    std::lock_guard guard(postponedLock_);
    return postponed_.size();
}

void CBaseEdgeStorageHandler::LogItem(const CEdgeStorageTaskItem& item, const char* what) {
    if (driver_ == nullptr) {
        return;
    }
    driver_->Log(kLogInformation,
                 "norvane::CBaseEdgeStorageHandler: Work Item (address=\"%s\" channel=\"%u\" begin_time=\"%s\" "
                 "end_time=\"%s\") - Processing %s",
                 device_.address.c_str(), item.channel, FormatLocalTime(item.begin).c_str(),
                 FormatLocalTime(item.end).c_str(), what);
}

// Runs on the queue thread. liveFrame_ is a manual event that stays set while live frames flow, so
// each attempt is tied to a working live stream. A timeout or channelRemoved_ leads to the
// registration check. An unregistered channel leaves its remainder, from the last delivered
// position to the end, to be requeued by AddChannel.
void CBaseEdgeStorageHandler::ProcessEdgeStorageTaskItem(CEdgeStorageTaskItem* item) {
    static constexpr const char* kMethod = "norvane::CBaseEdgeStorageHandler::ProcessEdgeStorageTaskItem";
    if (item == nullptr) {
        return;
    }
    LogItem(*item, "started.");
    const std::string device = DeviceText();
    try {
        if (item->begin != 0 && item->begin < item->end && task_ != nullptr) {
            task_->StartTask(item->channel, item->begin, item->end);
            task_->SetLiveClockLead(item->beginLead, item->endLead);
            std::uint64_t position = item->begin;
            CEvent* events[3] = {&queue_.StopEvent(), &liveFrame_, &channelRemoved_};
            CEvent* pause[2] = {&queue_.StopEvent(), &channelRemoved_};
            for (;;) {
                const std::uint32_t signalled = CEvent::WaitForEvents(events, 3, kItemWaitMs);
                if (signalled == 0) {
                    if (driver_ != nullptr) {
                        driver_->Log(kLogInformation, "%s: Video receiving thread for device %s was stopped.", kMethod,
                                     device.c_str());
                    }
                    break;
                }
                if (signalled == 1) {
                    // True finishes the item. position now holds the time of the last delivered
                    // frame.
                    if (task_->ProcessTaskItem(&position)) {
                        break;
                    }
                    // Kept: the next attempt waits a while, not for the next
                    // live frame, which is already there.
                    if (IsRegistered(item->channel) && CEvent::WaitForEvents(pause, 2, kItemWaitMs) == 0) {
                        continue;
                    }
                }
                if (IsRegistered(item->channel)) {
                    continue;
                }
                if (driver_ != nullptr) {
                    driver_->Log(kLogInformation,
                                 "%s: The channel %u of device %s was stopped. Time interval between %s and %s will "
                                 "be processed later...",
                                 kMethod, item->channel, device.c_str(), FormatLocalTime(item->begin).c_str(),
                                 FormatLocalTime(item->end).c_str());
                }
                std::lock_guard guard(postponedLock_);
                // The remainder keeps the original edge leads, since its end is unchanged.
                postponed_.emplace(item->channel, CEdgeStorageTaskItem(item->channel, position, item->end,
                                                                       item->beginLead, item->endLead));
                break;
            }
        }
    } catch (...) {
        if (driver_ != nullptr) {
            driver_->Log(kLogInformation,
                         "%s: Exception occurs during processing of time interval from %s to %s for channel %u of "
                         "device %s...",
                         kMethod, FormatLocalTime(item->begin).c_str(), FormatLocalTime(item->end).c_str(),
                         item->channel, device.c_str());
        }
    }
    LogItem(*item, "finished.");
}

// If the task cannot be made, the handler stays without one and AddChannel ignores every channel.
CToviEdgeStorageHandler::CToviEdgeStorageHandler(IDriver* driver, std::uint32_t queueLimit)
    : CBaseEdgeStorageHandler(driver, queueLimit) {
    try {
        SetTask(std::make_unique<CToviEdgeStorageTask>(driver, this));
    } catch (...) {
        if (driver != nullptr) {
            driver->Log(kLogError,
                        "norvane::CToviEdgeStorageHandler::CToviEdgeStorageHandler: Unable to create IEdgeStorageTask "
                        "module for device %s",
                        DeviceText().c_str());
        }
    }
}

CToviEdgeStorageHandler::~CToviEdgeStorageHandler() {
    // Stops the threads while the derived object, and the task it set, still exist.
    Shutdown();
}

}  // namespace norvane
