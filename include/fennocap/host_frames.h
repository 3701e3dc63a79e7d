/*
 * Declares the frame objects the host owns and the factory that makes them. The driver asks
 * IHostFrameFactory for a video or audio frame of a given codec tag and byte count. It fills the
 * frame's buffer or data, size, timestamp and codec fields, passes it to a host sink, and gives it
 * back through ReleaseFrame for audio or ReleaseVideoFrame for video. FrameTime is the timestamp
 * value both frame kinds carry. Every table is matched by slot number, so the order of the virtual
 * methods is part of the contract.
 */
#pragma once
// The host's frame containers and the factory the driver obtains them from.
// Slots the driver never calls are kept as reserved entries so that each
// operation stays at its position in the table.

#include <cstddef>
#include <cstdint>

#include "fennocap/codec_tags.h"

namespace norvane::ipcapture {

// A calendar time in UTC, to the millisecond.
struct FrameTime {
    // Every field starts at zero, so a timestamp that is never set reads as all zeros.
    uint16_t year = 0;
    uint16_t month = 0;
    uint16_t dayOfWeek = 0;
    uint16_t day = 0;
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t milliseconds = 0;
};

// Getters and setters are interleaved (height 8, codec 9, width 11, size class 13) because the
// host's table fixes the order; moving any method shifts every later slot.
class IHostVideoFrame {
public:
    virtual ~IHostVideoFrame() = default;                  // 0
    virtual uint32_t GetBufferSize() const = 0;            // 1
    // GetBufferSize reports how many bytes this buffer holds; SetDataSize records how many of them
    // the frame actually uses.
    virtual uint8_t* GetBuffer() = 0;                      // 2: the size asked at creation
    virtual uint32_t GetDataSize() const = 0;              // 3
    virtual void SetDataSize(uint32_t bytes) = 0;          // 4
    virtual const char* GetSourceName() const = 0;         // 5
    virtual void SetTimestamp(const FrameTime& time) = 0;  // 6
    virtual FrameTime GetTimestamp() const = 0;            // 7
    virtual uint32_t GetHeight() const = 0;                // 8
    virtual uint32_t GetCodec() const = 0;                 // 9
    virtual void SetCodec(uint32_t tag) = 0;               // 10
    virtual uint32_t GetWidth() const = 0;                 // 11
    virtual void SetHeight(uint32_t pixels) = 0;           // 12
    virtual uint32_t GetSizeClass() const = 0;             // 13
    virtual void SetWidth(uint32_t pixels) = 0;            // 14
    virtual void SetKeyFrame(bool keyFrame) = 0;           // 15
    virtual void SetSizeClass(uint32_t sizeClass) = 0;     // 16
    virtual bool IsKeyFrame() const = 0;                   // 17
};

// An audio frame.
class IHostFrame {
public:
    virtual ~IHostFrame() = default;                             // 0
    virtual void SetData(const void* data, uint32_t bytes) = 0;  // 1: the frame copies
    virtual const uint8_t* GetData() const = 0;                  // 2
    virtual uint32_t GetDataSize() const = 0;                    // 3
    virtual void SetTimestamp(const FrameTime& time) = 0;        // 4
    virtual void Finish() = 0;                                   // 5
    virtual FrameTime GetTimestamp() const = 0;                  // 6
    virtual bool IsFinished() const = 0;                         // 7
    virtual uint32_t GetCodec() const = 0;                       // 8
    virtual uint32_t GetBitRate() const = 0;                     // 9
    virtual uint8_t GetChannel() const = 0;                      // 10
    virtual const char* GetSourceName() const = 0;               // 11
    virtual void SetCodec(uint32_t tag) = 0;                     // 12
    virtual void SetBitRate(uint32_t bitsPerSecond) = 0;         // 13
    virtual uint32_t GetSampleRate() const = 0;                  // 14
    virtual void SetChannel(uint8_t channel) = 0;                // 15
    virtual uint32_t GetBitsPerSample() const = 0;               // 16
    virtual bool IsStereo() const = 0;                           // 17
    // The reserved slots have empty bodies so implementers need not override them, and they keep
    // SetAudioParameters at slot 21.
    virtual void Reserved18() {}                                 // 18
    virtual void Reserved19() {}                                 // 19
    virtual void Reserved20() {}                                 // 20
    // Sample rate, sample width and stereo are read by separate getters at slots 14, 16 and 17 but
    // are set only together here.
    virtual void SetAudioParameters(uint32_t sampleRate, uint32_t bitsPerSample, bool stereo) = 0;  // 21
};

// The second argument of Open. Every frame created is given back through the
// matching release operation, delivered or not.
class IHostFrameFactory {
public:
    virtual ~IHostFrameFactory() = default;                                                                    // 0
    // This slot has a body returning 1, so a factory that does not override it reports version 1.
    virtual uint32_t GetVersion() const { return 1; }                                                          // 1
    // codecTag is built by MakeCodecTag: kCodecJpeg from 'J','P','E','G' (0x4A, 0x50, 0x45, 0x47)
    // is 0x4745504A.
    virtual IHostVideoFrame* CreateVideoFrame(uint32_t codecTag, uint32_t bytes, const char* sourceName) = 0;  // 2
    virtual IHostFrame* CreateAudioFrame(uint32_t codecTag, uint32_t bytes, const char* sourceName) = 0;       // 3
    virtual void ReleaseFrame(IHostFrame* frame) = 0;                                                          // 4
    virtual void Reserved5() {}                                                                                // 5
    virtual void ReleaseVideoFrame(IHostVideoFrame* frame) = 0;                                                // 6
};

}  // namespace norvane::ipcapture
