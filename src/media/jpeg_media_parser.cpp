#include "media/jpeg_media_parser.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/device_info.h"
#include "base/idriver.h"
#include "media/rtp_packet.h"

namespace norvane {
namespace {

// RFC 2435 appendix A: the tables of ITU-T T.81 annex K.1, in zigzag order,
// that a Q factor below 128 scales.
constexpr std::uint8_t kLuminanceQuantizer[64] = {
    16, 11,  12, 14, 12, 10, 16,  14,  13,  14, 18, 17,  16,  19,  24,  40,  26, 24,  22,  22, 24, 49,
    35, 37,  29, 40, 58, 51, 61,  60,  57,  51, 56, 55,  64,  72,  92,  78,  64, 68,  87,  69, 55, 56,
    80, 109, 81, 87, 95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99,
};
constexpr std::uint8_t kChrominanceQuantizer[64] = {
    17, 18, 18, 24, 21, 24, 47, 26, 26, 47, 99, 66, 56, 66, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
};

// ITU-T T.81 annex K.3: code counts per length, then the symbols.
constexpr std::uint8_t kLuminanceDcCodeLengths[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr std::uint8_t kChrominanceDcCodeLengths[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
constexpr std::uint8_t kDcSymbols[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr std::uint8_t kLuminanceAcCodeLengths[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D};
constexpr std::uint8_t kLuminanceAcSymbols[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52, 0xD1, 0xF0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3,
    0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3,
    0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2,
    0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA,
};
constexpr std::uint8_t kChrominanceAcCodeLengths[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr std::uint8_t kChrominanceAcSymbols[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xA1, 0xB1, 0xC1, 0x09, 0x23, 0x33, 0x52, 0xF0, 0x15, 0x62, 0x72, 0xD1,
    0x0A, 0x16, 0x24, 0x34, 0xE1, 0x25, 0xF1, 0x17, 0x18, 0x19, 0x1A, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A,
    0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA,
    0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA,
    0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA,
};

constexpr std::size_t kMainHeaderLength = 8;
constexpr std::size_t kRestartHeaderLength = 4;
constexpr std::size_t kQuantizationHeaderLength = 4;
constexpr std::size_t kTableBytes = 64;
// DQT table ids are four bits wide but baseline decoders know only 0-3.
constexpr std::size_t kMaxTables = 4;
constexpr std::uint32_t kMaxDimension = 65535;

std::uint16_t ReadBigEndian16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

bool UsesRestartMarkers(std::uint8_t type) {
    return type >= 64 && type <= 127;
}

// Offset of the scan data behind the RTP/JPEG headers of a picture's first
// fragment, or 0 when those headers are cut short.
std::size_t ScanDataOffset(const std::uint8_t* rtpJpeg, std::size_t size) {
    if (size < kMainHeaderLength) {
        return 0;
    }
    std::size_t offset = kMainHeaderLength + (UsesRestartMarkers(rtpJpeg[4]) ? kRestartHeaderLength : 0);
    if (rtpJpeg[5] > 127) {
        if (size < offset + kQuantizationHeaderLength) {
            return 0;
        }
        offset += kQuantizationHeaderLength + ReadBigEndian16(rtpJpeg + offset + 2);
    }
    return offset <= size ? offset : 0;
}

void MakeTables(unsigned q, std::uint8_t* tables) {
    q = std::clamp(q, 1u, 99u);
    const unsigned factor = q < 50 ? 5000 / q : 200 - 2 * q;
    for (std::size_t i = 0; i < kTableBytes; ++i) {
        tables[i] = static_cast<std::uint8_t>(std::clamp((kLuminanceQuantizer[i] * factor + 50) / 100, 1u, 255u));
        tables[kTableBytes + i] =
            static_cast<std::uint8_t>(std::clamp((kChrominanceQuantizer[i] * factor + 50) / 100, 1u, 255u));
    }
}

// One dimension of the picture. The header counts in units of 8 pixels in
// one byte, so pictures wider than 2040 wrap; a channel that knows the
// stream is much larger than the header says is believed instead.
std::uint32_t PictureDimension(std::uint8_t headerValue, std::uint32_t channelValue) {
    const std::uint32_t fromHeader = headerValue != 0 ? headerValue * 8u : 2048u;
    const std::uint32_t threshold = headerValue != 0 ? 2 * fromHeader : fromHeader;
    if (channelValue > threshold && channelValue <= kMaxDimension) {
        return channelValue;
    }
    return fromHeader;
}

class CHeaderWriter {
public:
    explicit CHeaderWriter(std::uint8_t* out) : out_(out) {}

    void Byte(std::uint8_t value) { out_[length_++] = value; }
    void Word(std::uint32_t value) {
        Byte(static_cast<std::uint8_t>(value >> 8));
        Byte(static_cast<std::uint8_t>(value));
    }
    void Bytes(const std::uint8_t* data, std::size_t length) {
        std::memcpy(out_ + length_, data, length);
        length_ += length;
    }
    void HuffmanTable(std::uint8_t classAndId, const std::uint8_t* codeLengths, const std::uint8_t* symbols,
                      std::size_t symbolCount) {
        Word(0xFFC4);
        Word(static_cast<std::uint32_t>(2 + 1 + 16 + symbolCount));
        Byte(classAndId);
        Bytes(codeLengths, 16);
        Bytes(symbols, symbolCount);
    }
    std::size_t Length() const { return length_; }

private:
    std::uint8_t* out_;
    std::size_t length_ = 0;
};

constexpr std::size_t HeaderLength(std::size_t tableCount, bool restartMarkers) {
    const std::size_t huffmanTables = 2 * (2 + 2 + 1 + 16 + 12) + 2 * (2 + 2 + 1 + 16 + 162);
    return 2                                         // SOI
           + 18                                      // APP0 (JFIF)
           + (restartMarkers ? 6 : 0)                // DRI
           + tableCount * (2 + 2 + 1 + kTableBytes)  // DQT
           + 19                                      // SOF0
           + huffmanTables                           // DHT
           + 14;                                     // SOS
}

}  // namespace

bool RebuildJpegPicture(const std::uint8_t* rtpJpeg, std::size_t size, std::uint32_t channelWidth,
                        std::uint32_t channelHeight, std::uint8_t* out, std::size_t outCapacity,
                        JpegPictureInfo& info) {
    if (rtpJpeg == nullptr || out == nullptr || size < kMainHeaderLength) {
        return false;
    }
    const std::uint8_t type = rtpJpeg[4];
    const std::uint8_t q = rtpJpeg[5];
    std::size_t consumed = kMainHeaderLength;

    const bool restartMarkers = UsesRestartMarkers(type);
    std::uint16_t restartInterval = 0;
    if (restartMarkers) {
        if (size < consumed + kRestartHeaderLength) {
            return false;
        }
        restartInterval = ReadBigEndian16(rtpJpeg + consumed);
        consumed += kRestartHeaderLength;
    }

    std::uint8_t scaledTables[2 * kTableBytes];
    const std::uint8_t* tables = scaledTables;
    std::size_t tableCount = 2;
    if (q > 127) {
        if (size < consumed + kQuantizationHeaderLength) {
            return false;
        }
        const std::uint8_t precision = rtpJpeg[consumed + 1];
        const std::size_t length = ReadBigEndian16(rtpJpeg + consumed + 2);
        consumed += kQuantizationHeaderLength;
        // Sixteen-bit tables have no place in an 8-bit baseline picture, and
        // a length that is not whole 8-bit tables cannot be split into them.
        if (length == 0 || length % kTableBytes != 0 || length > kMaxTables * kTableBytes || size - consumed < length) {
            return false;
        }
        tableCount = length / kTableBytes;
        if ((precision & ((1u << tableCount) - 1)) != 0) {
            return false;
        }
        tables = rtpJpeg + consumed;
        consumed += length;
    } else {
        MakeTables(q, scaledTables);
    }
    // No scan data, or nothing but the end marker added when the picture
    // was closed.
    if (consumed >= size || (size - consumed == 2 && rtpJpeg[consumed] == 0xFF && rtpJpeg[consumed + 1] == 0xD9)) {
        return false;
    }

    const std::size_t headerLength = HeaderLength(tableCount, restartMarkers);
    const std::size_t scanLength = size - consumed;
    if (headerLength > kMaxJpegHeaderLength || outCapacity < headerLength || outCapacity - headerLength < scanLength) {
        return false;
    }

    info.width = PictureDimension(rtpJpeg[6], channelWidth);
    info.height = PictureDimension(rtpJpeg[7], channelHeight);

    CHeaderWriter writer(out);
    writer.Word(0xFFD8);  // SOI

    writer.Word(0xFFE0);  // APP0
    writer.Word(16);
    static constexpr std::uint8_t kJfif[] = {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    writer.Bytes(kJfif, sizeof(kJfif));  // identifier, version 1.1, no units, density 1 x 1, no thumbnail

    if (restartMarkers) {
        writer.Word(0xFFDD);  // DRI
        writer.Word(4);
        writer.Word(restartInterval);
    }

    for (std::size_t table = 0; table < tableCount; ++table) {
        writer.Word(0xFFDB);  // DQT, 8-bit entries
        writer.Word(2 + 1 + kTableBytes);
        writer.Byte(static_cast<std::uint8_t>(table));
        writer.Bytes(tables + table * kTableBytes, kTableBytes);
    }

    const std::uint8_t chromaTable = tableCount >= 2 ? 1 : 0;
    writer.Word(0xFFC0);  // SOF0
    writer.Word(17);
    writer.Byte(8);
    writer.Word(info.height);
    writer.Word(info.width);
    writer.Byte(3);
    writer.Byte(0);
    writer.Byte((type & 1) != 0 ? 0x22 : 0x21);  // luma 2x2 (4:2:0) or 2x1 (4:2:2)
    writer.Byte(0);
    writer.Byte(1);
    writer.Byte(0x11);
    writer.Byte(chromaTable);
    writer.Byte(2);
    writer.Byte(0x11);
    writer.Byte(chromaTable);

    writer.HuffmanTable(0x00, kLuminanceDcCodeLengths, kDcSymbols, sizeof(kDcSymbols));
    writer.HuffmanTable(0x10, kLuminanceAcCodeLengths, kLuminanceAcSymbols, sizeof(kLuminanceAcSymbols));
    writer.HuffmanTable(0x01, kChrominanceDcCodeLengths, kDcSymbols, sizeof(kDcSymbols));
    writer.HuffmanTable(0x11, kChrominanceAcCodeLengths, kChrominanceAcSymbols, sizeof(kChrominanceAcSymbols));

    writer.Word(0xFFDA);  // SOS
    writer.Word(12);
    writer.Byte(3);
    writer.Byte(0);
    writer.Byte(0x00);
    writer.Byte(1);
    writer.Byte(0x11);
    writer.Byte(2);
    writer.Byte(0x11);
    writer.Byte(0);   // spectral selection start
    writer.Byte(63);  // spectral selection end
    writer.Byte(0);   // successive approximation

    writer.Bytes(rtpJpeg + consumed, scanLength);
    info.totalLength = writer.Length();
    return true;
}

CJpegRTPMediaParser::CJpegRTPMediaParser(IDriver* driver) : CRTPMediaParser(driver) {}

void CJpegRTPMediaParser::Reset() {
    CRTPMediaParser::Reset();
    waitingForFirstFragment_ = true;
}

bool CJpegRTPMediaParser::AddPayload(const CRTPPacket& packet) {
    const std::uint8_t* payload = packet.GetPayload();
    const std::size_t size = packet.GetPayloadLength();
    if (size < 4 || payload == nullptr) {
        return false;
    }
    const std::uint32_t fragmentOffset =
        (std::uint32_t{payload[1]} << 16) | (std::uint32_t{payload[2]} << 8) | std::uint32_t{payload[3]};
    if (fragmentOffset == 0) {
        // Any first fragment tells the type: a short one of a stream that
        // changed type must not leave later fragments cut by the old length.
        if (size > 4) {
            headerLength_ = UsesRestartMarkers(payload[4]) ? 12 : 8;
        }
        // A picture that never got its marker must not end up in front of
        // this one: its headers would sit in the middle of the new picture.
        frame_.clear();
        AppendToFrame(payload, size);
        waitingForFirstFragment_ = false;
        return true;
    }
    if (waitingForFirstFragment_) {
        return false;
    }
    if (size > headerLength_) {
        AppendToFrame(payload + headerLength_, size - headerLength_);
    }
    return true;
}

bool CJpegRTPMediaParser::EnsureEndMarker() {
    // Only the scan data count: the RTP/JPEG headers in front may hold FF D9
    // as a width and height. The search runs from the end: a scan without
    // any FF byte is searched end to end.
    const std::size_t scanStart = ScanDataOffset(frame_.data(), frame_.size());
    if (scanStart == 0) {
        // Headers cut short: an appended end marker would be read as header
        // bytes.
        return false;
    }
    std::size_t at = frame_.size();
    while (at > scanStart && frame_[at - 1] != 0xFF) {
        --at;
    }
    if (at > scanStart) {
        --at;  // the last FF byte of the scan
        if (at + 1 < frame_.size() && frame_[at + 1] == 0xD9) {
            return true;
        }
    }
    static constexpr std::uint8_t kEndOfImage[] = {0xFF, 0xD9};
    AppendToFrame(kEndOfImage, sizeof(kEndOfImage));
    return true;
}

void CJpegRTPMediaParser::ProcessFrame(std::uint32_t rtpTimeStamp) {
    if (!EnsureEndMarker()) {
        Reset();
        return;
    }

    std::uint32_t channelWidth = 0;
    std::uint32_t channelHeight = 0;
    if (client_ != nullptr) {
        client_->GetPictureSize(channelWidth, channelHeight);
    }
    bool rebuildTried = false;
    bool rebuilt = false;
    const std::size_t frameBytes = frame_.size() + kMaxJpegHeaderLength;
    const HandOverResult result =
        HandOver(kCodecJpeg, frameBytes, rtpTimeStamp, true, [&](std::uint8_t* buffer) -> std::size_t {
            rebuildTried = true;
            JpegPictureInfo info;
            rebuilt =
                RebuildJpegPicture(frame_.data(), frame_.size(), channelWidth, channelHeight, buffer, frameBytes, info);
            if (!rebuilt) {
                return 0;
            }
            width_ = info.width;
            height_ = info.height;
            return info.totalLength;
        });
    if (result == HandOverResult::Delivered) {
        return;
    }
    if (result == HandOverResult::Refused || rebuildTried) {
        Reset();
        return;
    }
    std::string device;
    if (driver_ != nullptr) {
        driver_->GetDeviceName(device);
        driver_->Log(kLogError, "%s: Frame allocation error, device %s", "norvane::CJpegRTPMediaParser::ProcessFrame",
                     device.c_str());
    }
}

}  // namespace norvane
