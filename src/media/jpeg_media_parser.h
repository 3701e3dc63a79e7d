#pragma once
// JPEG over RTP (RFC 2435): fragments are collected with their RTP/JPEG
// headers in front, and the JFIF headers the payload format leaves out are
// rebuilt when the picture is complete.

#include "media/media_parser.h"

namespace norvane {

// The rebuilt headers never take more than this.
inline constexpr std::size_t kMaxJpegHeaderLength = 1024;

struct JpegPictureInfo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t totalLength = 0;  // headers + scan data written
};

// Writes a complete JPEG picture (rebuilt headers, then the scan data) from
// the RTP/JPEG headers and scan data of one picture. The channel's picture
// size stands in for a header dimension it exceeds by far (the header holds
// only 8 bits of width/8 and height/8). False when the headers are short or
// their tables unusable, no scan data follow, or out cannot hold the result.
bool RebuildJpegPicture(const std::uint8_t* rtpJpeg, std::size_t size, std::uint32_t channelWidth,
                        std::uint32_t channelHeight, std::uint8_t* out, std::size_t outCapacity, JpegPictureInfo& info);

class CJpegRTPMediaParser : public CRTPMediaParser {
public:
    explicit CJpegRTPMediaParser(IDriver* driver);

    void Reset() override;

protected:
    bool AddPayload(const CRTPPacket& packet) override;
    void ProcessFrame(std::uint32_t rtpTimeStamp) override;

private:
    // False when the picture's headers are cut short.
    bool EnsureEndMarker();

    bool waitingForFirstFragment_ = true;
    // Bytes of RTP/JPEG headers in front of every later fragment: 8, or 12
    // with the restart marker header.
    std::uint32_t headerLength_ = 8;
};

}  // namespace norvane
