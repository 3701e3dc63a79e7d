// H.264 depacketizer: packet sequences with the frames they must (and must
// not) produce, hostile packets, and the committed clips sent through a
// packetizer with every packet lost, repeated or swapped in turn.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "depacketizer_support.h"
#include "media/h264_media_parser.h"

namespace fennocap::test::depack {
namespace {

using norvane::CH264RTPMediaParser;
using norvane::ipcapture::kCodecH264;
using norvane::ipcapture::kCodecH264Key;

struct ParameterSets {
    Bytes sps;
    Bytes pps;
};

// Splits the clip at its Annex B start codes and takes the first two NAL units as SPS and PPS, so
// the clip must open with that pair. With fewer than two units it records a non-fatal failure and
// returns empty sets, letting the rest of the test run and fail where those sets are used.
ParameterSets ClipParameterSets(const std::string& clip) {
    const std::vector<Bytes> units = SplitAnnexB(ReadFileBytes(DataPath(clip)));
    if (units.size() < 2) {
        ADD_FAILURE() << "clip " << clip << " is missing";
        return {};
    }
    return {units[0], units[1]};
}

// The function-local static means the clip is read once, on first use. C++ makes the
// initialisation thread-safe, so any test may call this first.
const ParameterSets& Sets640() {
    static const ParameterSets sets = ClipParameterSets("h264_640x360_25fps.h264");
    return sets;
}

const ParameterSets& Sets1080() {
    static const ParameterSets sets = ClipParameterSets("h264_1920x1080_high.h264");
    return sets;
}

// Slices: the byte after the header starts with first_mb_in_slice, ue(0) =
// a leading '1' for the first slice of a picture.
const Bytes kIdr = {0x65, 0x88, 0x84, 0x21, 0xA0, 0x37, 0x11};
// 0x40 begins with a 0 bit, so first_mb_in_slice is not ue(0). This is a later slice of an IDR
// picture, never its first.
const Bytes kIdrSecondSlice = {0x65, 0x40, 0x22, 0x19, 0x02};
// Header 0x41 is NAL type 1, a non-IDR slice. 0x9A begins with a 1 bit, so it is the first slice
// of its picture.
const Bytes kSlice = {0x41, 0x9A, 0x1C, 0x0C, 0xF0};
const Bytes kSei = {0x06, 0x05, 0x01, 0x80};
const Bytes kDelimiter = {0x09, 0x10};

// One NAL unit as a single-NAL-unit packet. The marker is off by default, so several units can
// share a timestamp until the one that closes the access unit.
PacketDescription Single(const Bytes& unit, std::uint32_t timeStamp, bool marker = false) {
    return {unit, marker, timeStamp};
}

// Builds a STAP-A payload. Header 0x78 has NRI 3 and type 24, and each unit follows as a 16-bit
// big-endian size plus its bytes. An empty unit gets the size 0 with nothing after it.
PacketDescription Stap(std::initializer_list<Bytes> units, std::uint32_t timeStamp, bool marker = false) {
    Bytes payload = {0x78};
    for (const Bytes& unit : units) {
        payload.push_back(static_cast<std::uint8_t>(unit.size() >> 8));
        payload.push_back(static_cast<std::uint8_t>(unit.size()));
        payload.insert(payload.end(), unit.begin(), unit.end());
    }
    return {payload, marker, timeStamp};
}

// The unit split into three FU-A fragments, the last one with the marker.
std::vector<PacketDescription> Fragments(const Bytes& unit, std::uint32_t timeStamp) {
    H264PacketizerOptions options;
    // Each FU-A packet carries 2 bytes of indicator and header plus a share of the unit's bytes
    // after its header byte. Here that share is a third, rounded up. Worked through: bigIdr has
    // 3007 bytes, so 3006 after the header, (3006 + 2) / 3 = 1002, and maxPayload is 1004.
    options.maxPayload = 2 + (unit.size() - 1 + 2) / 3;
    return PacketizeH264({unit}, timeStamp, options);
}

// The bytes the host should receive for these units, as ExpectedH264Frame lays them out.
Bytes Frame(std::initializer_list<Bytes> units) {
    return ExpectedH264Frame(std::vector<Bytes>(units));
}

// When lostBefore is set, RunSequence calls Lose() on the rig before feeding this packet, so the
// parser sees a gap just ahead of it.
struct Step {
    PacketDescription packet;
    bool lostBefore = false;
};

// Flattens the packet groups in order with no losses marked. Cases that need a gap then erase
// steps or set lostBefore on the returned vector.
std::vector<Step> Steps(std::initializer_list<std::vector<PacketDescription>> groups) {
    std::vector<Step> steps;
    for (const auto& group : groups) {
        for (const PacketDescription& packet : group) {
            steps.push_back({packet, false});
        }
    }
    return steps;
}

struct ExpectedFrame {
    Bytes bytes;
    std::uint32_t codec;
    std::uint32_t width;
    std::uint32_t height;
};

// One scripted run. The key flag expected for each frame is derived from its codec rather than
// stored.
struct SequenceCase {
    const char* reason;
    const ParameterSets* sessionSets;  // from the session description, or none
    std::vector<Step> steps;
    std::vector<ExpectedFrame> frames;
};

// Session sets are given before any packet, which is how a session description reaches the parser.
// After feeding, the count is asserted first so that indexing the delivered frames stays in range.
// Each frame must match in bytes, codec, key flag and size. Afterwards every object the factory
// created must have been released, and the driver must have no lines.
void RunSequence(const SequenceCase& row) {
    SCOPED_TRACE(row.reason);
    Rig<CH264RTPMediaParser> rig;
    if (row.sessionSets != nullptr) {
        rig.parser.SetParameterSets(row.sessionSets->sps, row.sessionSets->pps, {});
    }
    for (const Step& step : row.steps) {
        if (step.lostBefore) {
            rig.Lose();
        }
        rig.Feed(step.packet);
    }
    ASSERT_EQ(rig.client.frames.size(), row.frames.size());
    for (std::size_t i = 0; i < row.frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const DeliveredFrame& got = rig.client.frames[i];
        EXPECT_EQ(got.bytes, row.frames[i].bytes);
        EXPECT_EQ(got.codec, row.frames[i].codec);
        EXPECT_EQ(got.key, row.frames[i].codec == kCodecH264Key);
        EXPECT_EQ(got.width, row.frames[i].width);
        EXPECT_EQ(got.height, row.frames[i].height);
    }
    EXPECT_EQ(rig.factory.created, rig.factory.released);
    EXPECT_TRUE(rig.driver.Lines().empty());
}

TEST(H264Depacketizer, PacketSequences) {
    const ParameterSets& s640 = Sets640();
    const ParameterSets& s1080 = Sets1080();
    // The padding makes the units large enough that Fragments splits them into three FU-A packets
    // with room in each.
    const Bytes bigIdr = Concat({kIdr, Bytes(3000, 0x5A)});
    const Bytes bigSlice = Concat({kSlice, Bytes(2000, 0xA5)});

    std::vector<SequenceCase> rows;
    // There are no session sets, so the P frame at timestamp 1 has nothing to decode against and
    // is dropped. The in-band pair then opens the key frame, and its 640x360 size carries over to
    // the slice at timestamp 3.
    rows.push_back(
        {"a stream that opens with a P frame delivers nothing before the first SPS",
         nullptr,
         Steps({{Single(kSlice, 1, true)},
                {Single(s640.sps, 2), Single(s640.pps, 2), Single(kIdr, 2, true)},
                {Single(kSlice, 3, true)}}),
         {{Frame({s640.sps, s640.pps, kIdr}), kCodecH264Key, 640, 360}, {Frame({kSlice}), kCodecH264, 640, 360}}});
    rows.push_back({"a single-NAL IDR opening the stream gets the session's parameter sets",
                    &s640,
                    Steps({{Single(kIdr, 1, true)}}),
                    {{Frame({s640.sps, s640.pps, kIdr}), kCodecH264Key, 640, 360}}});
    // Even with session sets, the first fragmented IDR is dropped. The slice at timestamp 2 is
    // dropped with it while the stream waits for a key frame. Only the IDR re-sent at timestamp 3
    // arrives, with the session's sets put in front of it.
    rows.push_back({"a fragmented IDR opening the stream gets none: it is dropped, the next one is not",
                    &s640,
                    Steps({Fragments(bigIdr, 1), {Single(kSlice, 2, true)}, Fragments(bigIdr, 3)}),
                    {{Frame({s640.sps, s640.pps, bigIdr}), kCodecH264Key, 640, 360}}});
    // The session says 1080p, but the STAP-A carries the 640 pair. The delivered size 640x360
    // shows that the in-band SPS, not the session's, decides it.
    rows.push_back({"parameter sets in a STAP-A stay in the frame, nothing is injected before them",
                    &s1080,
                    Steps({{Stap({s640.sps, s640.pps}, 1)}, Fragments(bigIdr, 1)}),
                    {{Frame({s640.sps, s640.pps, bigIdr}), kCodecH264Key, 640, 360}}});
    rows.push_back({"in-band parameter sets replace the session's, also for later injection",
                    &s1080,
                    [&] {
                        auto steps = Steps({{Single(s640.sps, 1), Single(s640.pps, 1), Single(kIdr, 1, true)},
                                            {Single(kSlice, 2, true)},
                                            {Single(kIdr, 4, true)}});
                        // The gap before the IDR at timestamp 4 stands for the lost timestamp 3.
                        // That re-sent key frame must be given the 640 pair learnt in band, not
                        // the session's 1080 pair.
                        steps.back().lostBefore = true;
                        return steps;
                    }(),
                    {{Frame({s640.sps, s640.pps, kIdr}), kCodecH264Key, 640, 360},
                     {Frame({kSlice}), kCodecH264, 640, 360},
                     {Frame({s640.sps, s640.pps, kIdr}), kCodecH264Key, 640, 360}}});
    rows.push_back(
        {"SEI and delimiters the device sends are left out",
         &s640,
         Steps({{Single(kSei, 1), Single(kDelimiter, 1), Single(kIdr, 1, true)},
                {Single(kDelimiter, 2), Single(kSlice, 2, true)}}),
         {{Frame({s640.sps, s640.pps, kIdr}), kCodecH264Key, 640, 360}, {Frame({kSlice}), kCodecH264, 640, 360}}});
    rows.push_back(
        {"a fragment without its start after a loss waits for the next key frame",
         &s640,
         [&] {
             auto steps = Steps(
                 {{Single(kIdr, 1, true)}, Fragments(bigSlice, 2), {Single(kSlice, 3, true)}, {Single(kIdr, 4, true)}});
             // After the erase the steps are: IDR 1, middle fragment, end fragment, slice 3, IDR
             // 4. The middle fragment is marked as following a loss. Everything after it up to IDR
             // 4 must be dropped.
             steps.erase(steps.begin() + 1);  // the start fragment never arrives
             steps[1].lostBefore = true;
             return steps;
         }(),
         {{Frame({s640.sps, s640.pps, kIdr}), kCodecH264Key, 640, 360},
          {Frame({s640.sps, s640.pps, kIdr}), kCodecH264Key, 640, 360}}});
    rows.push_back({"an IDR whose first slice was lost is not passed off as a key frame",
                    &s640,
                    [&] {
                        auto steps = Steps({{Single(kIdr, 0, true)},
                                            {Single(kIdr, 1), Single(kIdrSecondSlice, 1, true)},
                                            {Single(kIdr, 2), Single(kIdrSecondSlice, 2, true)}});
                        // This removes the first slice of the timestamp-1 IDR and marks its second
                        // slice as following a loss. That frame would hold only kIdrSecondSlice
                        // and must not be delivered. Timestamp 2, with both slices, is delivered.
                        steps.erase(steps.begin() + 1);
                        steps[1].lostBefore = true;
                        return steps;
                    }(),
                    {{Frame({s640.sps, s640.pps, kIdr}), kCodecH264Key, 640, 360},
                     {Frame({s640.sps, s640.pps, kIdr, kIdrSecondSlice}), kCodecH264Key, 640, 360}}});
    // The middle unit has size 0. The expected frame is the same as with only SPS and PPS, so the
    // empty unit adds no bytes at all.
    rows.push_back({"an empty unit inside a STAP-A adds no bare start code",
                    nullptr,
                    Steps({{Stap({s640.sps, {}, s640.pps}, 1), Single(kIdr, 1, true)}}),
                    {{Frame({s640.sps, s640.pps, kIdr}), kCodecH264Key, 640, 360}}});
    // The 1080 pair arrives in a STAP-A at timestamp 2. From that key frame on, the reported size
    // is 1920x1080, including for the slice at timestamp 3 that carries no SPS.
    rows.push_back({"a key frame's SPS sets the size that later frames carry",
                    &s640,
                    Steps({{Single(kIdr, 1, true)},
                           {Stap({s1080.sps, s1080.pps}, 2), Single(kIdr, 2, true)},
                           {Single(kSlice, 3, true)}}),
                    {{Frame({s640.sps, s640.pps, kIdr}), kCodecH264Key, 640, 360},
                     {Frame({s1080.sps, s1080.pps, kIdr}), kCodecH264Key, 1920, 1080},
                     {Frame({kSlice}), kCodecH264, 1920, 1080}}});
    // 0x0C is NAL type 12, here 71 bytes long, placed ahead of the STAP-A in the same frame. With
    // no session sets there is nothing else to make the frame key, so nothing at all is delivered.
    rows.push_back(
        {"an SPS further than 64 bytes into the frame does not make a key frame",
         nullptr,
         Steps({{Single(Concat({{0x0C}, Bytes(70, 0xFF)}), 1), Stap({s640.sps, s640.pps}, 1), Single(kIdr, 1, true)}}),
         {}});
    for (const SequenceCase& row : rows) {
        RunSequence(row);
    }
}

// A bad packet loses the frame it belongs to (and, as after any reset, the
// frames up to the next key frame); the stream goes on afterwards.
TEST(H264Depacketizer, HostileOrUnsupportedPacketsLoseOnlyTheirFrame) {
    const ParameterSets& s640 = Sets640();
    // Each row runs on a fresh rig: key frame 1 is delivered, then frame 2 holds the bad packet.
    // The slice at timestamp 3 must also be lost because the parser waits for a key frame. The key
    // frame at 4 must arrive whole.
    struct Row {
        const char* reason;
        Bytes payload;
    };
    const std::vector<Row> rows = {
        {"STAP-A unit size runs past the packet", {0x78, 0x00, 0x09, 0x41, 0x9A}},
        {"STAP-A size field cut after one byte", {0x78, 0x00, 0x02, 0x41, 0x9A, 0x00}},
        {"STAP-A shorter than a header and one size", {0x78, 0x00, 0x01}},
        {"STAP-A whose first size is all the bytes plus one", {0x78, 0xFF, 0xFF, 0x41}},
        {"FU-A without payload", {0x7C, 0x85}},
        {"single NAL unit of one byte", {0x41}},
        {"STAP-B (interleaved mode only)", {0x79, 0x00, 0x00, 0x00, 0x02, 0x41, 0x9A}},
        {"MTAP16", {0x7A, 0x00, 0x00, 0x00, 0x02, 0x41, 0x9A}},
        {"MTAP24", {0x7B, 0x00, 0x00, 0x00, 0x02, 0x41, 0x9A}},
        {"FU-B", {0x7D, 0x85, 0x00, 0x00, 0x88}},
        {"NAL type 0", {0x60, 0x01, 0x02}},
        {"NAL type 30", {0x7E, 0x01, 0x02}},
        {"NAL type 31", {0x7F, 0x01, 0x02}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        Rig<CH264RTPMediaParser> rig;
        rig.Feed({Stap({s640.sps, s640.pps}, 1), Single(kIdr, 1, true)});
        // The bad packet sits between the parameter sets and the slice.
        rig.Feed({Stap({s640.sps, s640.pps}, 2), {row.payload, false, 2}, Single(kIdr, 2, true)});
        rig.Feed({Single(kSlice, 3, true)});
        rig.Feed({Stap({s640.sps, s640.pps}, 4), Single(kIdr, 4, true)});
        // Asserted first so that frames[1] exists. The timestamps 1 and 4 prove that frames 2 and
        // 3 were both dropped.
        ASSERT_EQ(rig.client.frames.size(), 2u);
        EXPECT_EQ(rig.client.frames[0].rtpTimeStamp, 1u);
        EXPECT_EQ(rig.client.frames[1].rtpTimeStamp, 4u);
        EXPECT_EQ(rig.client.frames[1].bytes, Frame({s640.sps, s640.pps, kIdr}));
        EXPECT_TRUE(rig.driver.Lines().empty());
    }
}

TEST(H264Depacketizer, SessionParameterSetsNeedBothAndAReadableSps) {
    const ParameterSets& s640 = Sets640();
    struct Row {
        const char* reason;
        Bytes sps;
        Bytes pps;
        bool kept;
    };
    // A set is kept only when both are present and the SPS parses. A kept set shows as width 640,
    // and also lets the lone IDR, which carries no in-band sets, be delivered. {0x67, 0x42} is a
    // header and profile byte only.
    const std::vector<Row> rows = {
        {"both present and readable", s640.sps, s640.pps, true},
        {"PPS missing", s640.sps, {}, false},
        {"SPS missing", {}, s640.pps, false},
        {"SPS that does not parse", {0x67, 0x42}, s640.pps, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        Rig<CH264RTPMediaParser> rig;
        rig.parser.SetParameterSets(row.sps, row.pps, {});
        EXPECT_EQ(rig.parser.GetWidth(), row.kept ? 640u : 0u);
        rig.Feed(Single(kIdr, 1, true));
        EXPECT_EQ(rig.client.frames.size(), row.kept ? 1u : 0u);
    }
}

// A reconnect describes the stream on the RTSP client's thread while packets
// (of the session before, too) arrive on the receiver's: sets offered there
// reach the packet thread whole, each key frame carrying one offered pair
// and its size, and the last offer is the one in force.
TEST(H264Depacketizer, ParameterSetsOfferedFromAnotherThreadReachKeyFramesWhole) {
    const ParameterSets& s640 = Sets640();
    const ParameterSets& s1080 = Sets1080();
    const Bytes with640 = Frame({s640.sps, s640.pps, kIdr});
    const Bytes with1080 = Frame({s1080.sps, s1080.pps, kIdr});
    Rig<CH264RTPMediaParser> rig;
    constexpr int kRounds = 2000;
    // The describer alternates 1080 on even rounds with 640 on odd rounds. kRounds is even, so its
    // last offer is 640. Offers race with the key frames fed below. Each delivered frame must
    // still equal one of the two whole frames, so an SPS from one offer paired with a PPS from
    // another fails.
    std::thread describer([&] {
        for (int i = 0; i < kRounds; ++i) {
            const ParameterSets& sets = i % 2 == 0 ? s1080 : s640;
            rig.parser.OfferParameterSets(sets.sps, sets.pps, {});
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        rig.Feed(Single(kIdr, static_cast<std::uint32_t>(i), true));
    }
    describer.join();
    // This final offer comes after the join, so it is in force for the last key frame. The last
    // frame must therefore carry the 640 pair.
    rig.parser.OfferParameterSets(s640.sps, s640.pps, {});
    rig.Feed(Single(kIdr, kRounds, true));

    // Frames fed before any offer has arrived have no sets and may be dropped, so only
    // non-emptiness is asserted, not a count.
    ASSERT_FALSE(rig.client.frames.empty());
    for (const DeliveredFrame& frame : rig.client.frames) {
        const bool is640 = frame.bytes == with640;
        ASSERT_TRUE(is640 || frame.bytes == with1080) << "a key frame with torn parameter sets";
        EXPECT_EQ(frame.width, is640 ? 640u : 1920u);
        EXPECT_EQ(frame.height, is640 ? 360u : 1080u);
    }
    EXPECT_EQ(rig.client.frames.back().bytes, with640);
    EXPECT_EQ(rig.factory.created, rig.factory.released);
}

// ---- the committed clips, end to end ----------------------------------------

struct ClipStream {
    // accessUnitOfPacket runs parallel to packets. Entry i is the index of the access unit that
    // packet i came from.
    std::vector<std::vector<Bytes>> accessUnits;
    std::vector<PacketDescription> packets;
    std::vector<std::size_t> accessUnitOfPacket;
};

ClipStream PacketizeClip(const std::string& clip, const H264PacketizerOptions& options) {
    ClipStream stream;
    stream.accessUnits = GroupAccessUnits(SplitAnnexB(ReadFileBytes(DataPath(clip))));
    for (std::size_t n = 0; n < stream.accessUnits.size(); ++n) {
        for (PacketDescription& packet :
             PacketizeH264(stream.accessUnits[n], static_cast<std::uint32_t>(3600 * n), options)) {
            stream.packets.push_back(std::move(packet));
            stream.accessUnitOfPacket.push_back(n);
        }
    }
    return stream;
}

// An access unit counts as key when its first NAL unit is an SPS (type 7), so the grouping must
// put the SPS first in key units.
bool IsKeyUnit(const std::vector<Bytes>& accessUnit) {
    return (accessUnit.front()[0] & 0x1F) == 7;
}

// Every frame the host gets is exactly an access unit of the clip (with the
// delimiter added); frames are only missing from the one hit by the fault up
// to the next key frame.
void CheckFramesAgainstClip(const ClipStream& stream, const std::vector<DeliveredFrame>& frames, std::size_t firstHit,
                            std::size_t lastHit) {
    // Counts per unit are kept so that duplicates are allowed and only absence is checked. The
    // ASSERT_LT stops a bad timestamp before it indexes accessUnits.
    std::map<std::uint32_t, std::size_t> deliveredCount;
    for (const DeliveredFrame& frame : frames) {
        const std::size_t unit = frame.rtpTimeStamp / 3600;
        ASSERT_LT(unit, stream.accessUnits.size());
        ASSERT_EQ(frame.bytes, ExpectedH264Frame(stream.accessUnits[unit])) << "access unit " << unit;
        EXPECT_EQ(frame.codec, IsKeyUnit(stream.accessUnits[unit]) ? kCodecH264Key : kCodecH264);
        ++deliveredCount[static_cast<std::uint32_t>(unit)];
    }
    // resume is the first key unit after the last one hit. Units from firstHit up to resume are
    // allowed to be missing. For example, with firstHit 5, lastHit 6 and the next key unit at 50,
    // units 5 to 49 may be absent. When both hits equal the unit count, nothing is exempt.
    std::size_t resume = lastHit + 1;
    while (resume < stream.accessUnits.size() && !IsKeyUnit(stream.accessUnits[resume])) {
        ++resume;
    }
    for (std::size_t unit = 0; unit < stream.accessUnits.size(); ++unit) {
        if (unit < firstHit || unit >= resume) {
            EXPECT_GE(deliveredCount[static_cast<std::uint32_t>(unit)], 1u) << "access unit " << unit << " missing";
        }
    }
}

TEST(H264Depacketizer, ClipsArriveByteIdenticalAndFaultsOnlyDropFrames) {
    struct Row {
        const char* reason;
        const char* clip;
        H264PacketizerOptions options;
        std::size_t width;
        std::size_t height;
    };
    const std::vector<Row> rows = {
        {"main profile, parameter sets as single NAL units", "h264_640x360_25fps.h264", {1400, false}, 640, 360},
        {"main profile, parameter sets in STAP-A, small packets", "h264_640x360_25fps.h264", {500, true}, 640, 360},
        {"high profile 1080p with scaling matrices", "h264_1920x1080_high.h264", {1400, true}, 1920, 1080},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        const ClipStream stream = PacketizeClip(row.clip, row.options);
        ASSERT_GT(stream.accessUnits.size(), 4u);

        {
            Rig<CH264RTPMediaParser> rig;
            rig.Feed(stream.packets);
            ASSERT_EQ(rig.client.frames.size(), stream.accessUnits.size());
            // Passing the unit count as both hits exempts nothing, so a clean run must deliver
            // every access unit.
            CheckFramesAgainstClip(stream, rig.client.frames, stream.accessUnits.size(), stream.accessUnits.size());
            EXPECT_EQ(rig.client.frames.front().width, row.width);
            EXPECT_EQ(rig.client.frames.back().height, row.height);
        }

        for (Fault fault : {Fault::Lose, Fault::Duplicate, Fault::SwapWithNext}) {
            // Every packet position of the first 1000 (the 640x360 clip has
            // fewer than 800 at 1400 bytes).
            const std::size_t positions = std::min<std::size_t>(stream.packets.size(), 1000);
            for (std::size_t index = 0; index < positions; ++index) {
                SCOPED_TRACE(std::string(FaultName(fault)) + " packet " + std::to_string(index));
                Rig<CH264RTPMediaParser> rig;
                // Disturb gives each packet its own sequence number. FeedNumbered passes that
                // number through, so the parser sees the gap, repeat or reordering.
                for (const auto& [sequenceNumber, packet] : Disturb(stream.packets, fault, index)) {
                    rig.FeedNumbered(sequenceNumber, *packet);
                }
                const std::size_t firstHit = stream.accessUnitOfPacket[index];
                // A swap touches packets index and index + 1, so the range covers both of their
                // access units. The min keeps the last packet from reaching past the end.
                const std::size_t lastHit = stream.accessUnitOfPacket[std::min(index + 1, stream.packets.size() - 1)];
                CheckFramesAgainstClip(stream, rig.client.frames, firstHit, lastHit);
                // Asserts inside CheckFramesAgainstClip only return from that helper. This check
                // stops the test at the first failing position instead of reporting up to 1000 of
                // them.
                if (HasFatalFailure() || ::testing::Test::HasFailure()) {
                    return;
                }
            }
        }
    }
}

}  // namespace
}  // namespace fennocap::test::depack
