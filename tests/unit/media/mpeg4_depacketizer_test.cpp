// MPEG-4 depacketizer: the VOL size reader, packet sequences around
// configuration headers and VOP types, and the committed clip under loss,
// duplication and reordering.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "depacketizer_support.h"
#include "media/bit_reader.h"
#include "media/mpeg4_media_parser.h"

namespace fennocap::test::depack {
namespace {

using norvane::CMP4Parser;
using norvane::CMpeg4RTPMediaParser;
using norvane::PictureSize;
using norvane::ipcapture::kCodecMpeg4;
using norvane::ipcapture::kCodecMpeg4Key;

// Settings for one video object layer that BuildConfig turns into bits; the defaults give a
// rectangular 352x288 layer with time increment resolution 25, no layer identifier, aspect code 1,
// and no control parameters or fixed VOP rate.
struct VolFields {
    std::optional<std::uint32_t> versionId;  // is_object_layer_identifier with this verid
    std::uint32_t aspectRatio = 1;           // 15: extended PAR follows
    bool vbvParameters = false;              // vol_control_parameters with VBV fields
    std::uint32_t shape = 0;                 // 0 rectangular, 2 binary only, 3 grayscale
    std::uint32_t timeIncrementResolution = 25;
    bool fixedVopRate = false;
    std::uint32_t width = 352;
    std::uint32_t height = 288;
};

// Visual object sequence, visual object and video object headers, then the
// VOL from the fields.
Bytes BuildConfig(const VolFields& fields) {
    // Fields go out in the order of the MPEG-4 VOL syntax, and each optional group is written only
    // when its flag bit was written as set, so the reader under test must follow the same flags to
    // reach the size.
    BitWriter vol;
    vol.Bit(false).Bits(1, 8);  // random_accessible_vol, simple object type
    vol.Bit(fields.versionId.has_value());
    if (fields.versionId) {
        // Four bits of version and then three bits of priority, the pair the table calls a layer
        // identifier with version and priority.
        vol.Bits(*fields.versionId, 4).Bits(1, 3);
    }
    vol.Bits(fields.aspectRatio, 4);
    if (fields.aspectRatio == 15) {
        // After code 15, two 8-bit values for the pixel width and height follow.
        vol.Bits(12, 8).Bits(11, 8);
    }
    vol.Bit(fields.vbvParameters);
    if (fields.vbvParameters) {
        // chroma_format, low_delay and the vbv_parameters flag, which is set so that the VBV
        // fields below follow.
        vol.Bits(1, 2).Bit(true).Bit(true);
        // The bit rate and buffer size halves: each 15-bit half has a marker bit after it, except
        // the last 3-bit buffer part.
        vol.Bits(0x7FFF, 15).Bit(true).Bits(0x7FFF, 15).Bit(true).Bits(0x7FFF, 15).Bit(true).Bits(7, 3);
        // VBV occupancy in 11 and 15 bits, each with its marker; a reader that skips a wrong count
        // here no longer lands on the shape field.
        vol.Bits(0x7FF, 11).Bit(true).Bits(0x7FFF, 15).Bit(true);
    }
    vol.Bits(fields.shape, 2);
    // The 4-bit shape extension is present only for grayscale shape with a version other than 1;
    // an absent versionId counts as 1.
    if (fields.shape == 3 && fields.versionId.value_or(1) != 1) {
        vol.Bits(0, 4);
    }
    // Marker bit, the 16-bit vop_time_increment_resolution, marker bit.
    vol.Bit(true).Bits(fields.timeIncrementResolution, 16).Bit(true);
    vol.Bit(fields.fixedVopRate);
    if (fields.fixedVopRate) {
        // fixed_vop_time_increment takes as many bits as resolution minus one needs, and at least
        // one. For example, 25 gives 24, which needs 5 bits, and 30000 gives 29999, which needs
        // 15.
        unsigned bits = 1;
        while (((fields.timeIncrementResolution - 1) >> bits) != 0) {
            ++bits;
        }
        vol.Bits(1, bits);
    }
    // Only a rectangular layer carries width and height, 13 bits each between marker bits, so any
    // other shape leaves the reader with no size.
    if (fields.shape == 0) {
        vol.Bit(true).Bits(fields.width, 13).Bit(true).Bits(fields.height, 13).Bit(true);
    }
    vol.Bits(0, 2);  // interlaced, obmc_disable ... enough for the reader
    // The three headers take 14 bytes and the VOL start code follows them, ahead of the packed VOL
    // bits; the rejection rows cut the result at those 14 bytes and at 22.
    return Concat({{0x00, 0x00, 0x01, 0xB0, 0x01, 0x00, 0x00, 0x01, 0xB5, 0x09, 0x00, 0x00, 0x01, 0x00},
                   {0x00, 0x00, 0x01, 0x20},
                   vol.Finish()});
}

// Takes the fields by value, applies the lambda to that copy and returns it, so the shared plain
// settings stay unchanged for the next row.
VolFields With(VolFields fields, void (*change)(VolFields&)) {
    change(fields);
    return fields;
}

// The committed clip's bytes up to its first VOP start code, which are the headers that come
// before the first picture.
Bytes ClipConfig() {
    const Bytes clip = ReadFileBytes(DataPath("mpeg4_352x288_25fps.m4v"));
    const std::size_t vop = CMP4Parser::FindStartCode(clip.data(), clip.size(), 0, 0xB6);
    return Bytes(clip.begin(), clip.begin() + static_cast<std::ptrdiff_t>(vop));
}

// Each row gives bytes and either the size ReadPictureSize must report or nullopt where it must
// return false; the rows vary one VOL field at a time from the plain layer.
TEST(Mpeg4VolReader, ReadsSizeOrRejects) {
    const VolFields plain;
    struct Row {
        const char* reason;
        Bytes bytes;
        std::optional<PictureSize> expected;
    };
    // A short VOP that follows the headers in one row and comes before them in another, where it
    // must hide the VOL behind it.
    const Bytes vop = {0x00, 0x00, 0x01, 0xB6, 0x10, 0x22};
    const Bytes config = BuildConfig(plain);
    // The 22-byte cut keeps the 14 header bytes, the VOL start code and 32 VOL bits. With the
    // plain fields, 18 bits come before the 16-bit resolution (1+8+1+4+1+2+1), so the cut ends two
    // bits into it, well ahead of width and height.
    const std::vector<Row> rows = {
        {"the clip's headers from FFmpeg", ClipConfig(), PictureSize{352, 288}},
        {"plain rectangular layer", config, PictureSize{352, 288}},
        {"layer identifier with version and priority", BuildConfig(With(plain, [](VolFields& f) { f.versionId = 2; })),
         PictureSize{352, 288}},
        {"extended pixel aspect ratio", BuildConfig(With(plain, [](VolFields& f) { f.aspectRatio = 15; })),
         PictureSize{352, 288}},
        {"control parameters with VBV fields", BuildConfig(With(plain, [](VolFields& f) { f.vbvParameters = true; })),
         PictureSize{352, 288}},
        {"fixed VOP rate: increment as wide as the resolution needs (15 bits for 30000)",
         BuildConfig(With(plain,
                          [](VolFields& f) {
                              f.fixedVopRate = true;
                              // 29999 lies between 2^14 and 2^15, so the fixed increment is 15
                              // bits wide and the size fields start later than in the default
                              // layer.
                              f.timeIncrementResolution = 30000;
                              f.width = 1280;
                              f.height = 720;
                          })),
         PictureSize{1280, 720}},
        {"fixed VOP rate with resolution 1: a one-bit increment",
         BuildConfig(With(plain,
                          [](VolFields& f) {
                              f.fixedVopRate = true;
                              // Resolution 1 leaves 0 after subtracting one, so the width loop in
                              // BuildConfig never runs and the increment stays at one bit.
                              f.timeIncrementResolution = 1;
                          })),
         PictureSize{352, 288}},
        {"largest 13-bit size",
         BuildConfig(With(plain,
                          [](VolFields& f) {
                              // 8191 is 2^13 - 1, the largest value the 13-bit fields hold.
                              f.width = 8191;
                              f.height = 8191;
                          })),
         PictureSize{8191, 8191}},
        {"headers followed by a VOP", Concat({config, vop}), PictureSize{352, 288}},
        // Rejected.
        {"binary-only shape has no size", BuildConfig(With(plain, [](VolFields& f) { f.shape = 2; })), std::nullopt},
        {"grayscale shape (version 2) has no size",
         BuildConfig(With(plain,
                          [](VolFields& f) {
                              f.shape = 3;
                              // Version 2 makes BuildConfig also write the 4-bit shape extension,
                              // which it does only for grayscale with a version other than 1.
                              f.versionId = 2;
                          })),
         std::nullopt},
        {"zero width", BuildConfig(With(plain, [](VolFields& f) { f.width = 0; })), std::nullopt},
        {"zero height", BuildConfig(With(plain, [](VolFields& f) { f.height = 0; })), std::nullopt},
        {"zero time increment resolution",
         BuildConfig(With(plain, [](VolFields& f) { f.timeIncrementResolution = 0; })), std::nullopt},
        {"a VOL after the first VOP does not count", Concat({vop, config}), std::nullopt},
        {"no VOL at all", Concat({Bytes(config.begin(), config.begin() + 14), vop}), std::nullopt},
        {"VOL cut before its size fields", Bytes(config.begin(), config.begin() + 22), std::nullopt},
        {"empty", {}, std::nullopt},
    };
    // The ASSERT stops the test at the first row whose acceptance is wrong, and the trace names
    // that row.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        PictureSize size;
        const bool read = CMP4Parser::ReadPictureSize(row.bytes.data(), row.bytes.size(), size);
        ASSERT_EQ(read, row.expected.has_value());
        if (row.expected) {
            EXPECT_EQ(size.width, row.expected->width);
            EXPECT_EQ(size.height, row.expected->height);
        }
    }
}

// ---- packet sequences ------------------------------------------------------------

// VOPs: the two bits after the start code are vop_coding_type (0 I, 1 P).
const Bytes kIVop = {0x00, 0x00, 0x01, 0xB6, 0x10, 0x60, 0x31, 0x82};
// kPVop is a P-VOP by its coding-type bits; kMore has no start code and stands for the middle or
// end of a VOP split over packets.
const Bytes kPVop = {0x00, 0x00, 0x01, 0xB6, 0x51, 0x20, 0x44};
const Bytes kMore = {0x7A, 0x7B, 0x7C};

// One packet sequence: the session configuration handed to the parser, each packet with a flag
// that declares a loss just before it, and the frames expected out as bytes and codec, all with
// the given width.
struct SequenceRow {
    const char* reason;
    Bytes sessionConfig;
    std::vector<std::pair<PacketDescription, bool>> packets;  // packet, lost before it
    std::vector<std::pair<Bytes, std::uint32_t>> frames;
    std::uint32_t width = 352;
};

TEST(Mpeg4Depacketizer, PacketSequences) {
    // config announces 352x288 and config720 announces 720x576; the width each row expects shows
    // which of the two the parser used.
    const Bytes config = BuildConfig(VolFields{});
    const Bytes config720 = BuildConfig(With(VolFields{}, [](VolFields& f) {
        f.width = 720;
        f.height = 576;
    }));
    // 85 bytes that begin with the visual object sequence start code but hold no VOP; its row
    // expects them appended to the open I-VOP frame rather than taken as new configuration.
    const Bytes longData = Concat({{0x00, 0x00, 0x01, 0xB0, 0x01}, Bytes(80, 0x33)});
    // The expected frames show that every I-VOP frame goes out with the configuration in front and
    // as kCodecMpeg4Key, while P-VOP frames carry only their own bytes. In the long-payload row
    // the second I-VOP gets the configuration again, even though the first frame already held it.
    const std::vector<SequenceRow> rows = {
        {"a P-VOP before the first I-VOP is dropped",
         config,
         {{{kPVop, true, 1}, false}, {{kIVop, true, 2}, false}, {{kPVop, true, 3}, false}},
         {{Concat({config, kIVop}), kCodecMpeg4Key}, {kPVop, kCodecMpeg4}}},
        {"configuration in front of the VOP in one packet",
         {},
         {{{Concat({config, kIVop}), true, 1}, false}},
         {{Concat({config, kIVop}), kCodecMpeg4Key}}},
        {"in-band configuration wins over the session's",
         config720,
         {{{config, false, 1}, false}, {{kIVop, true, 1}, false}},
         {{Concat({config, kIVop}), kCodecMpeg4Key}}},
        {"the session's configuration when the stream brings none",
         config720,
         {{{kIVop, true, 1}, false}},
         {{Concat({config720, kIVop}), kCodecMpeg4Key}},
         720},
        {"an I-VOP without any VOL is dropped, and so are the P-VOPs after it",
         {},
         {{{kIVop, true, 1}, false}, {{kPVop, true, 2}, false}, {{Concat({config, kIVop}), true, 3}, false}},
         {{Concat({config, kIVop}), kCodecMpeg4Key}}},
        {"a VOP in three packets",
         config,
         {{{kIVop, false, 1}, false},
          {{kMore, false, 1}, false},
          {{kMore, true, 1}, false},
          {{Concat({kPVop, kMore}), true, 2}, false}},
         {{Concat({config, kIVop, kMore, kMore}), kCodecMpeg4Key}, {Concat({kPVop, kMore}), kCodecMpeg4}}},
        {"a lost packet drops frames up to the next I-VOP",
         config,
         {{{kIVop, false, 1}, false}, {{kMore, true, 1}, true}, {{kPVop, true, 2}, false}, {{kIVop, true, 3}, false}},
         {{Concat({config, kIVop}), kCodecMpeg4Key}}},
        {"a long payload starting with the sequence header and no VOP is data, not configuration",
         config,
         {{{kIVop, false, 1}, false}, {{longData, true, 1}, false}, {{kIVop, true, 2}, false}},
         {{Concat({config, kIVop, longData}), kCodecMpeg4Key}, {Concat({config, kIVop}), kCodecMpeg4Key}}},
        {"a VOP start code without a coding-type byte does not open a frame",
         config,
         {{{kIVop, true, 1}, false}, {{{0x00, 0x00, 0x01, 0xB6}, true, 2}, false}},
         {{Concat({config, kIVop}), kCodecMpeg4Key}}},
    };
    for (const SequenceRow& row : rows) {
        SCOPED_TRACE(row.reason);
        // Each row gets a fresh rig, so no parser state or counts carry over between rows.
        Rig<CMpeg4RTPMediaParser> rig;
        // The third argument is the session's configuration; the first two are left empty.
        rig.parser.SetParameterSets({}, {}, row.sessionConfig);
        for (const auto& [packet, lostBefore] : row.packets) {
            // Lose marks a gap ahead of the next packet, so the parser sees a loss at that point.
            if (lostBefore) {
                rig.Lose();
            }
            rig.Feed(packet);
        }
        // The counts must match before the loop indexes the delivered frames by the expected ones.
        ASSERT_EQ(rig.client.frames.size(), row.frames.size());
        for (std::size_t i = 0; i < row.frames.size(); ++i) {
            EXPECT_EQ(rig.client.frames[i].bytes, row.frames[i].first) << "frame " << i;
            EXPECT_EQ(rig.client.frames[i].codec, row.frames[i].second) << "frame " << i;
            // The key flag must agree with the codec: it is true exactly for kCodecMpeg4Key.
            EXPECT_EQ(rig.client.frames[i].key, row.frames[i].second == kCodecMpeg4Key);
            EXPECT_EQ(rig.client.frames[i].width, row.width) << "frame " << i;
        }
        // Every buffer the parser obtained from the factory must have been released by the end of
        // the row, including those of dropped frames.
        EXPECT_EQ(rig.factory.created, rig.factory.released);
    }
}

// ---- the committed clip ----------------------------------------------------------

struct ClipFrames {
    // Whole frames in clip order, whether each one begins with a sequence header, the packets in
    // sending order, and for each packet the index of the frame it belongs to.
    std::vector<Bytes> frames;
    std::vector<bool> key;
    std::vector<PacketDescription> packets;
    std::vector<std::size_t> frameOfPacket;
};

// Frames start at a visual object sequence header or, without one, at the
// VOP; each goes out in packets of at most 1000 bytes.
ClipFrames PacketizeClip() {
    const Bytes clip = ReadFileBytes(DataPath("mpeg4_352x288_25fps.m4v"));
    std::vector<std::size_t> starts;
    // Walks every VOP start code. The search resumes 4 bytes on so that the same start code is not
    // found again, and it ends once the returned position is not below the clip size.
    for (std::size_t at = CMP4Parser::FindStartCode(clip.data(), clip.size(), 0, 0xB6); at < clip.size();
         at = CMP4Parser::FindStartCode(clip.data(), clip.size(), at + 4, 0xB6)) {
        const std::size_t sequence =
            CMP4Parser::FindStartCode(clip.data(), clip.size(), starts.empty() ? 0 : starts.back() + 4, 0xB0);
        // A sequence header ahead of this VOP opens the frame, which puts the headers in the same
        // frame as the I-VOP that follows them.
        starts.push_back(sequence < at ? sequence : at);
    }
    ClipFrames result;
    for (std::size_t n = 0; n < starts.size(); ++n) {
        const std::size_t end = n + 1 < starts.size() ? starts[n + 1] : clip.size();
        Bytes frame(clip.begin() + static_cast<std::ptrdiff_t>(starts[n]),
                    clip.begin() + static_cast<std::ptrdiff_t>(end));
        // A frame is marked key exactly when it starts with the sequence header start code.
        result.key.push_back(frame[3] == 0xB0);
        // Splits each frame into packets of at most 1000 bytes: a 2500-byte frame becomes 1000,
        // 1000 and 500, and only the last has the end-of-frame flag. Every packet carries its
        // frame index as its time stamp.
        for (std::size_t offset = 0; offset < frame.size(); offset += 1000) {
            const std::size_t length = std::min<std::size_t>(1000, frame.size() - offset);
            result.packets.push_back({Bytes(frame.begin() + static_cast<std::ptrdiff_t>(offset),
                                            frame.begin() + static_cast<std::ptrdiff_t>(offset + length)),
                                      offset + length == frame.size(), static_cast<std::uint32_t>(n)});
            result.frameOfPacket.push_back(n);
        }
        result.frames.push_back(std::move(frame));
    }
    return result;
}

TEST(Mpeg4Depacketizer, ClipArrivesByteIdenticalAndFaultsOnlyDropFrames) {
    const ClipFrames clip = PacketizeClip();
    // The clip holds 100 frames and opens with a key frame, so a run without faults can deliver
    // all of them.
    ASSERT_EQ(clip.frames.size(), 100u);
    ASSERT_TRUE(clip.key[0]);

    // firstHit and lastHit are the frames a fault touches. Every delivered frame must equal the
    // clip frame named by its time stamp. Frames before firstHit, and frames from the first key
    // frame after lastHit on, must each arrive at least once, so duplicates pass while frames in
    // between may be missing.
    auto check = [&](const std::vector<DeliveredFrame>& delivered, std::size_t firstHit, std::size_t lastHit) {
        std::map<std::uint32_t, int> seen;
        for (const DeliveredFrame& frame : delivered) {
            ASSERT_LT(frame.rtpTimeStamp, clip.frames.size());
            ASSERT_EQ(frame.bytes, clip.frames[frame.rtpTimeStamp]) << "frame " << frame.rtpTimeStamp;
            EXPECT_EQ(frame.codec, clip.key[frame.rtpTimeStamp] ? kCodecMpeg4Key : kCodecMpeg4);
            EXPECT_EQ(frame.width, 352u);
            EXPECT_EQ(frame.height, 288u);
            ++seen[frame.rtpTimeStamp];
        }
        // Example: with lastHit 10 and the next key frame at 25, frames 11 to 24 may be lost,
        // because the parser waits for an I-VOP after a fault.
        std::size_t resume = lastHit + 1;
        while (resume < clip.frames.size() && !clip.key[resume]) {
            ++resume;
        }
        for (std::uint32_t n = 0; n < clip.frames.size(); ++n) {
            if (n < firstHit || n >= resume) {
                EXPECT_GE(seen[n], 1) << "frame " << n << " missing";
            }
        }
    };

    Rig<CMpeg4RTPMediaParser> clean;
    clean.Feed(clip.packets);
    EXPECT_EQ(clean.client.frames.size(), clip.frames.size());
    // Passing the frame count as both bounds places firstHit past every frame, so all 100 are
    // required.
    check(clean.client.frames, clip.frames.size(), clip.frames.size());

    // Each fault is tried at each packet index in turn, with a new rig each time.
    for (Fault fault : {Fault::Lose, Fault::Duplicate, Fault::SwapWithNext}) {
        for (std::size_t index = 0; index < clip.packets.size(); ++index) {
            SCOPED_TRACE(std::string(FaultName(fault)) + " packet " + std::to_string(index));
            Rig<CMpeg4RTPMediaParser> rig;
            for (const auto& [sequenceNumber, packet] : Disturb(clip.packets, fault, index)) {
                rig.FeedNumbered(sequenceNumber, *packet);
            }
            // lastHit is the frame of the packet after the faulted one, because a swap also moves
            // that packet; at the last packet the index is clamped to itself.
            check(rig.client.frames, clip.frameOfPacket[index],
                  clip.frameOfPacket[std::min(index + 1, clip.packets.size() - 1)]);
            // Stops after the first failing case rather than repeat the failure for every later
            // index.
            if (::testing::Test::HasFailure()) {
                return;
            }
        }
    }
}

}  // namespace
}  // namespace fennocap::test::depack
