#pragma once
// The record of one device, copied into every component that talks to it,
// and the settings a video stream is opened with.

#include <cstdint>
#include <string>

#include "fennocap/codec_tags.h"

namespace norvane {

using ipcapture::kCodecG711ALaw;
using ipcapture::kCodecG711MuLaw;
using ipcapture::kCodecG726;
using ipcapture::kCodecH264;
using ipcapture::kCodecH264Key;
using ipcapture::kCodecJpeg;
using ipcapture::kCodecMpeg4;
using ipcapture::kCodecMpeg4Key;

class DEVICE_INFO {
public:
    DEVICE_INFO() = default;
    DEVICE_INFO(const DEVICE_INFO&) = default;
    DEVICE_INFO& operator=(const DEVICE_INFO&) = default;
    virtual ~DEVICE_INFO() = default;

    uint32_t timeout = 5000;         // ms: HTTP steps; thread stop limits derive from it
    uint32_t reconnectTime = 15000;  // ms: reconnect interval and edge storage outage threshold
    std::string address;
    uint16_t port = 80;    // 443 tries HTTPS first
    std::string userName;  // empty: no credentials are sent
    std::string password;
    std::string model;
    bool recursiveList = true;  // listing requests append wildcards
};

// Video codecs as the host numbers them.
inline constexpr uint32_t kVideoCodecDefault = 0;
inline constexpr uint32_t kVideoCodecMJPEG = 1;
inline constexpr uint32_t kVideoCodecMPEG4 = 2;
inline constexpr uint32_t kVideoCodecH264 = 3;
inline constexpr uint32_t kVideoCodecHostDefault = 5;  // also "the host's default"

// Which stream of a device channel: names the frames' source and the log suffix.
inline constexpr uint32_t kStreamRecording = 0;
inline constexpr uint32_t kStreamLive = 1;
inline constexpr uint32_t kStreamRemote = 2;

struct STREAM_SETTINGS {
    uint32_t frameRate = 0;  // 0 = 1 frame/s; 0x7000 | n = n frames/s; else a frame interval in ms
    uint32_t quality = 0;    // 1-100
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t codec = 0;        // kVideoCodec*; 0 or 5 = the host's default
    uint32_t streamIndex = 0;  // kStreamRecording, kStreamLive, kStreamRemote (3 also opens)
};

// The host's picture size class of a frame: 1 if width < 200, 2 if < 400,
// 4 if width >= 1024 or width <= 2 x height, otherwise 3.
constexpr uint32_t SizeClass(uint32_t width, uint32_t height) {
    if (width < 200) {
        return 1;
    }
    if (width < 400) {
        return 2;
    }
    if (width >= 1024 || static_cast<uint64_t>(width) <= 2ull * height) {
        return 4;
    }
    return 3;
}

}  // namespace norvane
