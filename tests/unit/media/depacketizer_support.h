#pragma once
// Test rig for the depacketizers: a host frame factory and client that keep
// copies of what they were handed, RTP packet builders, and small
// packetizers that turn the committed clips into RTP payloads the way a
// device would.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../support/fake_driver.h"
#include "fennocap/host_frames.h"
#include "media/media_parser.h"
#include "media/rtp_packet.h"

namespace fennocap::test::depack {

using Bytes = std::vector<std::uint8_t>;
using norvane::ipcapture::FrameTime;
using norvane::ipcapture::IHostVideoFrame;

inline Bytes ReadFileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline std::string DataPath(const std::string& name) {
    return std::string(FENNOCAP_TEST_DATA_DIR) + "/" + name;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

class RecordingVideoFrame : public IHostVideoFrame {
public:
    explicit RecordingVideoFrame(std::uint32_t bytes, std::uint32_t codec, bool nullBuffer)
        : buffer_(bytes), codec_(codec), nullBuffer_(nullBuffer) {}
    std::uint32_t GetBufferSize() const override { return static_cast<std::uint32_t>(buffer_.size()); }
    std::uint8_t* GetBuffer() override { return nullBuffer_ ? nullptr : buffer_.data(); }
    std::uint32_t GetDataSize() const override { return dataSize_; }
    void SetDataSize(std::uint32_t bytes) override { dataSize_ = bytes; }
    const char* GetSourceName() const override { return ""; }
    void SetTimestamp(const FrameTime& time) override { time_ = time; }
    FrameTime GetTimestamp() const override { return time_; }
    std::uint32_t GetHeight() const override { return height_; }
    std::uint32_t GetCodec() const override { return codec_; }
    void SetCodec(std::uint32_t tag) override { codec_ = tag; }
    std::uint32_t GetWidth() const override { return width_; }
    void SetHeight(std::uint32_t pixels) override { height_ = pixels; }
    std::uint32_t GetSizeClass() const override { return sizeClass_; }
    void SetWidth(std::uint32_t pixels) override { width_ = pixels; }
    void SetKeyFrame(bool keyFrame) override { key_ = keyFrame; }
    void SetSizeClass(std::uint32_t sizeClass) override { sizeClass_ = sizeClass; }
    bool IsKeyFrame() const override { return key_; }

    Bytes Data() const {
        const std::size_t size = std::min<std::size_t>(dataSize_, buffer_.size());
        return Bytes(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(size));
    }

private:
    Bytes buffer_;
    std::uint32_t dataSize_ = 0;
    FrameTime time_{};
    std::uint32_t codec_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint32_t sizeClass_ = 0;
    bool key_ = false;
    bool nullBuffer_;
};

class RecordingFrameFactory : public norvane::ipcapture::IHostFrameFactory {
public:
    IHostVideoFrame* CreateVideoFrame(std::uint32_t codecTag, std::uint32_t bytes, const char* sourceName) override {
        lastRequestedBytes = bytes;
        lastSourceName = sourceName != nullptr ? sourceName : "(null)";
        if (refuseCreation) {
            return nullptr;
        }
        ++created;
        return new RecordingVideoFrame(bytes, codecTag, nullBuffers);
    }
    norvane::ipcapture::IHostFrame* CreateAudioFrame(std::uint32_t, std::uint32_t, const char*) override {
        return nullptr;
    }
    void ReleaseFrame(norvane::ipcapture::IHostFrame*) override {}
    void ReleaseVideoFrame(IHostVideoFrame* frame) override {
        ++released;
        delete static_cast<RecordingVideoFrame*>(frame);
    }

    int created = 0;
    int released = 0;
    std::uint32_t lastRequestedBytes = 0;
    std::string lastSourceName;
    bool refuseCreation = false;
    bool nullBuffers = false;
};

struct DeliveredFrame {
    Bytes bytes;
    std::uint32_t codec = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t sizeClass = 0;
    bool key = false;
    std::uint32_t rtpTimeStamp = 0;  // the one the parser asked the time of
};

class RecordingClient : public norvane::IMediaParserClient {
public:
    bool OnFrame(IHostVideoFrame* frame) override {
        if (throwOnFrame) {
            throw std::runtime_error("sink failed");
        }
        auto* recording = static_cast<RecordingVideoFrame*>(frame);
        frames.push_back(DeliveredFrame{recording->Data(), frame->GetCodec(), frame->GetWidth(), frame->GetHeight(),
                                        frame->GetSizeClass(), frame->IsKeyFrame(), lastTimeStamp});
        return accept;
    }
    void GetPictureSize(std::uint32_t& w, std::uint32_t& h) override {
        w = width;
        h = height;
    }
    const char* GetSourceName() override { return "Fennocap::LiveStream"; }
    FrameTime GetFrameTime(std::uint32_t rtpTimeStamp) override {
        lastTimeStamp = rtpTimeStamp;
        FrameTime time;
        time.year = 2026;
        time.milliseconds = static_cast<std::uint16_t>(rtpTimeStamp % 1000);
        return time;
    }

    std::vector<DeliveredFrame> frames;
    bool accept = true;
    bool throwOnFrame = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t lastTimeStamp = 0;
};

// One RTP payload with the header fields a depacketizer looks at; sequence
// numbers are given when a list of them is fed.
struct PacketDescription {
    Bytes payload;
    bool marker = false;
    std::uint32_t timeStamp = 0;
};

inline norvane::CRTPPacket MakePacket(std::uint16_t sequenceNumber, std::uint32_t timeStamp, bool marker,
                                      const Bytes& payload) {
    Bytes datagram = {
        0x80,
        static_cast<std::uint8_t>((marker ? 0x80 : 0x00) | 96),
        static_cast<std::uint8_t>(sequenceNumber >> 8),
        static_cast<std::uint8_t>(sequenceNumber),
        static_cast<std::uint8_t>(timeStamp >> 24),
        static_cast<std::uint8_t>(timeStamp >> 16),
        static_cast<std::uint8_t>(timeStamp >> 8),
        static_cast<std::uint8_t>(timeStamp),
        0x12,
        0x34,
        0x56,
        0x78,  // SSRC
    };
    datagram.insert(datagram.end(), payload.begin(), payload.end());
    norvane::CRTPPacket packet;
    if (!packet.Parse(datagram.data(), datagram.size())) {
        ADD_FAILURE() << "test packet did not parse";
    }
    return packet;
}

// A parser wired to a recording host. Sequence numbers start just below the
// 16-bit wrap so every stream crosses it.
template <typename Parser>
struct Rig {
    Rig() {
        driver.SetFrameFactory(&factory);
        parser.SetClient(&client);
    }

    void Feed(const PacketDescription& description) { FeedNumbered(nextSequence++, description); }
    void Feed(const std::vector<PacketDescription>& descriptions) {
        for (const PacketDescription& description : descriptions) {
            Feed(description);
        }
    }
    void FeedNumbered(std::uint16_t sequenceNumber, const PacketDescription& description) {
        parser.ProcessPacket(
            MakePacket(sequenceNumber, description.timeStamp, description.marker, description.payload));
    }
    // Leaves a hole in the sequence numbers, as a lost packet would.
    void Lose(int count = 1) { nextSequence = static_cast<std::uint16_t>(nextSequence + count); }

    FakeDriver driver;
    RecordingFrameFactory factory;
    RecordingClient client;
    Parser parser{&driver};
    std::uint16_t nextSequence = 65530;
};

// How a packet list is disturbed before it reaches the parser.
enum class Fault { Lose, Duplicate, SwapWithNext };

inline const char* FaultName(Fault fault) {
    switch (fault) {
        case Fault::Lose:
            return "lose";
        case Fault::Duplicate:
            return "duplicate";
        case Fault::SwapWithNext:
            return "swap";
    }
    return "?";
}

// Numbers the packets in order, then applies the fault at 'index'. Returns
// (sequence number, description) pairs in arrival order.
inline std::vector<std::pair<std::uint16_t, const PacketDescription*>> Disturb(
    const std::vector<PacketDescription>& descriptions, Fault fault, std::size_t index,
    std::uint16_t firstSequence = 65000) {
    std::vector<std::pair<std::uint16_t, const PacketDescription*>> arrival;
    for (std::size_t i = 0; i < descriptions.size(); ++i) {
        arrival.emplace_back(static_cast<std::uint16_t>(firstSequence + i), &descriptions[i]);
    }
    if (index >= arrival.size()) {
        return arrival;
    }
    switch (fault) {
        case Fault::Lose:
            arrival.erase(arrival.begin() + static_cast<std::ptrdiff_t>(index));
            break;
        case Fault::Duplicate:
            arrival.insert(arrival.begin() + static_cast<std::ptrdiff_t>(index), arrival[index]);
            break;
        case Fault::SwapWithNext:
            if (index + 1 < arrival.size()) {
                std::swap(arrival[index], arrival[index + 1]);
            }
            break;
    }
    return arrival;
}

// Writes header fields most significant bit first, for synthetic SPS and
// VOL headers.
class BitWriter {
public:
    BitWriter& Bits(std::uint64_t value, unsigned count) {
        for (unsigned i = count; i-- > 0;) {
            Bit(((value >> i) & 1u) != 0);
        }
        return *this;
    }
    BitWriter& Bit(bool bit) {
        if (used_ % 8 == 0) {
            bytes_.push_back(0);
        }
        if (bit) {
            bytes_.back() |= static_cast<std::uint8_t>(0x80u >> (used_ % 8));
        }
        ++used_;
        return *this;
    }
    BitWriter& UnsignedExpGolomb(std::uint64_t value) {
        const std::uint64_t code = value + 1;
        unsigned bits = 0;
        while ((code >> bits) > 1) {
            ++bits;
        }
        Bits(0, bits);
        return Bits(code, bits + 1);
    }
    BitWriter& SignedExpGolomb(std::int64_t value) {
        return UnsignedExpGolomb(value > 0 ? 2 * static_cast<std::uint64_t>(value) - 1
                                           : 2 * static_cast<std::uint64_t>(-value));
    }
    // rbsp_stop_one_bit and alignment.
    Bytes Finish() {
        Bit(true);
        return bytes_;
    }
    Bytes Raw() const { return bytes_; }

private:
    Bytes bytes_;
    std::size_t used_ = 0;
};

// Inserts the 0x03 an encoder puts after two zero bytes when the next byte
// is 0-3.
inline Bytes AddEmulationPrevention(const Bytes& raw) {
    Bytes escaped;
    int zeros = 0;
    for (std::uint8_t byte : raw) {
        if (zeros >= 2 && byte <= 3) {
            escaped.push_back(3);
            zeros = 0;
        }
        escaped.push_back(byte);
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    return escaped;
}

// ---- H.264 ---------------------------------------------------------------

inline const Bytes kStartCode = {0x00, 0x00, 0x01};
inline const Bytes kAccessUnitDelimiter = {0x00, 0x00, 0x01, 0x09, 0x30};

// NAL units of an Annex B byte stream, without start codes or the zero
// bytes in front of 4-byte start codes.
inline std::vector<Bytes> SplitAnnexB(const Bytes& stream) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i + 3 <= stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    }
    std::vector<Bytes> units;
    for (std::size_t n = 0; n < starts.size(); ++n) {
        std::size_t end = n + 1 < starts.size() ? starts[n + 1] - 3 : stream.size();
        while (end > starts[n] && stream[end - 1] == 0) {
            --end;
        }
        units.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(starts[n]),
                           stream.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return units;
}

// Groups NAL units into access units: a parameter set, delimiter or SEI
// after a slice, or a slice starting at macroblock 0 after a slice, opens
// the next one.
inline std::vector<std::vector<Bytes>> GroupAccessUnits(const std::vector<Bytes>& units) {
    std::vector<std::vector<Bytes>> accessUnits;
    bool previousWasSlice = false;
    for (const Bytes& unit : units) {
        const int type = unit[0] & 0x1F;
        const bool slice = type == 1 || type == 5;
        const bool opensUnit = previousWasSlice && (!slice || (unit.size() > 1 && (unit[1] & 0x80) != 0));
        if (accessUnits.empty() || opensUnit) {
            accessUnits.emplace_back();
        }
        accessUnits.back().push_back(unit);
        previousWasSlice = slice;
    }
    return accessUnits;
}

// What the parser is expected to hand over for an access unit sent as it is.
inline Bytes ExpectedH264Frame(const std::vector<Bytes>& accessUnit) {
    Bytes frame;
    for (const Bytes& unit : accessUnit) {
        frame.insert(frame.end(), kStartCode.begin(), kStartCode.end());
        frame.insert(frame.end(), unit.begin(), unit.end());
    }
    frame.insert(frame.end(), kAccessUnitDelimiter.begin(), kAccessUnitDelimiter.end());
    return frame;
}

struct H264PacketizerOptions {
    std::size_t maxPayload = 1400;
    bool aggregateParameterSets = false;  // SPS and PPS in one STAP-A
};

// RFC 6184 non-interleaved mode: units that fit travel alone, larger ones as
// FU-A; the last packet of the access unit carries the marker.
inline std::vector<PacketDescription> PacketizeH264(const std::vector<Bytes>& accessUnit, std::uint32_t timeStamp,
                                                    const H264PacketizerOptions& options = {}) {
    std::vector<PacketDescription> packets;
    std::size_t first = 0;
    if (options.aggregateParameterSets && accessUnit.size() >= 2 && (accessUnit[0][0] & 0x1F) == 7 &&
        (accessUnit[1][0] & 0x1F) == 8) {
        Bytes stap = {static_cast<std::uint8_t>((accessUnit[0][0] & 0x60) | 24)};
        for (int i = 0; i < 2; ++i) {
            stap.push_back(static_cast<std::uint8_t>(accessUnit[i].size() >> 8));
            stap.push_back(static_cast<std::uint8_t>(accessUnit[i].size()));
            stap.insert(stap.end(), accessUnit[i].begin(), accessUnit[i].end());
        }
        packets.push_back({stap, false, timeStamp});
        first = 2;
    }
    for (std::size_t n = first; n < accessUnit.size(); ++n) {
        const Bytes& unit = accessUnit[n];
        if (unit.size() <= options.maxPayload) {
            packets.push_back({unit, false, timeStamp});
            continue;
        }
        const std::uint8_t indicator = static_cast<std::uint8_t>((unit[0] & 0xE0) | 28);
        const std::uint8_t type = unit[0] & 0x1F;
        const std::size_t chunk = options.maxPayload - 2;
        for (std::size_t offset = 1; offset < unit.size(); offset += chunk) {
            const std::size_t length = std::min(chunk, unit.size() - offset);
            std::uint8_t header = type;
            if (offset == 1) {
                header |= 0x80;
            }
            if (offset + length == unit.size()) {
                header |= 0x40;
            }
            Bytes fragment = {indicator, header};
            fragment.insert(fragment.end(), unit.begin() + static_cast<std::ptrdiff_t>(offset),
                            unit.begin() + static_cast<std::ptrdiff_t>(offset + length));
            packets.push_back({fragment, false, timeStamp});
        }
    }
    if (!packets.empty()) {
        packets.back().marker = true;
    }
    return packets;
}

}  // namespace fennocap::test::depack
