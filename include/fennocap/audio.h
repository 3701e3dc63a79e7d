#pragma once
// Audio as the host sees it: camera audio coming in (IIPAudioCapture2 and the
// host's IAudioCaptureSink) and talk-back audio going out (IIPAudioSender, the
// host's IAudioSendSink and its list of formats).

#include <cstdint>

#include "fennocap/host_frames.h"

namespace norvane::ipcapture {

// Audio channel status values, reported to the host unchanged.
inline constexpr uint32_t kAudioStopped = 0;
inline constexpr uint32_t kAudioStarting = 1;
inline constexpr uint32_t kAudioRunning = 2;
inline constexpr uint32_t kAudioStopping = 3;
inline constexpr uint32_t kAudioError = 4;
inline constexpr uint32_t kAudioSignalLost = 5;

class IAudioCaptureSink {
public:
    virtual ~IAudioCaptureSink() = default;                                 // 0
    virtual bool OnAudioFrame(IHostFrame* frame) = 0;                       // 1: false = rejected
    virtual void OnStatusChanged(uint32_t channelId, uint32_t status) = 0;  // 2
};

class IIPAudioCapture2 {
public:
    virtual ~IIPAudioCapture2() = default;   // 0
    virtual uint32_t GetChannelCount() = 0;  // 1
    virtual bool OpenChannel(uint32_t channelId, uint32_t deviceInput, IAudioCaptureSink* sink,
                             uint32_t hostValue) = 0;                   // 2
    virtual bool CloseChannel(uint32_t channelId) = 0;                  // 3
    virtual uint32_t GetChannelStatus(uint32_t channelId) = 0;          // 4
    virtual bool ReservedAudioCapture5(uint32_t, uint32_t, void*) = 0;  // 5: false
    virtual bool ReservedAudioCapture6(uint32_t, uint32_t, void*) = 0;  // 6: false
};

// One format the host can send.
class IAudioFormatEntry {
public:
    virtual ~IAudioFormatEntry() = default;      // 0
    virtual bool IsUsable() const = 0;           // 1
    virtual uint32_t GetCodec() const = 0;       // 2: codec tag
    virtual uint32_t GetSampleRate() const = 0;  // 3
    virtual uint32_t GetBitRate() const = 0;     // 4
    virtual uint8_t GetStereo() const = 0;       // 5
};

class IAudioFormatList {
public:
    virtual ~IAudioFormatList() = default;                    // 0
    virtual uint32_t GetCount() const = 0;                    // 1
    virtual IAudioFormatEntry* GetEntry(uint32_t index) = 0;  // 2
};

// Filled by GetChannelFormat with what a talk-back channel needs.
class IAudioFormatDescription {
public:
    virtual ~IAudioFormatDescription() = default;   // 0
    virtual void SetCodec(uint32_t tag) = 0;        // 1
    virtual void SetSampleRate(uint32_t rate) = 0;  // 2
    virtual void SetBitRate(uint32_t rate) = 0;     // 3
    virtual void SetStereo(uint8_t stereo) = 0;     // 4
};

class IAudioSendSink {
public:
    virtual ~IAudioSendSink() = default;                                    // 0
    virtual void OnStatusChanged(uint32_t channelId, uint32_t status) = 0;  // 1
};

class IIPAudioSender {
public:
    virtual ~IIPAudioSender() = default;     // 0
    virtual uint32_t GetChannelCount() = 0;  // 1
    virtual bool OpenChannel(uint32_t channelId, uint32_t deviceOutput, IAudioSendSink* sink,
                             IAudioFormatList* formats) = 0;  // 2
    virtual bool CloseChannel(uint32_t channelId) = 0;        // 3
    // The channel is the frame's channel byte.
    virtual bool SendAudio(IHostFrame* frame) = 0;                                           // 4
    virtual bool GetChannelFormat(uint32_t channelId, IAudioFormatDescription* format) = 0;  // 5
    virtual uint32_t GetChannelStatus(uint32_t channelId) = 0;                               // 6
    virtual bool ReservedAudioSender7(uint32_t, uint32_t, void*) = 0;                        // 7: false
    virtual bool ReservedAudioSender8(uint32_t, uint32_t, void*) = 0;                        // 8: false
};

}  // namespace norvane::ipcapture
