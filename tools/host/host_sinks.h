/*
 * Declares sinks that record what a driver reports: video frames, capture states and stops;
 * digital input changes and state resets; and audio frames and status changes for capture and
 * send. All state sits behind one mutex per sink. The plain record structs hold copies, so they
 * stay valid after the driver's callback returns.
 */
#pragma once
// The reference host's sinks: what a channel delivered (frames, states,
// stops), digital I/O events and audio status changes, all recorded.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "fennocap/audio.h"
#include "fennocap/io_api.h"
#include "fennocap/video_capture.h"

namespace fennocap::host {

// A copy of one accepted frame, taken while the driver's frame was still valid.
struct RecordedVideoFrame {
    uint32_t codec;
    uint32_t width;
    uint32_t height;
    uint32_t sizeClass;
    bool keyFrame;
    norvane::ipcapture::FrameTime time;
    // Only the written part of the buffer, clamped to the buffer size.
    std::vector<uint8_t> data;
    std::string sourceName;
};

class RecordingVideoSink : public norvane::ipcapture::IVideoCaptureSink {
public:
    // Called for each accepted frame (on the channel's thread); may be empty.
    using FrameObserver = std::function<void(const RecordedVideoFrame&)>;

    bool OnVideoFrame(norvane::ipcapture::IHostVideoFrame* frame) override;
    void OnCaptureState(uint32_t state) override;
    void OnCaptureStopped() override;

    // Applies from the next frame offered; refused frames still count as offered.
    void SetAccept(bool accept) { accept_ = accept; }
    // When off, frames still reach the observer and are counted, but Frames() stays empty.
    void SetKeepFrames(bool keep) { keepFrames_ = keep; }
    void SetObserver(FrameObserver observer);

    uint64_t FramesOffered() const;
    uint64_t FramesAccepted() const;
    uint64_t StopCount() const;
    std::vector<RecordedVideoFrame> Frames() const;
    std::vector<uint32_t> States() const;

private:
    mutable std::mutex mutex_;
    bool accept_ = true;
    bool keepFrames_ = true;
    FrameObserver observer_;
    uint64_t offered_ = 0;
    uint64_t accepted_ = 0;
    uint64_t stops_ = 0;
    std::vector<RecordedVideoFrame> frames_;
    std::vector<uint32_t> states_;
};

struct IOEvent {
    // For StatesReset, both numbers are zero.
    enum class Kind { InputChanged, StatesReset } kind;
    uint32_t input;
    uint32_t state;
};

class RecordingIOSink : public norvane::ipcapture::IIOSink {
public:
    void OnInputChanged(uint32_t input, uint32_t state) override;
    void OnStatesReset() override;
    std::vector<IOEvent> Events() const;

private:
    mutable std::mutex mutex_;
    std::vector<IOEvent> events_;
};

struct AudioStatusEvent {
    uint32_t channelId;
    uint32_t status;
};

class RecordingAudioCaptureSink : public norvane::ipcapture::IAudioCaptureSink {
public:
    bool OnAudioFrame(norvane::ipcapture::IHostFrame* frame) override;
    void OnStatusChanged(uint32_t channelId, uint32_t status) override;

    void SetAccept(bool accept) { accept_ = accept; }
    uint64_t FramesAccepted() const;
    uint64_t BytesAccepted() const;
    std::vector<AudioStatusEvent> Statuses() const;

private:
    mutable std::mutex mutex_;
    // When false, OnAudioFrame returns false and counts nothing.
    bool accept_ = true;
    uint64_t frames_ = 0;
    // The sum of GetDataSize over accepted frames.
    uint64_t bytes_ = 0;
    std::vector<AudioStatusEvent> statuses_;
};

class RecordingAudioSendSink : public norvane::ipcapture::IAudioSendSink {
public:
    void OnStatusChanged(uint32_t channelId, uint32_t status) override;
    std::vector<AudioStatusEvent> Statuses() const;

private:
    mutable std::mutex mutex_;
    std::vector<AudioStatusEvent> statuses_;
};

}  // namespace fennocap::host
