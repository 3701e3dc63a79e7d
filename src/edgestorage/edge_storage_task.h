#pragma once
// The device side of one edge storage work item: for a channel and an
// interval, find the card's recordings and play them, handing every frame
// that falls inside the interval to the task's user (the handler).
// CBaseEdgeStorageTask decides which frames are delivered;
// CBaseRTSPEdgeStorageTask plays one recording over RTSP with RTP interleaved.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/idriver.h"
#include "base/logging.h"
#include "base/threads.h"
#include "fennocap/host_frames.h"
#include "media/media_parser.h"
#include "media/rtsp_client.h"
#include "media/timestamp_converter.h"

namespace norvane {

// What the task calls back: the handler, which knows each channel's host
// frame target.
class IEdgeStorageTaskUser {
public:
    virtual ~IEdgeStorageTaskUser() = default;
    virtual bool CaptureFrameCallback(std::uint32_t channelNumber, ipcapture::IHostVideoFrame* frame) = 0;
};

class IEdgeStorageTask {
public:
    virtual ~IEdgeStorageTask() = default;
    virtual void StartTask(std::uint32_t channelNumber, std::uint64_t begin, std::uint64_t end) = 0;
    // True when the item is finished (filled or given up); false when the
    // handler should keep it and call again later. Advances *position to the
    // time of the last delivered frame.
    virtual bool ProcessTaskItem(std::uint64_t* position) = 0;
    virtual void CancelChannel(std::uint32_t channelNumber) = 0;
    virtual void StopTask() = 0;
    virtual bool Prepare() = 0;
    // After StartTask: how far the live frame times were ahead of their
    // arrival at the interval's begin and end (100-ns units).
    virtual void SetLiveClockLead(std::int64_t atBegin, std::int64_t atEnd) {
        (void)atBegin;
        (void)atEnd;
    }
};

class CBaseEdgeStorageTask : public CLoggerInstance, public IEdgeStorageTask, public IMediaParserClient {
public:
    CBaseEdgeStorageTask(IDriver* driver, IEdgeStorageTaskUser* user);
    ~CBaseEdgeStorageTask() override = default;

    // IEdgeStorageTask
    void StartTask(std::uint32_t channelNumber, std::uint64_t begin, std::uint64_t end) override;
    void CancelChannel(std::uint32_t channelNumber) override;
    void StopTask() override;
    bool Prepare() override { return true; }
    void SetLiveClockLead(std::int64_t atBegin, std::int64_t atEnd) override;

    // IMediaParserClient
    bool OnFrame(ipcapture::IHostVideoFrame* frame) override;
    void GetPictureSize(std::uint32_t& width, std::uint32_t& height) override;
    const char* GetSourceName() override { return sourceName_.c_str(); }
    ipcapture::FrameTime GetFrameTime(std::uint32_t rtpTimeStamp) override;

    std::uint64_t Position() const;
    std::uint32_t FrameCount() const { return frameCount_.load(); }

protected:
    // A new recording: its frames count from `begin`.
    void StartRecording(std::uint64_t begin);
    void MarkDataActivity();
    // Milliseconds since data last arrived.
    std::uint64_t MillisecondsSinceData() const;
    bool IsStopped() { return stopEvent_.Wait(0); }
    std::string DeviceText() const;

    IEdgeStorageTaskUser* user_;
    IDriver* driver_;
    std::atomic<std::uint32_t> channel_{0};
    std::atomic<std::uint64_t> end_{0};
    std::atomic<std::uint32_t> frameCount_{0};
    CManualEvent stopEvent_;

private:
    mutable std::mutex positionLock_;
    std::uint64_t position_ = 0;
    std::atomic<std::int64_t> lastData_{0};  // steady clock, milliseconds
    CTimeStampConverter converter_;
    bool replayClockStarted_ = false;
    std::uint32_t firstRtpTimeStamp_ = 0;
    bool waitingForKeyFrame_ = true;
    // Spacing of the replayed pictures, which sets how close to an edge of
    // the interval a picture counts as the one the live stream delivered.
    std::uint64_t lastReplayTime_ = 0;
    std::uint64_t frameSpacing_ = 0;
    // The card stamps pictures when they were taken, the live stream when
    // they arrived, late by the leads: replayed pictures are moved onto the
    // live stream's time line, so they fall between its edges in order.
    std::uint64_t begin_ = 0;
    std::int64_t beginLead_ = 0;
    std::int64_t endLead_ = 0;
    std::uint64_t ToLiveTime(std::uint64_t cardTime) const;
    std::string sourceName_;
};

class CBaseRTSPEdgeStorageTask : public CBaseEdgeStorageTask, public IRTSPClientUser {
public:
    CBaseRTSPEdgeStorageTask(IDriver* driver, IEdgeStorageTaskUser* user);
    ~CBaseRTSPEdgeStorageTask() override;

    // IRTSPClientUser (the RTSP client's thread)
    void OnInterleavedPacket(const CRTPPacket& packet) override;
    void OnSessionEnded() override { sessionClosed_.Set(); }
    void OnRemoteBye() override { endOfStream_ = true; }

protected:
    enum class PlayResult { kReachedLimit, kEndOfStream, kFailed, kStopped };
    // Plays `path` on the device's RTSP `port` until the position reaches
    // `limit`, the device ends the stream, the stream fails or the task stops.
    PlayResult PlaySession(const std::string& path, std::uint16_t port, std::uint64_t limit);
    // The packet sink of the current session; set from SdpInfoReceived.
    std::unique_ptr<CRTPMediaParser> parser_;

private:
    CBaseRTSPClient rtspClient_;
    CManualEvent sessionClosed_;
    std::atomic<bool> endOfStream_{false};
};

}  // namespace norvane
