/*
 * Ties an input reader, a counting frame factory and a checking client to one RTP media parser. A
 * target reads its own prefix through InputReader, then FeedPackets turns the remaining records
 * into datagrams for the parser. Video frames made by FuzzFactory are counted in outstanding until
 * released, so a target can require zero after feeding. FuzzClient's OnFrame runs the target's
 * check on each frame and answers with accept, which FeedPackets sets for each packet.
 */
#pragma once
// Shared by the depacketizer fuzz targets: decodes fuzzer input into a
// sequence of RTP packets with losses, repeats, time stamp changes, marker
// bits and host refusals, feeds them to a parser, and checks what reaches
// the host.
//
// Input: a target-specific prefix, then packets, each
//   control byte: bits 0-2 length high bits, 3 lose one before, 4 repeat
//                 the previous sequence number, 5 new time stamp, 6 host
//                 refuses the next frame, 7 marker
//   length low byte, then that many payload bytes (fewer at the end).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "../tests/support/fake_driver.h"
#include "fennocap/host_frames.h"
#include "media/media_parser.h"
#include "media/rtp_packet.h"

namespace fennocap::fuzz {

using Bytes = std::vector<std::uint8_t>;

inline void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

class InputReader {
public:
    InputReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool Empty() const { return position_ >= size_; }
    // Past the end this yields 0, so a truncated record reads as zero bits instead of failing.
    std::uint8_t Byte() { return Empty() ? 0 : data_[position_++]; }
    Bytes Take(std::size_t count) {
        // Clamps to what remains, for example size 10, position 8 and count 5 take 2 bytes; the
        // inner min keeps the subtraction from wrapping.
        count = std::min(count, size_ - std::min(position_, size_));
        Bytes bytes(data_ + position_, data_ + position_ + count);
        position_ += count;
        return bytes;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

class FuzzFrame : public norvane::ipcapture::IHostVideoFrame {
public:
    // The buffer is sized to exactly the bytes the factory was asked for, zero-filled.
    explicit FuzzFrame(std::uint32_t bytes) : buffer(bytes) {}
    std::uint32_t GetBufferSize() const override { return static_cast<std::uint32_t>(buffer.size()); }
    std::uint8_t* GetBuffer() override { return buffer.data(); }
    std::uint32_t GetDataSize() const override { return dataSize; }
    void SetDataSize(std::uint32_t bytes) override {
        // Traps when a parser claims more data than the frame's buffer holds.
        Check(bytes <= buffer.size());
        dataSize = bytes;
    }
    const char* GetSourceName() const override { return ""; }
    void SetTimestamp(const norvane::ipcapture::FrameTime&) override {}
    norvane::ipcapture::FrameTime GetTimestamp() const override { return {}; }
    std::uint32_t GetHeight() const override { return height; }
    std::uint32_t GetCodec() const override { return codec; }
    void SetCodec(std::uint32_t tag) override { codec = tag; }
    std::uint32_t GetWidth() const override { return width; }
    void SetHeight(std::uint32_t pixels) override { height = pixels; }
    std::uint32_t GetSizeClass() const override { return 0; }
    void SetWidth(std::uint32_t pixels) override { width = pixels; }
    void SetKeyFrame(bool keyFrame) override { key = keyFrame; }
    void SetSizeClass(std::uint32_t) override {}
    bool IsKeyFrame() const override { return key; }

    Bytes buffer;
    std::uint32_t dataSize = 0;
    std::uint32_t codec = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool key = false;
};

class FuzzFactory : public norvane::ipcapture::IHostFrameFactory {
public:
    norvane::ipcapture::IHostVideoFrame* CreateVideoFrame(std::uint32_t, std::uint32_t bytes, const char*) override {
        // Any request above 11 MiB traps, which bounds what a parser may allocate per frame.
        Check(bytes <= 11 * 1024 * 1024);
        // Counts created minus released video frames; targets check it is back to 0 after feeding.
        ++outstanding;
        return new FuzzFrame(bytes);
    }
    norvane::ipcapture::IHostFrame* CreateAudioFrame(std::uint32_t, std::uint32_t, const char*) override {
        return nullptr;
    }
    void ReleaseFrame(norvane::ipcapture::IHostFrame*) override {}
    void ReleaseVideoFrame(norvane::ipcapture::IHostVideoFrame* frame) override {
        --outstanding;
        // Every video frame this factory hands out is a FuzzFrame, which this cast relies on.
        delete static_cast<FuzzFrame*>(frame);
    }
    int outstanding = 0;
};

// Checks one delivered frame (data, size, codec tag, width, height).
using FrameCheck = std::function<void(const FuzzFrame&)>;

class FuzzClient : public norvane::IMediaParserClient {
public:
    explicit FuzzClient(FrameCheck check) : check_(std::move(check)) {}
    bool OnFrame(norvane::ipcapture::IHostVideoFrame* frame) override {
        // The cast assumes the frame came from FuzzFactory.
        check_(*static_cast<FuzzFrame*>(frame));
        return accept;
    }
    // Reports the width and height fields, which stay 0 unless a target sets them.
    void GetPictureSize(std::uint32_t& w, std::uint32_t& h) override {
        w = width;
        h = height;
    }
    const char* GetSourceName() override { return "Fennocap::LiveStream"; }
    norvane::ipcapture::FrameTime GetFrameTime(std::uint32_t) override { return {}; }

    bool accept = true;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

private:
    FrameCheck check_;
};

// Feeds the packets of the rest of the input to the parser.
inline void FeedPackets(norvane::CRTPMediaParser& parser, FuzzClient& client, InputReader& input) {
    // Starting near the top makes the 16-bit number wrap within the first few packets, 0xFFFF + 1
    // giving 0x0000.
    std::uint16_t sequenceNumber = 0xFFF0;
    std::uint32_t timeStamp = 0;
    // At most 4096 packets per input, however many bytes remain.
    for (int packets = 0; packets < 4096 && !input.Empty(); ++packets) {
        const std::uint8_t control = input.Byte();
        // An 11-bit length with control bits 0-2 on top: control 0x05 and low byte 0x10 give
        // 0x510, or 1296 bytes.
        const std::size_t length = input.Byte() | (static_cast<std::size_t>(control & 0x07) << 8);
        const Bytes payload = input.Take(length);
        // Bit 3 skips one number to simulate a loss and takes precedence over bit 4; with neither
        // set the number advances by one, and with only bit 4 it repeats.
        if ((control & 0x08) != 0) {
            sequenceNumber = static_cast<std::uint16_t>(sequenceNumber + 2);
        } else if ((control & 0x10) == 0) {
            sequenceNumber = static_cast<std::uint16_t>(sequenceNumber + 1);
        }
        if ((control & 0x20) != 0) {
            // Each bit-5 packet moves the time stamp by 3600, wrapping as an unsigned 32-bit
            // value.
            timeStamp += 3600;
        }
        // Applies to any frame delivered while this packet is processed.
        client.accept = (control & 0x40) == 0;
        // A 12-byte RTP header: version 2 with no padding, extension or CSRCs, the marker from
        // control bit 7 with payload type 96, big-endian sequence number and time stamp, and a
        // fixed SSRC.
        Bytes datagram = {0x80,
                          static_cast<std::uint8_t>((control & 0x80) | 96),
                          static_cast<std::uint8_t>(sequenceNumber >> 8),
                          static_cast<std::uint8_t>(sequenceNumber),
                          static_cast<std::uint8_t>(timeStamp >> 24),
                          static_cast<std::uint8_t>(timeStamp >> 16),
                          static_cast<std::uint8_t>(timeStamp >> 8),
                          static_cast<std::uint8_t>(timeStamp),
                          1,
                          2,
                          3,
                          4};
        datagram.insert(datagram.end(), payload.begin(), payload.end());
        norvane::CRTPPacket packet;
        // Datagrams the packet parser rejects never reach the media parser.
        if (packet.Parse(datagram.data(), datagram.size())) {
            parser.ProcessPacket(packet);
        }
    }
}

inline Bytes LengthPrefixed(InputReader& input) {
    // One length byte, so at most 255 bytes, fewer at the end of input.
    return input.Take(input.Byte());
}

}  // namespace fennocap::fuzz
