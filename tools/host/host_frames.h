/*
 * Declares the reference host's frame types and frame factory. HostVideoFrame gives the driver a
 * buffer of fixed size to write into, plus a data size and picture metadata. HostAudioFrame copies
 * the bytes handed to SetData, up to a capacity fixed at construction, and carries audio metadata.
 * RecordingFrameFactory creates both kinds and keeps the pointers it has not yet received back. It
 * counts creations and releases with atomics, so tests can read the counts while driver threads
 * run.
 */
#pragma once
// The reference host's frames and frame factory. The factory counts every
// frame it made and every frame given back, so tests can see leaks.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "fennocap/host_frames.h"

namespace fennocap::host {

// A video frame whose storage is allocated once by the constructor. The driver fills GetBuffer()
// and then states how much it wrote with SetDataSize, which is clamped to GetBufferSize().
class HostVideoFrame : public norvane::ipcapture::IHostVideoFrame {
public:
    HostVideoFrame(uint32_t codec, uint32_t bytes, const char* sourceName);

    uint32_t GetBufferSize() const override { return static_cast<uint32_t>(buffer_.size()); }
    uint8_t* GetBuffer() override { return buffer_.data(); }
    uint32_t GetDataSize() const override { return dataSize_; }
    void SetDataSize(uint32_t bytes) override;
    const char* GetSourceName() const override { return sourceName_.c_str(); }
    void SetTimestamp(const norvane::ipcapture::FrameTime& time) override { time_ = time; }
    norvane::ipcapture::FrameTime GetTimestamp() const override { return time_; }
    uint32_t GetHeight() const override { return height_; }
    uint32_t GetCodec() const override { return codec_; }
    void SetCodec(uint32_t tag) override { codec_ = tag; }
    uint32_t GetWidth() const override { return width_; }
    void SetHeight(uint32_t pixels) override { height_ = pixels; }
    uint32_t GetSizeClass() const override { return sizeClass_; }
    void SetWidth(uint32_t pixels) override { width_ = pixels; }
    void SetKeyFrame(bool keyFrame) override { keyFrame_ = keyFrame; }
    void SetSizeClass(uint32_t sizeClass) override { sizeClass_ = sizeClass; }
    bool IsKeyFrame() const override { return keyFrame_; }

    // The bytes written so far (the first GetDataSize of the buffer).
    std::vector<uint8_t> Data() const;

private:
    // Sized at construction and never resized, so a pointer from GetBuffer() stays valid for the
    // frame's life.
    std::vector<uint8_t> buffer_;
    // The bytes the driver declared written: zero until SetDataSize is called, and at most
    // buffer_.size().
    uint32_t dataSize_ = 0;
    // An owned copy, so the name passed to the constructor need not outlive the frame.
    std::string sourceName_;
    norvane::ipcapture::FrameTime time_{};
    uint32_t codec_;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t sizeClass_ = 0;
    bool keyFrame_ = false;
};

// An audio frame that owns a copy of its samples. GetData() points into that copy, so the pointer
// is replaced by the next SetData.
class HostAudioFrame : public norvane::ipcapture::IHostFrame {
public:
    HostAudioFrame(uint32_t codec, uint32_t bytes, const char* sourceName);

    void SetData(const void* data, uint32_t bytes) override;
    const uint8_t* GetData() const override { return data_.data(); }
    uint32_t GetDataSize() const override { return static_cast<uint32_t>(data_.size()); }
    void SetTimestamp(const norvane::ipcapture::FrameTime& time) override { time_ = time; }
    void Finish() override { finished_ = true; }
    norvane::ipcapture::FrameTime GetTimestamp() const override { return time_; }
    bool IsFinished() const override { return finished_; }
    uint32_t GetCodec() const override { return codec_; }
    uint32_t GetBitRate() const override { return bitRate_; }
    uint8_t GetChannel() const override { return channel_; }
    const char* GetSourceName() const override { return sourceName_.c_str(); }
    void SetCodec(uint32_t tag) override { codec_ = tag; }
    void SetBitRate(uint32_t bitsPerSecond) override { bitRate_ = bitsPerSecond; }
    uint32_t GetSampleRate() const override { return sampleRate_; }
    void SetChannel(uint8_t channel) override { channel_ = channel; }
    uint32_t GetBitsPerSample() const override { return bitsPerSample_; }
    bool IsStereo() const override { return stereo_; }
    void SetAudioParameters(uint32_t sampleRate, uint32_t bitsPerSample, bool stereo) override;

private:
    // Empty until SetData; its size is what GetDataSize reports.
    std::vector<uint8_t> data_;
    // The upper bound on what SetData keeps, taken from the size requested at creation.
    uint32_t capacity_;
    std::string sourceName_;
    norvane::ipcapture::FrameTime time_{};
    uint32_t codec_;
    uint32_t bitRate_ = 0;
    uint32_t sampleRate_ = 0;
    uint32_t bitsPerSample_ = 0;
    uint8_t channel_ = 0;
    bool stereo_ = false;
    // Set by Finish and never cleared.
    bool finished_ = false;
};

// Owns the frames it hands out: those the driver never gives back (a
// driver thread that outlived the driver's Close) go with the factory.
class RecordingFrameFactory : public norvane::ipcapture::IHostFrameFactory {
public:
    RecordingFrameFactory() = default;
    ~RecordingFrameFactory() override;
    // Copying is deleted because the factory owns the frames in its sets; two copies would delete
    // the same frames twice.
    RecordingFrameFactory(const RecordingFrameFactory&) = delete;
    RecordingFrameFactory& operator=(const RecordingFrameFactory&) = delete;

    norvane::ipcapture::IHostVideoFrame* CreateVideoFrame(uint32_t codecTag, uint32_t bytes,
                                                          const char* sourceName) override;
    norvane::ipcapture::IHostFrame* CreateAudioFrame(uint32_t codecTag, uint32_t bytes,
                                                     const char* sourceName) override;
    void ReleaseFrame(norvane::ipcapture::IHostFrame* frame) override;
    void ReleaseVideoFrame(norvane::ipcapture::IHostVideoFrame* frame) override;

    // Refuse allocations from now on (a host out of memory).
    void SetRefuse(bool refuse) { refuse_ = refuse; }
    // Largest frame the host hands out; bigger requests get none.
    void SetMaxFrameBytes(uint32_t bytes) { maxFrameBytes_ = bytes; }

    uint64_t VideoFramesCreated() const { return videoCreated_; }
    uint64_t VideoFramesReleased() const { return videoReleased_; }
    uint64_t AudioFramesCreated() const { return audioCreated_; }
    uint64_t AudioFramesReleased() const { return audioReleased_; }
    // Derived from the four counters rather than the sets, so it is read without taking
    // outstandingLock_. For example, 10 video created, 7 released, 4 audio created and 4 released
    // gives 3.
    uint64_t Outstanding() const { return videoCreated_ - videoReleased_ + audioCreated_ - audioReleased_; }

private:
    // Atomic because tests flip it while driver threads call the Create methods.
    std::atomic<bool> refuse_{false};
    // The default limit is 64 MiB; a request of exactly this many bytes is still served.
    std::atomic<uint32_t> maxFrameBytes_{64u * 1024 * 1024};
    std::atomic<uint64_t> videoCreated_{0};
    std::atomic<uint64_t> videoReleased_{0};
    std::atomic<uint64_t> audioCreated_{0};
    std::atomic<uint64_t> audioReleased_{0};
    // Guards only the two sets; the counters are atomics and are updated outside it.
    std::mutex outstandingLock_;
    std::unordered_set<norvane::ipcapture::IHostVideoFrame*> videoOutstanding_;  // guarded by outstandingLock_
    std::unordered_set<norvane::ipcapture::IHostFrame*> audioOutstanding_;       // guarded by outstandingLock_
};

}  // namespace fennocap::host
