#include "edgestorage/edge_storage_task.h"

#include <algorithm>
#include <chrono>

#include "base/log_levels.h"
#include "media/camera_channel.h"
#include "media/rtp_packet.h"
#include "timesync/time_helpers.h"

namespace norvane {
namespace {

std::int64_t SteadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Replayed pictures further apart than this are not neighbours (a recording
// with a hole), so their distance says nothing about the frame rate.
constexpr std::uint64_t kMaxFrameSpacing = 2 * 10'000'000ull;
constexpr std::uint32_t kSessionPollMs = 1000;

}  // namespace

CBaseEdgeStorageTask::CBaseEdgeStorageTask(IDriver* driver, IEdgeStorageTaskUser* user)
    : CLoggerInstance(driver), user_(user), driver_(driver) {
    std::string module;
    if (driver_ != nullptr) {
        driver_->GetDriverName(module);
    }
    sourceName_ = module + "::EdgeChannel";
}

void CBaseEdgeStorageTask::StartTask(std::uint32_t channelNumber, std::uint64_t begin, std::uint64_t end) {
    channel_ = channelNumber;
    {
        std::lock_guard guard(positionLock_);
        position_ = begin;
    }
    end_ = end;
    begin_ = begin;
    beginLead_ = 0;
    endLead_ = 0;
    frameSpacing_ = 0;
    lastReplayTime_ = 0;
    stopEvent_.Reset();
}

void CBaseEdgeStorageTask::SetLiveClockLead(std::int64_t atBegin, std::int64_t atEnd) {
    beginLead_ = atBegin;
    endLead_ = atEnd;
}

std::uint64_t CBaseEdgeStorageTask::ToLiveTime(std::uint64_t cardTime) const {
    if (beginLead_ == 0 && endLead_ == 0) {
        return cardTime;
    }
    // The edges on the card's clock, and the lead between them taken as
    // changing evenly.
    const double begin = static_cast<double>(begin_) - static_cast<double>(beginLead_);
    const double end = static_cast<double>(end_.load()) - static_cast<double>(endLead_);
    const double card = static_cast<double>(cardTime);
    double lead = static_cast<double>(beginLead_);
    if (end > begin && card >= end) {
        lead = static_cast<double>(endLead_);
    } else if (end > begin && card > begin) {
        lead += (static_cast<double>(endLead_) - static_cast<double>(beginLead_)) * (card - begin) / (end - begin);
    }
    const double live = card + lead;
    return live <= 0 ? cardTime : static_cast<std::uint64_t>(live);
}

void CBaseEdgeStorageTask::CancelChannel(std::uint32_t channelNumber) {
    if (channel_.load() == channelNumber) {
        StopTask();
    }
}

void CBaseEdgeStorageTask::StopTask() {
    stopEvent_.Set();
}

std::uint64_t CBaseEdgeStorageTask::Position() const {
    std::lock_guard guard(positionLock_);
    return position_;
}

void CBaseEdgeStorageTask::StartRecording(std::uint64_t begin) {
    converter_.StartReplay(begin);
    replayClockStarted_ = false;
    lastReplayTime_ = 0;
    frameCount_ = 0;
    MarkDataActivity();
}

void CBaseEdgeStorageTask::MarkDataActivity() {
    lastData_ = SteadyMilliseconds();
}

std::uint64_t CBaseEdgeStorageTask::MillisecondsSinceData() const {
    const std::int64_t elapsed = SteadyMilliseconds() - lastData_.load();
    return elapsed < 0 ? 0 : static_cast<std::uint64_t>(elapsed);
}

std::string CBaseEdgeStorageTask::DeviceText() const {
    std::string name;
    if (driver_ != nullptr) {
        driver_->GetDeviceName(name);
    }
    return name;
}

void CBaseEdgeStorageTask::GetPictureSize(std::uint32_t& width, std::uint32_t& height) {
    width = 0;
    height = 0;
}

ipcapture::FrameTime CBaseEdgeStorageTask::GetFrameTime(std::uint32_t rtpTimeStamp) {
    // The converter's replay clock takes a time stamp of 0 as "no time stamp
    // yet"; counting from the recording's first time stamp plus one keeps a
    // replay whose clock starts at 0 on the recording's own times.
    if (!replayClockStarted_) {
        firstRtpTimeStamp_ = rtpTimeStamp;
        replayClockStarted_ = true;
    }
    converter_.Update(rtpTimeStamp - firstRtpTimeStamp_ + 1);
    return converter_.GetHostFrameTime();
}

bool CBaseEdgeStorageTask::OnFrame(ipcapture::IHostVideoFrame* frame) {
    MarkDataActivity();
    if (frame == nullptr) {
        return false;
    }
    const std::uint64_t cardTime = FrameTimeToFileTime(frame->GetTimestamp());
    // The smallest step seen: a recording with a hole must not widen it.
    if (lastReplayTime_ != 0 && cardTime > lastReplayTime_ && cardTime - lastReplayTime_ <= kMaxFrameSpacing) {
        const std::uint64_t step = cardTime - lastReplayTime_;
        frameSpacing_ = frameSpacing_ == 0 ? step : std::min(frameSpacing_, step);
    }
    lastReplayTime_ = cardTime;
    const std::uint64_t time = ToLiveTime(cardTime);
    // A key frame on the card, even one the live stream already delivered,
    // is what the pictures after it decode from.
    if (frame->IsKeyFrame()) {
        waitingForKeyFrame_ = false;
    }
    // The recorder's clock stamped the live pictures on arrival and the card
    // stamps them by its own; the same picture differs by milliseconds. A
    // live time is never earlier than the picture's arrival, so the card's
    // copy of the last live picture lies at or before the interval's begin,
    // and a quarter picture covers a card clock slightly ahead while leaving
    // room for a live clock that ran ahead. At the end, the first live
    // picture after the outage was stamped on arrival on a fresh clock:
    // within half a picture of the end a replayed picture is that one.
    const std::uint64_t beginMargin = frameSpacing_ / 4;
    const std::uint64_t endMargin = frameSpacing_ / 2;
    const std::uint64_t position = Position();
    if (time <= position + beginMargin) {
        return true;
    }
    if (waitingForKeyFrame_) {
        return true;
    }
    const std::uint64_t end = end_.load();
    if (time + endMargin >= end) {
        std::lock_guard guard(positionLock_);
        position_ = std::max(position_, time);
        return true;
    }
    if (time != cardTime) {
        SystemTime live;
        if (ToSystemTime(time, live)) {
            frame->SetTimestamp({live.year, live.month, live.dayOfWeek, live.day, live.hour, live.minute, live.second,
                                 live.milliseconds});
        }
    }
    if (user_ == nullptr || !user_->CaptureFrameCallback(channel_.load(), frame)) {
        return false;
    }
    {
        std::lock_guard guard(positionLock_);
        position_ = std::max(position_, time);
    }
    ++frameCount_;
    return true;
}

CBaseRTSPEdgeStorageTask::CBaseRTSPEdgeStorageTask(IDriver* driver, IEdgeStorageTaskUser* user)
    : CBaseEdgeStorageTask(driver, user), rtspClient_(driver, "EdgeStorage") {}

CBaseRTSPEdgeStorageTask::~CBaseRTSPEdgeStorageTask() {
    rtspClient_.Close();
}

void CBaseRTSPEdgeStorageTask::OnInterleavedPacket(const CRTPPacket& packet) {
    MarkDataActivity();
    if (parser_ != nullptr) {
        parser_->ProcessPacket(packet);
    }
}

CBaseRTSPEdgeStorageTask::PlayResult CBaseRTSPEdgeStorageTask::PlaySession(const std::string& path, std::uint16_t port,
                                                                           std::uint64_t limit) {
    endOfStream_ = false;
    sessionClosed_.Reset();
    parser_.reset();
    RtspClientSettings settings;
    DEVICE_INFO device;
    if (driver_ != nullptr) {
        device = driver_->GetDeviceInfo();
    }
    settings.host = device.address;
    settings.port = port;
    settings.user = device.userName;
    settings.password = device.password;
    settings.connectTimeoutMs = device.timeout;
    settings.receiveTimeoutMs = device.timeout;
    settings.path = path;
    settings.mediaKind = kMediaKindVideo;
    MarkDataActivity();
    PlayResult result = PlayResult::kFailed;
    if (rtspClient_.Open(settings, this, kRtpInterleaved)) {
        const std::uint64_t silenceLimit = std::max<std::uint64_t>(device.reconnectTime, settings.receiveTimeoutMs);
        CEvent* events[2] = {&stopEvent_, &sessionClosed_};
        for (;;) {
            const std::uint32_t signalled = CEvent::WaitForEvents(events, 2, kSessionPollMs);
            if (signalled == 0) {
                result = PlayResult::kStopped;
                break;
            }
            if (Position() >= limit) {
                result = PlayResult::kReachedLimit;
                break;
            }
            if (signalled == 1) {
                result = endOfStream_ ? PlayResult::kEndOfStream : PlayResult::kFailed;
                break;
            }
            if (!rtspClient_.IsConnected() || MillisecondsSinceData() > silenceLimit) {
                result = PlayResult::kFailed;
                break;
            }
        }
    }
    rtspClient_.Close();
    parser_.reset();
    return result;
}

}  // namespace norvane
