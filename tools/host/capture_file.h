#pragma once
// Where `fennocap-host capture` puts what it receives: the frames as a file
// that common players open (Annex B H.264, concatenated JPEG pictures, an
// MPEG-4 elementary stream) and a frame index beside it, plus the counters
// of the progress lines and the summary.

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "fennocap/video_capture.h"

namespace fennocap::host {

// ".h264", ".mjpeg" or ".m4v" for a codec tag; ".bin" for anything else.
const char* CaptureFileExtension(uint32_t codecTag);

struct CaptureCounters {
    uint64_t frames = 0;
    uint64_t keyFrames = 0;
    uint64_t bytes = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t codecTag = 0;
    bool writeFailed = false;
};

class CaptureFileSink : public norvane::ipcapture::IVideoCaptureSink {
public:
    // Empty `directory`: count only, write nothing.
    CaptureFileSink(std::string directory, std::string baseName);
    ~CaptureFileSink() override;
    CaptureFileSink(const CaptureFileSink&) = delete;
    CaptureFileSink& operator=(const CaptureFileSink&) = delete;

    bool OnVideoFrame(norvane::ipcapture::IHostVideoFrame* frame) override;
    void OnCaptureStopped() override {}

    CaptureCounters Counters() const;
    // Paths written (empty when discarding or before the first frame).
    std::string MediaPath() const;
    std::string IndexPath() const;

private:
    bool OpenFiles(uint32_t codecTag);

    mutable std::mutex mutex_;
    std::string directory_;
    std::string baseName_;
    std::string mediaPath_;
    std::string indexPath_;
    std::FILE* media_ = nullptr;
    std::FILE* index_ = nullptr;
    CaptureCounters counters_;
    std::vector<uint8_t> heldDelimiter_;
};

}  // namespace fennocap::host
