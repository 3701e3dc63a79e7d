/*
 * Implements the reference host's video and audio frames and the factory that hands them to a
 * driver and takes them back. The factory allocates each frame with new, records the pointer in a
 * set for its kind under one mutex and bumps a counter for that kind. The matching release call
 * removes the frame, counts it and deletes it. The destructor deletes whatever is still in the
 * sets. Video frames hold a fixed buffer that the driver writes into, while audio frames copy the
 * bytes handed to SetData.
 */
#include "host/host_frames.h"

#include <algorithm>
#include <new>

namespace fennocap::host {

// The buffer is value-initialised to `bytes` zero bytes and never resized, so GetBufferSize stays
// the requested size. A null source name becomes an empty string, so GetSourceName never returns
// null.
HostVideoFrame::HostVideoFrame(uint32_t codec, uint32_t bytes, const char* sourceName)
    : buffer_(bytes), sourceName_(sourceName != nullptr ? sourceName : ""), codec_(codec) {}

void HostVideoFrame::SetDataSize(uint32_t bytes) {
    // Clamps to the buffer: a 4096-byte frame told 5000 reports 4096, so Data() never reads past
    // the end.
    dataSize_ = std::min<uint32_t>(bytes, static_cast<uint32_t>(buffer_.size()));
}

std::vector<uint8_t> HostVideoFrame::Data() const {
    return std::vector<uint8_t>(buffer_.begin(), buffer_.begin() + dataSize_);
}

HostAudioFrame::HostAudioFrame(uint32_t codec, uint32_t bytes, const char* sourceName)
    : capacity_(bytes), sourceName_(sourceName != nullptr ? sourceName : ""), codec_(codec) {}

void HostAudioFrame::SetData(const void* data, uint32_t bytes) {
    if (data == nullptr) {
        data_.clear();
        return;
    }
    const auto* begin = static_cast<const uint8_t*>(data);
    // Copies at most capacity_ bytes: with capacity 1000 and bytes 1500, only the first 1000 are
    // kept. A null pointer empties the frame instead.
    data_.assign(begin, begin + std::min(bytes, capacity_));
}

void HostAudioFrame::SetAudioParameters(uint32_t sampleRate, uint32_t bitsPerSample, bool stereo) {
    sampleRate_ = sampleRate;
    bitsPerSample_ = bitsPerSample;
    stereo_ = stereo;
}

RecordingFrameFactory::~RecordingFrameFactory() {
    // Frames a driver never released are deleted here, so the factory must outlive every use of
    // them.
    for (norvane::ipcapture::IHostVideoFrame* frame : videoOutstanding_) {
        delete frame;
    }
    for (norvane::ipcapture::IHostFrame* frame : audioOutstanding_) {
        delete frame;
    }
}

norvane::ipcapture::IHostVideoFrame* RecordingFrameFactory::CreateVideoFrame(uint32_t codecTag, uint32_t bytes,
                                                                             const char* sourceName) {
    // The size is checked before allocating, so an oversized request costs nothing and is not
    // counted.
    if (refuse_ || bytes > maxFrameBytes_) {
        return nullptr;
    }
    try {
        auto* frame = new HostVideoFrame(codecTag, bytes, sourceName);
        {
            std::lock_guard<std::mutex> guard(outstandingLock_);
            // The frame is recorded before it is returned, so a release on another thread finds it
            // in the set.
            videoOutstanding_.insert(frame);
        }
        ++videoCreated_;
        return frame;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

norvane::ipcapture::IHostFrame* RecordingFrameFactory::CreateAudioFrame(uint32_t codecTag, uint32_t bytes,
                                                                        const char* sourceName) {
    if (refuse_ || bytes > maxFrameBytes_) {
        return nullptr;
    }
    try {
        auto* frame = new HostAudioFrame(codecTag, bytes, sourceName);
        {
            std::lock_guard<std::mutex> guard(outstandingLock_);
            audioOutstanding_.insert(frame);
        }
        ++audioCreated_;
        return frame;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void RecordingFrameFactory::ReleaseFrame(norvane::ipcapture::IHostFrame* frame) {
    if (frame != nullptr) {
        {
            std::lock_guard<std::mutex> guard(outstandingLock_);
            // Removing the pointer before deleting it keeps the destructor from deleting it a
            // second time.
            audioOutstanding_.erase(frame);
        }
        ++audioReleased_;
        delete frame;
    }
}

void RecordingFrameFactory::ReleaseVideoFrame(norvane::ipcapture::IHostVideoFrame* frame) {
    if (frame != nullptr) {
        {
            std::lock_guard<std::mutex> guard(outstandingLock_);
            videoOutstanding_.erase(frame);
        }
        ++videoReleased_;
        delete frame;
    }
}

}  // namespace fennocap::host
