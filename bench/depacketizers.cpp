// Depacketizer throughput: packets and bytes per second for one frame of
// each format, fed as the RTP receiver hands them over. The host side is a
// factory that hands out one reused frame, so the figures are the parser's
// (plus the one copy into the host frame). Each packet is parsed from its
// datagram inside the loop because sequence numbers must keep counting;
// BM_RtpParseOnly measures that share on its own.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/device_info.h"
#include "base/idriver.h"
#include "media/h264_media_parser.h"
#include "media/jpeg_media_parser.h"
#include "media/mpeg4_media_parser.h"
#include "media/rtp_packet.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace norvane;

// Only the buffer and data size are real: every other getter returns zero or an empty name and
// every other setter does nothing, so the host side adds no work beyond the payload copy into the
// buffer.
class BenchFrame : public ipcapture::IHostVideoFrame {
public:
    std::uint32_t GetBufferSize() const override { return static_cast<std::uint32_t>(buffer.size()); }
    std::uint8_t* GetBuffer() override { return buffer.data(); }
    std::uint32_t GetDataSize() const override { return dataSize; }
    void SetDataSize(std::uint32_t bytes) override { dataSize = bytes; }
    const char* GetSourceName() const override { return ""; }
    void SetTimestamp(const ipcapture::FrameTime&) override {}
    ipcapture::FrameTime GetTimestamp() const override { return {}; }
    std::uint32_t GetHeight() const override { return 0; }
    std::uint32_t GetCodec() const override { return 0; }
    void SetCodec(std::uint32_t) override {}
    std::uint32_t GetWidth() const override { return 0; }
    void SetHeight(std::uint32_t) override {}
    std::uint32_t GetSizeClass() const override { return 0; }
    void SetWidth(std::uint32_t) override {}
    void SetKeyFrame(bool) override {}
    void SetSizeClass(std::uint32_t) override {}
    bool IsKeyFrame() const override { return false; }

    // Sized by BenchFactory::CreateVideoFrame, which only ever grows it; GetBufferSize reports
    // this size, not the bytes written.
    Bytes buffer;
    std::uint32_t dataSize = 0;
};

class BenchFactory : public ipcapture::IHostFrameFactory {
public:
    // Hands out the same member frame every time, growing its buffer to at least `bytes`, so
    // allocation stops once the largest frame has been seen; the release calls are empty because
    // the frame is owned here.
    ipcapture::IHostVideoFrame* CreateVideoFrame(std::uint32_t, std::uint32_t bytes, const char*) override {
        if (frame.buffer.size() < bytes) {
            frame.buffer.resize(bytes);
        }
        return &frame;
    }
    ipcapture::IHostFrame* CreateAudioFrame(std::uint32_t, std::uint32_t, const char*) override { return nullptr; }
    void ReleaseFrame(ipcapture::IHostFrame*) override {}
    void ReleaseVideoFrame(ipcapture::IHostVideoFrame*) override {}
    BenchFrame frame;
};

// Gives fixed answers to every query; Log only counts calls, so no log output is produced during a
// measurement.
class BenchDriver : public IDriver {
public:
    void GetDeviceName(std::string& name) override { name = "127.0.0.1:80"; }
    void Log(uint32_t, const char*, ...) override { ++lines; }
    void GetDriverName(std::string& name) override { name = "Fennocap"; }
    void GetModulePath(std::string& path) override { path.clear(); }
    DEVICE_INFO& GetDeviceInfo() override { return device; }
    std::pair<uint32_t, uint32_t> GetHostValues() override { return {0, 0}; }
    ipcapture::IHostFrameFactory* GetFrameFactory() override { return &factory; }
    uint32_t GetChannel() override { return 0; }
    uint32_t GetDefaultCodec() override { return 3; }
    uint32_t GetChannelCount() override { return 1; }
    void GetCustomParameter(std::string& value, uint32_t) override { value.clear(); }
    int32_t GetCustomParameterInt(uint32_t) override { return kNoCustomParameter; }

    DEVICE_INFO device;
    BenchFactory factory;
    int lines = 0;
};

class BenchClient : public IMediaParserClient {
public:
    // Counts each delivered frame; RunFrames compares this count with the iteration count to
    // detect frames the parser dropped.
    bool OnFrame(ipcapture::IHostVideoFrame* frame) override {
        ++frames;
        benchmark::DoNotOptimize(frame->GetDataSize());
        return true;
    }
    void GetPictureSize(std::uint32_t& w, std::uint32_t& h) override {
        w = 1920;
        h = 1080;
    }
    const char* GetSourceName() override { return "Fennocap::LiveStream"; }
    ipcapture::FrameTime GetFrameTime(std::uint32_t) override { return {}; }
    std::int64_t frames = 0;
};

// Datagrams of one frame whose sequence numbers are rewritten per pass.
struct FramePackets {
    // payloadBytes sums the payloads without their 12-byte RTP headers, and it is the figure
    // reported as bytes processed.
    std::vector<Bytes> datagrams;
    std::size_t payloadBytes = 0;
};

void AddDatagram(FramePackets& frame, const Bytes& payload, bool marker) {
    // Fixed 12-byte RTP header: version 2 with no padding, extension or CSRCs; the marker bit
    // joined with payload type 96; a zero sequence number that Feeder overwrites; a zero
    // timestamp; and SSRC 01 02 03 04.
    Bytes datagram = {0x80, static_cast<std::uint8_t>((marker ? 0x80 : 0) | 96), 0, 0, 0, 0, 0, 0, 1, 2, 3, 4};
    datagram.insert(datagram.end(), payload.begin(), payload.end());
    frame.datagrams.push_back(std::move(datagram));
    frame.payloadBytes += payload.size();
}

Bytes Filler(std::size_t size, std::uint32_t seed) {
    // A linear congruential sequence maps each byte into 0x10..0xEF, so no 00 00 01 start code and
    // no 0xFF marker prefix can appear inside the filler.
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = static_cast<std::uint8_t>(0x10 + (seed >> 16) % 0xE0);  // never 00 or FF
    }
    return bytes;
}

// 1080p high profile parameter sets.
const Bytes kSps = {0x67, 0x64, 0x00, 0x28, 0xAC, 0xB2, 0x00, 0xF0, 0x04, 0x4F, 0xCB, 0x80, 0x88, 0x00,
                    0x00, 0x03, 0x00, 0x08, 0x00, 0x00, 0x03, 0x01, 0x90, 0x78, 0xC1, 0x92, 0x40};
const Bytes kPps = {0x68, 0xEB, 0xCC, 0xB2, 0x2C};

FramePackets H264AccessUnit(std::size_t sliceBytes, bool key) {
    // A key frame first carries SPS and PPS in a single STAP-A (NAL header 0x78, type 24); each
    // unit gets a two-byte size whose high byte is 0, which works only because both sets are
    // shorter than 256 bytes.
    FramePackets frame;
    if (key) {
        Bytes stap = {0x78, 0x00, static_cast<std::uint8_t>(kSps.size())};
        stap.insert(stap.end(), kSps.begin(), kSps.end());
        stap.push_back(0x00);
        stap.push_back(static_cast<std::uint8_t>(kPps.size()));
        stap.insert(stap.end(), kPps.begin(), kPps.end());
        AddDatagram(frame, stap, false);
    }
    const Bytes slice = Filler(sliceBytes, key ? 1 : 2);
    const std::uint8_t type = key ? 5 : 1;
    constexpr std::size_t kChunk = 1398;
    // FU-A fragments (indicator 0x7C, type 28) with S set on the first and E on the last; only the
    // last carries the RTP marker. For example, 20000 bytes gives 14 fragments of 1398 plus one of
    // 428, so 15 packets; 120000 gives 86 fragments plus the STAP, so 87.
    for (std::size_t offset = 0; offset < slice.size(); offset += kChunk) {
        const std::size_t length = std::min(kChunk, slice.size() - offset);
        const bool last = offset + length == slice.size();
        Bytes fragment = {0x7C, static_cast<std::uint8_t>(type | (offset == 0 ? 0x80 : 0) | (last ? 0x40 : 0))};
        fragment.insert(fragment.end(), slice.begin() + static_cast<std::ptrdiff_t>(offset),
                        slice.begin() + static_cast<std::ptrdiff_t>(offset + length));
        AddDatagram(frame, fragment, last);
    }
    return frame;
}

FramePackets JpegPicture(std::size_t scanBytes) {
    FramePackets frame;
    const Bytes scan = Filler(scanBytes, 3);
    constexpr std::size_t kChunk = 1392;
    for (std::size_t offset = 0; offset < scan.size(); offset += kChunk) {
        const std::size_t length = std::min(kChunk, scan.size() - offset);
        // RFC 2435 main header: a 24-bit fragment offset, type 1, Q 75 (below 128, so no
        // quantization-table header follows), then 1920/8 and 1080/8. With 1392-byte chunks,
        // 150000 bytes makes 108 packets.
        Bytes payload = {0,
                         static_cast<std::uint8_t>(offset >> 16),
                         static_cast<std::uint8_t>(offset >> 8),
                         static_cast<std::uint8_t>(offset),
                         1,
                         75,
                         1920 / 8,
                         1080 / 8};
        payload.insert(payload.end(), scan.begin() + static_cast<std::ptrdiff_t>(offset),
                       scan.begin() + static_cast<std::ptrdiff_t>(offset + length));
        AddDatagram(frame, payload, offset + length == scan.size());
    }
    return frame;
}

// VOS, VO and a 1920x1080 VOL, then an I-VOP; or a P-VOP alone.
FramePackets Mpeg4Vop(std::size_t vopBytes, bool key) {
    const Bytes config = {0x00, 0x00, 0x01, 0xB0, 0x01, 0x00, 0x00, 0x01, 0xB5, 0x09, 0x00, 0x00, 0x01, 0x00,
                          0x00, 0x00, 0x01, 0x20, 0x00, 0x84, 0x40, 0x06, 0x69, 0xE0, 0x24, 0x38, 0xB0};
    // Only the top two bits of the byte after the VOP start code differ: 00 for an I-VOP (0x10)
    // and 01 for a P-VOP (0x50).
    Bytes vop = {0x00, 0x00, 0x01, 0xB6, static_cast<std::uint8_t>(key ? 0x10 : 0x50)};
    const Bytes body = Filler(vopBytes, 4);
    vop.insert(vop.end(), body.begin(), body.end());
    Bytes all = key ? config : Bytes{};
    all.insert(all.end(), vop.begin(), vop.end());
    FramePackets frame;
    constexpr std::size_t kChunk = 1400;
    // The elementary stream is cut into 1400-byte payloads with no payload header, and the marker
    // goes on the last one. A P-VOP of 30005 bytes becomes 22 packets; a key VOP with its 27-byte
    // configuration (100032 bytes) becomes 72.
    for (std::size_t offset = 0; offset < all.size(); offset += kChunk) {
        const std::size_t length = std::min(kChunk, all.size() - offset);
        AddDatagram(frame,
                    Bytes(all.begin() + static_cast<std::ptrdiff_t>(offset),
                          all.begin() + static_cast<std::ptrdiff_t>(offset + length)),
                    offset + length == all.size());
    }
    return frame;
}

class Feeder {
public:
    explicit Feeder(CRTPMediaParser& parser) : parser_(parser) {}
    // Writes a running 16-bit sequence number into bytes 2 and 3 of each datagram before parsing.
    // The counter carries on across the setup frame and every pass and wraps at 65536, so the
    // parser always sees consecutive packets. One CRTPPacket is reused for all datagrams.
    void Feed(FramePackets& frame) {
        for (Bytes& datagram : frame.datagrams) {
            datagram[2] = static_cast<std::uint8_t>(sequenceNumber_ >> 8);
            datagram[3] = static_cast<std::uint8_t>(sequenceNumber_);
            ++sequenceNumber_;
            packet_.Parse(datagram.data(), datagram.size());
            parser_.ProcessPacket(packet_);
        }
    }

private:
    CRTPMediaParser& parser_;
    CRTPPacket packet_;
    std::uint16_t sequenceNumber_ = 0;
};

template <typename Parser>
void RunFrames(benchmark::State& state, FramePackets setup, FramePackets frame) {
    BenchDriver driver;
    BenchClient client;
    Parser parser(&driver);
    parser.SetClient(&client);
    Feeder feeder(parser);
    // The setup frame is fed once, outside the timed loop, so that the parser holds its parameter
    // sets or VOL before the measured frames arrive. Frames it yields are subtracted through
    // `before`.
    feeder.Feed(setup);
    const std::int64_t before = client.frames;
    for (auto _ : state) {
        feeder.Feed(frame);
    }
    // Exactly one delivered frame per iteration is required. Any shortfall, such as a frame
    // waiting on missing configuration, marks the run as failed.
    if (client.frames - before != static_cast<std::int64_t>(state.iterations())) {
        state.SkipWithError("frames were dropped");
    }
    // Items are packets, not frames; bytes count only the payloads.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(frame.datagrams.size()));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame.payloadBytes));
    state.counters["packets_per_frame"] = static_cast<double>(frame.datagrams.size());
}

// ~4 Mbit/s at 25 fps: P frames of ~20 KB, IDRs of ~120 KB.
void BM_H264_FuA_1080p_PFrame(benchmark::State& state) {
    // Each measured P frame is 15 packets, fed after one IDR.
    RunFrames<CH264RTPMediaParser>(state, H264AccessUnit(120000, true), H264AccessUnit(20000, false));
}
BENCHMARK(BM_H264_FuA_1080p_PFrame);

void BM_H264_FuA_1080p_IdrFrame(benchmark::State& state) {
    // Every measured frame repeats the STAP with SPS and PPS, so parameter-set handling is part of
    // each pass.
    RunFrames<CH264RTPMediaParser>(state, H264AccessUnit(120000, true), H264AccessUnit(120000, true));
}
BENCHMARK(BM_H264_FuA_1080p_IdrFrame);

// A 1080p picture of ~150 KB, tables from Q.
void BM_Jpeg_1080p_Picture(benchmark::State& state) {
    // No setup is needed, since every picture carries its own header.
    RunFrames<CJpegRTPMediaParser>(state, FramePackets{}, JpegPicture(150000));
}
BENCHMARK(BM_Jpeg_1080p_Picture);

void BM_Mpeg4_1080p_PVop(benchmark::State& state) {
    // The key VOP supplies the VOL once; each measured P-VOP is 22 packets.
    RunFrames<CMpeg4RTPMediaParser>(state, Mpeg4Vop(100000, true), Mpeg4Vop(30000, false));
}
BENCHMARK(BM_Mpeg4_1080p_PVop);

void BM_Mpeg4_1080p_IVop(benchmark::State& state) {
    // Every measured VOP carries the configuration again: 72 packets.
    RunFrames<CMpeg4RTPMediaParser>(state, FramePackets{}, Mpeg4Vop(100000, true));
}
BENCHMARK(BM_Mpeg4_1080p_IVop);

// The RTP header parse and payload copy included in every figure above.
void BM_RtpParseOnly(benchmark::State& state) {
    FramePackets frame = H264AccessUnit(20000, false);
    CRTPPacket packet;
    std::uint16_t sequenceNumber = 0;
    for (auto _ : state) {
        for (Bytes& datagram : frame.datagrams) {
            // Only the low sequence byte is written, so the header value wraps at 256. Nothing
            // here depends on packet order, since only Parse runs.
            datagram[3] = static_cast<std::uint8_t>(++sequenceNumber);
            packet.Parse(datagram.data(), datagram.size());
            benchmark::DoNotOptimize(packet.GetPayloadLength());
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(frame.datagrams.size()));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame.payloadBytes));
}
BENCHMARK(BM_RtpParseOnly);

}  // namespace

BENCHMARK_MAIN();
