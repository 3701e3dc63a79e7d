#pragma once
// Where `fennocap-host capture --audio` puts the camera's sound: a WAV file
// in the stream's own coding (G.711 A-law or µ-law, G.726), which common
// players and FFmpeg read, and an index beside it with one line per frame:
// when it arrived, where it starts in the file (in samples) and how long it
// lasts, so that audio and video times can be compared.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "fennocap/audio.h"

namespace fennocap::host {

struct AudioCounters {
    uint64_t frames = 0;
    uint64_t bytes = 0;
    uint64_t samples = 0;  // at the stream's sample rate
    uint32_t sampleRate = 0;
    uint32_t codecTag = 0;
    uint32_t status = 0;  // the channel's last reported status
    uint32_t files = 0;
    bool writeFailed = false;
};

// The WAV header for `dataBytes` of audio in `codecTag`: 44 bytes plus a
// fact chunk for the compressed codings; empty for a codec WAV cannot name.
std::vector<uint8_t> WavHeader(uint32_t codecTag, uint32_t sampleRate, uint32_t bitRate, uint32_t dataBytes);

class AudioCaptureFileSink : public norvane::ipcapture::IAudioCaptureSink {
public:
    // Empty `directory`: count only, write nothing.
    AudioCaptureFileSink(std::string directory, std::string baseName);
    ~AudioCaptureFileSink() override;
    AudioCaptureFileSink(const AudioCaptureFileSink&) = delete;
    AudioCaptureFileSink& operator=(const AudioCaptureFileSink&) = delete;

    bool OnAudioFrame(norvane::ipcapture::IHostFrame* frame) override;
    void OnStatusChanged(uint32_t channelId, uint32_t status) override;

    AudioCounters Counters() const;
    std::string MediaPath() const;
    std::string IndexPath() const;
    void Close();

private:
    bool OpenFiles(uint32_t codecTag, uint32_t sampleRate, uint32_t bitRate);
    void CloseFiles();
    bool RewriteHeader();

    mutable std::mutex mutex_;
    std::string directory_;
    std::string baseName_;
    std::string mediaPath_;
    std::string indexPath_;
    std::FILE* media_ = nullptr;
    std::FILE* index_ = nullptr;
    uint32_t bitRate_ = 0;
    uint32_t headerBytes_ = 0;
    uint32_t dataBytes_ = 0;
    uint64_t fileSamples_ = 0;
    AudioCounters counters_;
};

}  // namespace fennocap::host
