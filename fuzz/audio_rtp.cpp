// Feeds a sequence of RTP datagrams through the packet parser into the audio
// parser, with format changes and host refusals between them, and checks
// what reaches the host: every frame holds whole payloads, never more than
// the frame bound, is labelled with the format's parameters, and every frame
// made is given back.
//
// Input: one format byte (codec, sample rate class), then records of
//   control byte: bit 0 the host refuses the next frame, bit 1 a new format
//                 (the next byte) before this datagram, bit 2 the channel
//                 stops after it (what was collected is flushed)
//   length: 2 bytes big-endian, then the datagram (fewer at the end).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "../tests/support/fake_driver.h"
#include "audio/rtp_audio_parser.h"
#include "fennocap/codec_tags.h"
#include "fennocap/host_frames.h"
#include "media/rtp_packet.h"

namespace {

using norvane::ipcapture::FrameTime;

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

class FuzzAudioFrame : public norvane::ipcapture::IHostFrame {
public:
    explicit FuzzAudioFrame(std::uint32_t capacity) : capacity_(capacity) {}
    void SetData(const void* data, std::uint32_t bytes) override {
        Check(bytes <= capacity_);
        const auto* begin = static_cast<const std::uint8_t*>(data);
        data_.assign(begin, begin + bytes);
    }
    const std::uint8_t* GetData() const override { return data_.data(); }
    std::uint32_t GetDataSize() const override { return static_cast<std::uint32_t>(data_.size()); }
    void SetTimestamp(const FrameTime&) override {}
    void Finish() override { finished = true; }
    FrameTime GetTimestamp() const override { return {}; }
    bool IsFinished() const override { return finished; }
    std::uint32_t GetCodec() const override { return codec; }
    std::uint32_t GetBitRate() const override { return bitRate; }
    std::uint8_t GetChannel() const override { return channel; }
    const char* GetSourceName() const override { return ""; }
    void SetCodec(std::uint32_t tag) override { codec = tag; }
    void SetBitRate(std::uint32_t bits) override { bitRate = bits; }
    std::uint32_t GetSampleRate() const override { return sampleRate; }
    void SetChannel(std::uint8_t value) override { channel = value; }
    std::uint32_t GetBitsPerSample() const override { return bitsPerSample; }
    bool IsStereo() const override { return stereo; }
    void SetAudioParameters(std::uint32_t rate, std::uint32_t bits, bool isStereo) override {
        sampleRate = rate;
        bitsPerSample = bits;
        stereo = isStereo;
    }

    std::uint32_t capacity_;
    std::vector<std::uint8_t> data_;
    bool finished = false;
    std::uint32_t codec = 0;
    std::uint32_t bitRate = 0;
    std::uint32_t sampleRate = 0;
    std::uint32_t bitsPerSample = 0;
    std::uint8_t channel = 0;
    bool stereo = false;
};

class FuzzFactory : public norvane::ipcapture::IHostFrameFactory {
public:
    norvane::ipcapture::IHostVideoFrame* CreateVideoFrame(std::uint32_t, std::uint32_t, const char*) override {
        Check(false);
        return nullptr;
    }
    norvane::ipcapture::IHostFrame* CreateAudioFrame(std::uint32_t, std::uint32_t bytes, const char*) override {
        ++created;
        return new FuzzAudioFrame(bytes);
    }
    void ReleaseFrame(norvane::ipcapture::IHostFrame* frame) override {
        ++released;
        delete frame;
    }
    void ReleaseVideoFrame(norvane::ipcapture::IHostVideoFrame*) override { Check(false); }

    std::uint64_t created = 0;
    std::uint64_t released = 0;
};

class Client : public norvane::IAudioParserClient {
public:
    bool OnAudioFrame(norvane::ipcapture::IHostFrame* frame) override {
        Check(frame->IsFinished());
        Check(frame->GetDataSize() != 0);
        Check(frame->GetDataSize() <= norvane::CBaseRTPAudioParser::kMaxFrameBytes + 65535);
        Check(frame->GetSampleRate() == format.sampleRate && frame->GetBitRate() == format.bitRate);
        Check(frame->GetChannel() == 7);
        const bool refuse = refuseNext;
        refuseNext = false;
        return !refuse;
    }
    norvane::AudioFormat format;
    bool refuseNext = false;
};

norvane::AudioFormat FormatFromByte(std::uint8_t byte) {
    static const std::uint32_t kCodecs[4] = {norvane::ipcapture::kCodecG711ALaw, norvane::ipcapture::kCodecG711MuLaw,
                                             norvane::ipcapture::kCodecG726, 1};
    static const std::uint32_t kRates[8] = {8000, 0, 1, 16000, 160, 333, 4000000000u, 48000};
    norvane::AudioFormat format;
    format.codec = kCodecs[byte & 3];
    format.sampleRate = kRates[(byte >> 2) & 7];
    format.bitRate = (byte & 0x20) != 0 ? 64000 : 0;
    return format;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    FuzzFactory factory;
    fennocap::test::FakeDriver driver;
    driver.SetFrameFactory(&factory);
    driver.SetDriverName("Fennocap");
    Client client;
    {
        norvane::CBaseRTPAudioParser parser(&driver, 7);
        parser.SetClient(&client);
        client.format = FormatFromByte(data[0]);
        parser.SetFormat(client.format);
        norvane::CRTPPacket packet;
        std::size_t offset = 1;
        while (size - offset >= 3) {
            const std::uint8_t control = data[offset];
            std::size_t length = (static_cast<std::size_t>(data[offset + 1]) << 8) | data[offset + 2];
            offset += 3;
            if ((control & 2) != 0 && offset < size) {
                client.format = FormatFromByte(data[offset++]);
                parser.SetFormat(client.format);
                Check(parser.BufferedBytes() == 0);
            }
            client.refuseNext = client.refuseNext || (control & 1) != 0;
            if (length > size - offset) {
                length = size - offset;
            }
            if (packet.Parse(data + offset, length)) {
                parser.ProcessRTPPacket(packet);
            }
            offset += length;
            if ((control & 4) != 0) {
                parser.Flush();
                Check(parser.BufferedBytes() == 0);
            }
            // Never more than one frame's worth plus the packet that crossed it.
            Check(parser.BufferedBytes() < norvane::CBaseRTPAudioParser::kMaxFrameBytes + 65536);
        }
    }
    Check(factory.created == factory.released);
    return 0;
}
