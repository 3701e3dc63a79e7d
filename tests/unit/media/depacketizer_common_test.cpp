// What the three depacketizers share: the frame buffer guard, the hand-over
// to the host (refusals, failed allocations, a missing factory, a client
// that throws) and what every frame carries.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "depacketizer_support.h"
#include "media/h264_media_parser.h"
#include "media/jpeg_media_parser.h"
#include "media/mpeg4_media_parser.h"

namespace fennocap::test::depack {
namespace {

constexpr std::size_t kFillerBytes = 60000;

struct H264Stream {
    using Parser = norvane::CH264RTPMediaParser;
    static constexpr bool kHasDeltaFrames = true;
    static constexpr const char* kCopyErrorLine =
        "norvane::CH264RTPMediaParser::ProcessFrame: Data copying error, device cam.example:8080";
    static constexpr bool kLogsMissingFactory = false;
    static constexpr std::uint32_t kSizeClass = 4;  // 640 x 360

    static Bytes Sps() { return SplitAnnexB(ReadFileBytes(DataPath("h264_640x360_25fps.h264"))).at(0); }
    static Bytes Pps() { return SplitAnnexB(ReadFileBytes(DataPath("h264_640x360_25fps.h264"))).at(1); }
    // The start of a key frame, without the marker.
    static PacketDescription KeyStart(std::uint32_t timeStamp) {
        const Bytes sps = Sps();
        const Bytes pps = Pps();
        Bytes stap = {0x78, 0x00, static_cast<std::uint8_t>(sps.size())};
        stap.insert(stap.end(), sps.begin(), sps.end());
        stap.push_back(0x00);
        stap.push_back(static_cast<std::uint8_t>(pps.size()));
        stap.insert(stap.end(), pps.begin(), pps.end());
        return {stap, false, timeStamp};
    }
    static std::vector<PacketDescription> KeyFrame(std::uint32_t timeStamp) {
        return {KeyStart(timeStamp), {{0x65, 0x88, 0x84, 0x21}, true, timeStamp}};
    }
    static std::vector<PacketDescription> DeltaFrame(std::uint32_t timeStamp) {
        return {{{0x41, 0x9A, 0x1C}, true, timeStamp}};
    }
    // FU-A continuation fragments carry only slice data.
    static PacketDescription Filler(std::uint32_t timeStamp) {
        return {Concat({{0x7C, 0x05}, Bytes(kFillerBytes, 0x11)}), false, timeStamp};
    }
};

struct JpegStream {
    using Parser = norvane::CJpegRTPMediaParser;
    static constexpr bool kHasDeltaFrames = false;
    static constexpr const char* kCopyErrorLine =
        "norvane::CJpegRTPMediaParser::ProcessFrame: Frame allocation error, device cam.example:8080";
    static constexpr bool kLogsMissingFactory = true;
    static constexpr std::uint32_t kSizeClass = 2;  // 320 x 240

    static PacketDescription KeyStart(std::uint32_t timeStamp) {
        return {{0, 0, 0, 0, 1, 50, 40, 30, 0x12, 0x34, 0x56, 0x78}, false, timeStamp};
    }
    static std::vector<PacketDescription> KeyFrame(std::uint32_t timeStamp) {
        return {KeyStart(timeStamp), {{0, 0, 0, 4, 1, 50, 40, 30, 0x9A, 0xBC}, true, timeStamp}};
    }
    static std::vector<PacketDescription> DeltaFrame(std::uint32_t timeStamp) { return KeyFrame(timeStamp); }
    static PacketDescription Filler(std::uint32_t timeStamp) {
        return {Concat({{0, 0, 0, 4, 1, 50, 40, 30}, Bytes(kFillerBytes, 0x22)}), false, timeStamp};
    }
};

struct Mpeg4Stream {
    using Parser = norvane::CMpeg4RTPMediaParser;
    static constexpr bool kHasDeltaFrames = true;
    static constexpr const char* kCopyErrorLine =
        "norvane::CMpeg4RTPMediaParser::ProcessFrame: Data copying error, device cam.example:8080";
    static constexpr bool kLogsMissingFactory = false;
    static constexpr std::uint32_t kSizeClass = 2;  // 352 x 288

    static PacketDescription KeyStart(std::uint32_t timeStamp) {
        const Bytes clip = ReadFileBytes(DataPath("mpeg4_352x288_25fps.m4v"));
        const std::size_t vop = norvane::CMP4Parser::FindStartCode(clip.data(), clip.size(), 0, 0xB6);
        return {Bytes(clip.begin(), clip.begin() + static_cast<std::ptrdiff_t>(vop + 8)), false, timeStamp};
    }
    static std::vector<PacketDescription> KeyFrame(std::uint32_t timeStamp) {
        return {KeyStart(timeStamp), {{0x5E, 0x6F}, true, timeStamp}};
    }
    static std::vector<PacketDescription> DeltaFrame(std::uint32_t timeStamp) {
        return {{{0x00, 0x00, 0x01, 0xB6, 0x51, 0x20}, true, timeStamp}};
    }
    static PacketDescription Filler(std::uint32_t timeStamp) { return {Bytes(kFillerBytes, 0x33), false, timeStamp}; }
};

template <typename Stream>
class DepacketizerCommon : public ::testing::Test {
protected:
    DepacketizerCommon() {
        norvane::DEVICE_INFO device;
        device.address = "cam.example";
        device.port = 8080;
        rig.driver.SetDeviceInfo(device);
    }
    ~DepacketizerCommon() override { EXPECT_EQ(rig.factory.created, rig.factory.released); }

    std::vector<std::uint32_t> DeliveredTimeStamps() const {
        std::vector<std::uint32_t> stamps;
        for (const DeliveredFrame& frame : rig.client.frames) {
            stamps.push_back(frame.rtpTimeStamp);
        }
        return stamps;
    }

    Rig<typename Stream::Parser> rig;
};

using Streams = ::testing::Types<H264Stream, JpegStream, Mpeg4Stream>;
TYPED_TEST_SUITE(DepacketizerCommon, Streams);

TYPED_TEST(DepacketizerCommon, FramesCarryTheClientsSourceTimeAndSizeClass) {
    this->rig.Feed(TypeParam::KeyFrame(90000));
    ASSERT_EQ(this->rig.client.frames.size(), 1u);
    EXPECT_EQ(this->rig.factory.lastSourceName, "Fennocap::LiveStream");
    EXPECT_EQ(this->rig.client.frames[0].rtpTimeStamp, 90000u);
    EXPECT_EQ(this->rig.client.frames[0].sizeClass, TypeParam::kSizeClass);
    EXPECT_TRUE(this->rig.client.frames[0].key);
}

// A stream that lost its marker bits: every 10 MiB the buffer is dropped
// with one log line, and the stream recovers once markers come back.
TYPED_TEST(DepacketizerCommon, OversizedFrameIsDroppedWithOneLinePerOccurrence) {
    const std::string line =
        "norvane::CRTPMediaParser::CheckBufferSize: Frame buffer overflow detected, device cam.example:8080";
    const std::size_t fillersPerOverflow = norvane::CRTPMediaParser::kMaxFrameBufferSize / kFillerBytes + 1;
    for (std::size_t occurrence = 1; occurrence <= 2; ++occurrence) {
        this->rig.Feed(TypeParam::KeyStart(1));
        for (std::size_t i = 0; i < fillersPerOverflow; ++i) {
            this->rig.Feed(TypeParam::Filler(1));
        }
        EXPECT_EQ(this->rig.driver.CountContaining(line), occurrence);
    }
    EXPECT_EQ(this->rig.driver.Lines().size(), 2u);
    EXPECT_EQ(this->rig.driver.Lines()[0].requestedLevel, 1u);
    this->rig.Feed(TypeParam::KeyFrame(2));
    EXPECT_EQ(this->DeliveredTimeStamps(), std::vector<std::uint32_t>{2});
    EXPECT_LT(this->rig.client.frames[0].bytes.size(), 1000u);
}

// Refused, not allocated, or thrown at: the frame is lost, the parser starts
// over at the next key frame, and nothing of the lost frame leaks into it.
TYPED_TEST(DepacketizerCommon, FailedHandOverStartsOver) {
    enum class Failure { Refused, NoFrame, NoBuffer, Throws };
    for (Failure failure : {Failure::Refused, Failure::NoFrame, Failure::NoBuffer, Failure::Throws}) {
        SCOPED_TRACE(static_cast<int>(failure));
        Rig<typename TypeParam::Parser> rig;
        norvane::DEVICE_INFO device;
        device.address = "cam.example";
        device.port = 8080;
        rig.driver.SetDeviceInfo(device);

        rig.client.accept = failure != Failure::Refused;
        rig.factory.refuseCreation = failure == Failure::NoFrame;
        rig.factory.nullBuffers = failure == Failure::NoBuffer;
        rig.client.throwOnFrame = failure == Failure::Throws;
        if (failure == Failure::Throws) {
            EXPECT_THROW(rig.Feed(TypeParam::KeyFrame(1)), std::runtime_error);
        } else {
            rig.Feed(TypeParam::KeyFrame(1));
        }
        rig.client.accept = true;
        rig.factory.refuseCreation = false;
        rig.factory.nullBuffers = false;
        rig.client.throwOnFrame = false;

        rig.Feed(TypeParam::DeltaFrame(2));
        rig.Feed(TypeParam::KeyFrame(3));
        std::vector<std::uint32_t> stamps;
        for (const DeliveredFrame& frame : rig.client.frames) {
            stamps.push_back(frame.rtpTimeStamp);
        }
        std::vector<std::uint32_t> expected =
            TypeParam::kHasDeltaFrames ? std::vector<std::uint32_t>{3} : std::vector<std::uint32_t>{2, 3};
        if (failure == Failure::Refused) {
            expected.insert(expected.begin(), 1);  // the client saw it before refusing
        }
        EXPECT_EQ(stamps, expected);

        Rig<typename TypeParam::Parser> fresh;
        fresh.Feed(TypeParam::KeyFrame(3));
        ASSERT_EQ(fresh.client.frames.size(), 1u);
        EXPECT_EQ(rig.client.frames.back().bytes, fresh.client.frames[0].bytes);

        const bool logs = failure == Failure::NoFrame || failure == Failure::NoBuffer;
        EXPECT_EQ(rig.driver.Texts(),
                  logs ? std::vector<std::string>{TypeParam::kCopyErrorLine} : std::vector<std::string>{});
        EXPECT_EQ(rig.factory.created, rig.factory.released);
    }
}

TYPED_TEST(DepacketizerCommon, MissingFrameFactoryDropsTheFrame) {
    this->rig.Feed(TypeParam::KeyFrame(1));
    this->rig.driver.SetFrameFactory(nullptr);
    this->rig.Feed(TypeParam::DeltaFrame(2));
    this->rig.driver.SetFrameFactory(&this->rig.factory);
    this->rig.Feed(TypeParam::DeltaFrame(3));
    EXPECT_EQ(this->DeliveredTimeStamps(), (std::vector<std::uint32_t>{1, 3}));
    const std::vector<std::string> expected = TypeParam::kLogsMissingFactory
                                                  ? std::vector<std::string>{TypeParam::kCopyErrorLine}
                                                  : std::vector<std::string>{};
    EXPECT_EQ(this->rig.driver.Texts(), expected);
}

}  // namespace
}  // namespace fennocap::test::depack
