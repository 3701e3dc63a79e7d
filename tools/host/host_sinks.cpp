/*
 * Implements the recording sinks a driver reports to. Each callback takes the sink's mutex and
 * then updates counters or appends to a vector. Each getter returns a copy under the same mutex,
 * so tests can read while channel threads deliver. The video sink also copies each accepted
 * frame's metadata and bytes, so nothing refers to the driver's frame after the callback returns.
 */
#include "host/host_sinks.h"

#include <algorithm>

namespace fennocap::host {

bool RecordingVideoSink::OnVideoFrame(norvane::ipcapture::IHostVideoFrame* frame) {
    if (frame == nullptr) {
        return false;
    }
    FrameObserver observer;
    RecordedVideoFrame recorded{};
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Counted before the accept check, so FramesOffered minus FramesAccepted is the number
        // refused.
        ++offered_;
        if (!accept_) {
            return false;
        }
        ++accepted_;
        recorded.codec = frame->GetCodec();
        recorded.width = frame->GetWidth();
        recorded.height = frame->GetHeight();
        recorded.sizeClass = frame->GetSizeClass();
        recorded.keyFrame = frame->IsKeyFrame();
        recorded.time = frame->GetTimestamp();
        // A null source name is stored as an empty string.
        recorded.sourceName = frame->GetSourceName() != nullptr ? frame->GetSourceName() : "";
        const uint8_t* buffer = frame->GetBuffer();
        // The copy is clamped to the buffer: a 1000-byte buffer claiming 1200 bytes yields 1000.
        uint32_t size = std::min(frame->GetDataSize(), frame->GetBufferSize());
        if (buffer != nullptr) {
            recorded.data.assign(buffer, buffer + size);
        }
        if (keepFrames_) {
            // With keepFrames_ off, the record is still built for the observer but not stored,
            // which bounds memory on long runs.
            frames_.push_back(recorded);
        }
        observer = observer_;
    }
    if (observer) {
        // Called outside the lock with its own copy of observer_, so an observer may call this
        // sink's getters.
        observer(recorded);
    }
    return true;
}

void RecordingVideoSink::OnCaptureState(uint32_t state) {
    std::lock_guard<std::mutex> guard(mutex_);
    states_.push_back(state);
}

void RecordingVideoSink::OnCaptureStopped() {
    std::lock_guard<std::mutex> guard(mutex_);
    ++stops_;
}

void RecordingVideoSink::SetObserver(FrameObserver observer) {
    std::lock_guard<std::mutex> guard(mutex_);
    observer_ = std::move(observer);
}

uint64_t RecordingVideoSink::FramesOffered() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return offered_;
}

uint64_t RecordingVideoSink::FramesAccepted() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return accepted_;
}

uint64_t RecordingVideoSink::StopCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return stops_;
}

std::vector<RecordedVideoFrame> RecordingVideoSink::Frames() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return frames_;
}

std::vector<uint32_t> RecordingVideoSink::States() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return states_;
}

void RecordingIOSink::OnInputChanged(uint32_t input, uint32_t state) {
    std::lock_guard<std::mutex> guard(mutex_);
    events_.push_back(IOEvent{IOEvent::Kind::InputChanged, input, state});
}

void RecordingIOSink::OnStatesReset() {
    std::lock_guard<std::mutex> guard(mutex_);
    events_.push_back(IOEvent{IOEvent::Kind::StatesReset, 0, 0});
}

std::vector<IOEvent> RecordingIOSink::Events() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return events_;
}

bool RecordingAudioCaptureSink::OnAudioFrame(norvane::ipcapture::IHostFrame* frame) {
    std::lock_guard<std::mutex> guard(mutex_);
    // A null frame is refused without being counted.
    if (frame == nullptr || !accept_) {
        return false;
    }
    ++frames_;
    // Only counts frames and sums their sizes; the audio bytes themselves are not kept.
    bytes_ += frame->GetDataSize();
    return true;
}

void RecordingAudioCaptureSink::OnStatusChanged(uint32_t channelId, uint32_t status) {
    std::lock_guard<std::mutex> guard(mutex_);
    statuses_.push_back(AudioStatusEvent{channelId, status});
}

uint64_t RecordingAudioCaptureSink::FramesAccepted() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return frames_;
}

uint64_t RecordingAudioCaptureSink::BytesAccepted() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return bytes_;
}

std::vector<AudioStatusEvent> RecordingAudioCaptureSink::Statuses() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return statuses_;
}

void RecordingAudioSendSink::OnStatusChanged(uint32_t channelId, uint32_t status) {
    std::lock_guard<std::mutex> guard(mutex_);
    statuses_.push_back(AudioStatusEvent{channelId, status});
}

std::vector<AudioStatusEvent> RecordingAudioSendSink::Statuses() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return statuses_;
}

}  // namespace fennocap::host
