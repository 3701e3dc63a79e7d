/*
 * Writes received video frames to a media file that players can open and to a CSV frame index, and
 * keeps running counters that other threads read under the same mutex. OnVideoFrame updates the
 * counters for every frame. When a directory was given, it opens both files on the first frame and
 * picks the media extension from that frame's codec tag. For H.264 it holds back a trailing access
 * unit delimiter and writes it ahead of the next frame. A failed open or write sets writeFailed,
 * which stops all later writing while counting goes on.
 */
#include "host/capture_file.h"

#include "fennocap/codec_tags.h"

namespace fennocap::host {
namespace {

// Renders the four bytes of a codec tag as text, lowest byte first. Any byte outside printable
// ASCII becomes '?', so the CSV column always holds four plain characters.
std::string TagText(uint32_t tag) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
        text += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return text;
}

}  // namespace

const char* CaptureFileExtension(uint32_t codecTag) {
    using namespace norvane::ipcapture;
    if (codecTag == kCodecH264 || codecTag == kCodecH264Key)
        return ".h264";
    if (codecTag == kCodecJpeg)
        return ".mjpeg";
    if (codecTag == kCodecMpeg4 || codecTag == kCodecMpeg4Key)
        return ".m4v";
    return ".bin";
}

CaptureFileSink::CaptureFileSink(std::string directory, std::string baseName)
    : directory_(std::move(directory)), baseName_(std::move(baseName)) {}

CaptureFileSink::~CaptureFileSink() {
    if (media_ != nullptr)
        std::fclose(media_);
    if (index_ != nullptr)
        std::fclose(index_);
}

// Builds both paths from directory_ and baseName_ and opens them. The caller treats false as final
// and latches writeFailed, so no later frame retries the open.
bool CaptureFileSink::OpenFiles(uint32_t codecTag) {
    const std::string base = directory_ + "/" + baseName_;
    mediaPath_ = base + CaptureFileExtension(codecTag);
    indexPath_ = base + ".index.csv";
    media_ = std::fopen(mediaPath_.c_str(), "wb");
    index_ = std::fopen(indexPath_.c_str(), "w");
    if (media_ == nullptr || index_ == nullptr) {
        return false;
    }
    // A line per frame as it comes, so that whoever watches the index (a
    // person, the soak matrix) sees the capture live and a crash loses none.
    std::setvbuf(index_, nullptr, _IOLBF, 0);
    std::fprintf(index_, "time,size,key,codec,width,height\n");
    return true;
}

bool CaptureFileSink::OnVideoFrame(norvane::ipcapture::IHostVideoFrame* frame) {
    if (frame == nullptr) {
        return false;
    }
    const uint32_t size = frame->GetDataSize();
    const uint32_t tag = frame->GetCodec();
    std::lock_guard<std::mutex> guard(mutex_);
    ++counters_.frames;
    counters_.keyFrames += frame->IsKeyFrame() ? 1 : 0;
    counters_.bytes += size;
    counters_.width = frame->GetWidth();
    counters_.height = frame->GetHeight();
    counters_.codecTag = tag;
    // Counting is already done here, so a count-only sink (empty directory) or one that has
    // already failed returns without touching any file.
    if (directory_.empty() || counters_.writeFailed) {
        return true;
    }
    if (media_ == nullptr && !OpenFiles(tag)) {
        counters_.writeFailed = true;
        return true;
    }
    const uint8_t* data = frame->GetBuffer();
    uint32_t writeSize = size;
    // Of the four extensions, only ".h264" has 'h' as its second character; ".mjpeg", ".m4v" and
    // ".bin" have 'm', 'm' and 'b'.
    if (CaptureFileExtension(tag)[1] == 'h') {
        // The driver closes every H.264 frame with an access unit delimiter;
        // players expect it in front of the next picture, and one left at
        // the end of the file reads as an empty picture. Hold it back.
        if (!heldDelimiter_.empty() &&
            std::fwrite(heldDelimiter_.data(), 1, heldDelimiter_.size(), media_) != heldDelimiter_.size()) {
            counters_.writeFailed = true;
        }
        heldDelimiter_.clear();
        // Matches a trailing 00 00 01 start code followed by a NAL header of type 9 and one more
        // byte. Those five bytes are kept for the next frame, and this frame is written five bytes
        // short; after the last frame they are never written.
        if (size >= 5 && data[size - 5] == 0 && data[size - 4] == 0 && data[size - 3] == 1 &&
            (data[size - 2] & 0x1F) == 9) {
            heldDelimiter_.assign(data + size - 5, data + size);
            writeSize = size - 5;
        }
    }
    if (writeSize != 0 && std::fwrite(data, 1, writeSize, media_) != writeSize) {
        counters_.writeFailed = true;
    }
    const norvane::ipcapture::FrameTime t = frame->GetTimestamp();
    // The index records the frame's full size, including any delimiter held back from the media
    // file.
    std::fprintf(index_, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ,%u,%d,%s,%u,%u\n", t.year, t.month, t.day, t.hour,
                 t.minute, t.second, t.milliseconds, size, frame->IsKeyFrame() ? 1 : 0, TagText(tag).c_str(),
                 frame->GetWidth(), frame->GetHeight());
    return true;
}

CaptureCounters CaptureFileSink::Counters() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return counters_;
}

std::string CaptureFileSink::MediaPath() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return mediaPath_;
}

std::string CaptureFileSink::IndexPath() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return indexPath_;
}

}  // namespace fennocap::host
