/*
 * Sends host audio to a device output through a queue thread. Start queues a start item that picks
 * the first host format a subclass accepts and connects; data items are sent in queue order while
 * Running. A failed send or connect sets SignalLost and queues at most one refresh item, which
 * waits 1.5 s and reconnects; frames arriving meanwhile may also try, paced to the same interval.
 * Stop sets the stop event under the queue lock, cuts short the request in progress, waits for the
 * thread's exit event, then drains the queue and disconnects from the calling thread. Counters are
 * atomics read at any time.
 */
#include "audio/audio_output_channel.h"

#include <algorithm>
#include <new>

#include "base/log_levels.h"
#include "platform/clock.h"

namespace norvane {

namespace {

constexpr const char* kProcessItem = "norvane::CBaseAudioOutputChannel::ProcessItem";
constexpr const char* kQueueFrame = "norvane::CBaseAudioOutputChannel::QueueFrame";

// Unlike the input channels' table, Starting, Running and Stopping may all move to Error here.
bool TransitionAllowed(AudioChannelStatus from, AudioChannelStatus to) {
    using S = AudioChannelStatus;
    switch (from) {
        case S::Stopped:
            return to == S::Starting;
        case S::Starting:
            return to == S::Running || to == S::Stopping || to == S::Error || to == S::SignalLost;
        case S::Running:
            return to == S::Stopping || to == S::Error || to == S::SignalLost;
        case S::Stopping:
            return to == S::Stopped || to == S::Error;
        case S::Error:
            return to == S::Stopped;
        case S::SignalLost:
            return to == S::Starting || to == S::Stopping;
    }
    return false;
}

}  // namespace

CBaseAudioOutputChannel::CBaseAudioOutputChannel(IDriver* driver, uint32_t channelId, uint32_t deviceOutput,
                                                 ipcapture::IAudioSendSink* sink, ipcapture::IAudioFormatList* formats)
    : CQueueThread<CAudioItem>(driver),
      CLoggerInstance(driver),
      deviceOutput_(deviceOutput),
      channelId_(channelId),
      sink_(sink),
      formats_(formats),
      queueLogger_(driver) {
    // No thread yet: a Stop before any Start finds nothing to wait for.
    exited_.Set();
}

CBaseAudioOutputChannel::~CBaseAudioOutputChannel() {
    {
        // The stop event is set under queueLock_, where QueueFrame checks IsStopping again, so no
        // frame is added after the thread has been told to stop.
        CSpinLockGuard guard(queueLock_);
        StopEvent().Set();
    }
    StopThread(kStopLimitMs);
    // The queued frames count against load_, a member of this class: give
    // them back while it exists.
    StopQueue(0);
}

void CBaseAudioOutputChannel::Shutdown() {
    {
        CSpinLockGuard guard(queueLock_);
        StopEvent().Set();
    }
    // Aborting before waiting keeps a blocked device request from holding the thread up to the 5 s
    // limit; Disconnect runs only after the thread has ended.
    AbortRequests();
    StopThread(kStopLimitMs);
    StopQueue(0);
    Disconnect();
}

bool CBaseAudioOutputChannel::Start() {
    // lock_ is also held by Stop while it waits for the exit, so a Start never overlaps a stop in
    // progress; a running channel returns false.
    CSpinLockGuard guard(lock_);
    if (IsRunning()) {
        return false;
    }
    exited_.Reset();
    // A refresh queued before an earlier stop was destroyed unprocessed.
    refreshQueued_.store(false);
    // Per-run pacing and the dropped-frame tally restart, so the first frame after Start may try a
    // connection at once.
    attempted_ = false;
    droppedSinceLoss_ = 0;
    if (!StartQueue("Base Audio Output Channel")) {
        // The thread never started, so the exit event is set again and a later Stop does not wait
        // 5 s for it.
        exited_.Set();
        return false;
    }
    SetStatus(AudioChannelStatus::Starting);
    try {
        AddItem(new CAudioItem(), 0);
    } catch (const std::bad_alloc&) {
        // A failed allocation still returns true, with the status left at Error and no start item
        // queued.
        SetStatus(AudioChannelStatus::Error);
    }
    return true;
}

bool CBaseAudioOutputChannel::Stop() {
    {
        CSpinLockGuard guard(queueLock_);
        StopEvent().Set();
    }
    SetStatus(AudioChannelStatus::Stopping);
    // The socket and the HTTP session belong to the queue thread; from here
    // only the request in progress is cut short, and the thread closes the
    // rest once it has ended.
    AbortRequests();
    CSpinLockGuard guard(lock_);
    // When the thread does not end within 5 s, the status stays Stopping and the queue and
    // connection are left as they are.
    if (!exited_.Wait(kStopLimitMs)) {
        return false;
    }
    StopQueue(kStopLimitMs);
    Disconnect();
    SetStatus(AudioChannelStatus::Stopped);
    return true;
}

uint32_t CBaseAudioOutputChannel::GetStatus() {
    return static_cast<uint32_t>(Status());
}

AudioChannelStatus CBaseAudioOutputChannel::Status() const {
    CSpinLockGuard guard(statusLock_);
    return status_;
}

AudioOutputCounters CBaseAudioOutputChannel::Counters() const {
    AudioOutputCounters counters;
    // Each counter is read on its own, so the set is not one atomic snapshot.
    counters.framesSent = framesSent_.load();
    counters.bytesSent = bytesSent_.load();
    counters.framesDropped = framesDropped_.load();
    counters.framesRefused = framesRefused_.load();
    counters.reconnects = reconnects_.load();
    return counters;
}

bool CBaseAudioOutputChannel::DescribeFormat(ipcapture::IAudioFormatDescription* format) {
    if (format == nullptr) {
        return false;
    }
    const AudioFormat& own = Format();
    format->SetCodec(own.codec);
    format->SetSampleRate(own.sampleRate);
    format->SetBitRate(own.bitRate);
    format->SetStereo(own.stereo);
    return true;
}

uint64_t CBaseAudioOutputChannel::MaxQueuedBytes() const {
    // At 64000 bit/s: 64000 / 8 = 8000 bytes per second, times 4000 ms / 1000 gives 32000 bytes. A
    // zero bit rate gives 0, which turns off the byte bounds.
    return static_cast<uint64_t>(Format().bitRate) / 8 * kMaxQueuedMilliseconds / 1000;
}

bool CBaseAudioOutputChannel::QueueFrame(ipcapture::IHostFrame* frame) {
    if (frame == nullptr || IsStopping() || frame->GetData() == nullptr || frame->GetDataSize() == 0) {
        return false;
    }
    ipcapture::IHostFrameFactory* factory = Driver() != nullptr ? Driver()->GetFrameFactory() : nullptr;
    if (factory == nullptr || !CheckFrame(frame)) {
        return false;
    }
    const uint64_t size = frame->GetDataSize();
    const uint64_t maxBytes = MaxQueuedBytes();
    // The single-frame bound at 64000 bit/s is 8000 × 2000 / 1000 = 16000 bytes; a larger frame is
    // refused without counting as refused.
    if (maxBytes != 0 && size > static_cast<uint64_t>(Format().bitRate) / 8 * kMaxFrameMilliseconds / 1000) {
        return false;
    }
    // Up to 400 frames and, with a bit rate, the byte bound; load_ is what queued data items count
    // against.
    if (load_.frames.load() >= kMaxQueuedFrames || (maxBytes != 0 && load_.bytes.load() + size > maxBytes)) {
        framesRefused_.fetch_add(1);
        queueLogger_.LogThrottled(kLogWarning,
                                  "%s: The queue of audio output %u of device %s is full; frames are dropped",
                                  kQueueFrame, deviceOutput_, DeviceName().c_str());
        return false;
    }
    CSpinLockGuard guard(queueLock_);
    // Checked again under queueLock_, since a stop may have begun after the first check.
    if (IsStopping()) {
        return false;
    }
    try {
        return AddItem(new CAudioDataItem(frame, factory, &load_), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// A refused transition returns false with nothing told to the sink; Reconnect relies on that to
// notice it may not proceed.
bool CBaseAudioOutputChannel::SetStatus(AudioChannelStatus status) {
    CSpinLockGuard notifying(notifyLock_);
    {
        CSpinLockGuard guard(statusLock_);
        if (!TransitionAllowed(status_, status)) {
            return false;
        }
        status_ = status;
    }
    if (sink_ != nullptr) {
        sink_->OnStatusChanged(channelId_, static_cast<uint32_t>(status));
    }
    return true;
}

std::string CBaseAudioOutputChannel::DeviceName() {
    std::string name;
    if (Driver() != nullptr) {
        Driver()->GetDeviceName(name);
    }
    return name;
}

void CBaseAudioOutputChannel::Run() {
    CQueueThread<CAudioItem>::Run();
    // Set only after the queue loop has returned, which is what Stop waits for before closing the
    // connection.
    exited_.Set();
}

void CBaseAudioOutputChannel::ProcessItem(CAudioItem* item) {
    // Once stopping, remaining items are skipped unprocessed.
    if (item == nullptr || IsStopping()) {
        return;
    }
    try {
        switch (item->Kind()) {
            case CAudioItem::kStart:
                ProcessStart();
                break;
            case CAudioItem::kData:
                ProcessData(static_cast<CAudioDataItem*>(item));
                break;
            case CAudioItem::kRefresh:
                ProcessRefresh();
                break;
            default:
                break;
        }
    } catch (...) {
        if (Driver() != nullptr) {
            Driver()->Log(kLogError, "%s(): Unexpected exception, device %s", kProcessItem, DeviceName().c_str());
        }
    }
}

void CBaseAudioOutputChannel::ProcessStart() {
    bool chosen = false;
    // The walk is capped at 256 entries even if the host reports more; the first usable entry
    // SelectFormat accepts wins.
    const uint32_t count = formats_ != nullptr ? std::min(formats_->GetCount(), kMaxFormatEntries) : 0;
    for (uint32_t index = 0; index < count && !IsStopping(); ++index) {
        ipcapture::IAudioFormatEntry* entry = formats_->GetEntry(index);
        if (entry != nullptr && entry->IsUsable() && SelectFormat(entry)) {
            chosen = true;
            break;
        }
    }
    if (chosen && !IsStopping()) {
        attempted_ = true;
        lastAttempt_ = platform::MonotonicMilliseconds();
        if (Connect()) {
            SetStatus(AudioChannelStatus::Running);
        } else {
            SetStatus(AudioChannelStatus::SignalLost);
            // A failed first connect is handled like a loss: SignalLost and one pending refresh.
            QueueRefresh();
        }
        return;
    }
    if (!IsStopping() && Driver() != nullptr) {
        Driver()->Log(kLogError,
                      "%s: The host offers no audio format that output %u of device %s can play (G.711 A-law, "
                      "%u Hz, mono)",
                      kProcessItem, deviceOutput_, DeviceName().c_str(), Format().sampleRate);
    }
    // Also reached while stopping, where Stopping may still move to Error; the log line is skipped
    // then.
    SetStatus(AudioChannelStatus::Error);
}

void CBaseAudioOutputChannel::ProcessData(CAudioDataItem* item) {
    ipcapture::IHostFrame* frame = item->Frame();
    const AudioChannelStatus status = Status();
    if (status == AudioChannelStatus::Running) {
        if (SendFrame(frame)) {
            framesSent_.fetch_add(1);
            bytesSent_.fetch_add(frame->GetDataSize());
            return;
        }
        // A failed send counts the frame as dropped and turns the channel to SignalLost; this
        // frame is not retried.
        framesDropped_.fetch_add(1);
        ++droppedSinceLoss_;
        if (!IsStopping() && Driver() != nullptr) {
            Driver()->Log(kLogWarning, "%s: Sending audio to output %u of device %s failed; reconnecting", kProcessItem,
                          deviceOutput_, DeviceName().c_str());
        }
        SetStatus(AudioChannelStatus::SignalLost);
        QueueRefresh();
        return;
    }
    if (status == AudioChannelStatus::SignalLost) {
        // A frame may try the connection at once, but not more often than the
        // refresh would: a host sending 50 frames a second must not turn an
        // absent device into 50 connection attempts a second.
        const uint32_t now = platform::MonotonicMilliseconds();
        // With lastAttempt_ 10000 and now 11000, 1000 < 1500 and the frame is dropped; at 11600 it
        // tries. The unsigned difference stays correct when the 32-bit millisecond clock wraps.
        if (!attempted_ || now - lastAttempt_ >= kRefreshDelayMs) {
            if (Reconnect() && SendFrame(frame)) {
                framesSent_.fetch_add(1);
                bytesSent_.fetch_add(frame->GetDataSize());
                return;
            }
            // Reconnect leaves SignalLost itself on a failed connect; Running here means the
            // connect worked but the send failed.
            if (Status() == AudioChannelStatus::Running) {
                SetStatus(AudioChannelStatus::SignalLost);
                QueueRefresh();
            }
        }
    }
    // Frames in Starting, Stopping or Error, and frames paced out during a loss, end here as
    // dropped.
    framesDropped_.fetch_add(1);
    ++droppedSinceLoss_;
}

void CBaseAudioOutputChannel::ProcessRefresh() {
    // Cleared first, so a failed Reconnect below can queue the next refresh; retries thus repeat
    // about every 1.5 s.
    refreshQueued_.store(false);
    if (Status() != AudioChannelStatus::SignalLost) {
        return;
    }
    // Waiting on the stop event lets a stop end the delay at once instead of after 1.5 s.
    if (StopEvent().Wait(kRefreshDelayMs)) {
        return;
    }
    Reconnect();
}

bool CBaseAudioOutputChannel::Reconnect() {
    // Starting is allowed only from SignalLost or Stopped, so a call while Running or Stopping
    // does nothing and returns false.
    if (!SetStatus(AudioChannelStatus::Starting)) {
        return false;
    }
    attempted_ = true;
    lastAttempt_ = platform::MonotonicMilliseconds();
    if (!Connect()) {
        SetStatus(AudioChannelStatus::SignalLost);
        QueueRefresh();
        return false;
    }
    if (!SetStatus(AudioChannelStatus::Running)) {
        return false;
    }
    reconnects_.fetch_add(1);
    // Both loggers' throttles are reset, so errors after this reconnect are logged again.
    ResetThrottle();
    queueLogger_.ResetThrottle();
    if (Driver() != nullptr) {
        Driver()->Log(kLogInformation,
                      "%s: Audio output %u of device %s is connected again; %llu frame(s) were dropped meanwhile",
                      kProcessItem, deviceOutput_, DeviceName().c_str(),
                      static_cast<unsigned long long>(droppedSinceLoss_));
    }
    droppedSinceLoss_ = 0;
    return true;
}

void CBaseAudioOutputChannel::QueueRefresh() {
    // One pending refresh is enough; more would only stack up waits.
    if (IsStopping() || refreshQueued_.exchange(true)) {
        return;
    }
    try {
        if (!AddItem(new CAudioRefreshItem(), 0)) {
            // When the item could not be queued the flag is cleared, so a later failure can try
            // again.
            refreshQueued_.store(false);
        }
    } catch (const std::bad_alloc&) {
        refreshQueued_.store(false);
    }
}

}  // namespace norvane
