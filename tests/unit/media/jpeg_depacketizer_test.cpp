// JPEG depacketizer: the rebuilt headers field by field, hostile RTP/JPEG
// headers, fragment handling, and the committed MJPEG clips sent through an
// RTP/JPEG packetizer and decoded by FFmpeg to the same pixels as the
// originals.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "depacketizer_support.h"
#include "media/jpeg_media_parser.h"

namespace fennocap::test::depack {
namespace {

using norvane::CJpegRTPMediaParser;
using norvane::ipcapture::kCodecJpeg;

// ---- reading what the parser wrote -------------------------------------------

struct JpegSegments {
    // The SOS byte (0xDA) is the last entry whenever the picture is valid, because each marker is
    // pushed before the loop checks for the scan.
    std::vector<std::uint8_t> markers;      // in order, up to SOS
    std::vector<Bytes> quantizationTables;  // 64 bytes each, by table id
    // Stays empty when no DRI segment appears, so a row's nullopt expectation means the rebuilt
    // picture must carry no DRI at all.
    std::optional<std::uint16_t> restartInterval;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint8_t lumaSampling = 0;
    // Read from the second component's table selector in SOF0; 0xFF remains only if no SOF0
    // segment was seen.
    std::uint8_t chromaTable = 0xFF;
    std::vector<Bytes> huffmanTables;  // class/id byte, then lengths and symbols
    Bytes scan;                        // after SOS, to the end
    // Set only on reaching SOS; a bad SOI, a cut segment, a 16-bit table or a stray non-FF byte
    // before SOS leaves it false.
    bool valid = false;
};

// Big-endian read with no bounds check, so the caller must guarantee that offset + 1 is inside the
// buffer.
std::uint16_t Be16(const Bytes& bytes, std::size_t offset) {
    return static_cast<std::uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

// Walks the segments that follow SOI, each an FF marker byte plus a 16-bit length that counts
// itself, and records the fields the tests compare. On reaching SOS it keeps everything after that
// header as the scan. The end marker stays in the scan, so callers can see whether one was
// present.
JpegSegments ParseJpeg(const Bytes& jpeg) {
    JpegSegments result;
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
        return result;
    }
    std::size_t offset = 2;
    // Each pass needs the FF, the marker byte and both length bytes; a segment without a length,
    // such as a bare marker, ends the walk with valid still false.
    while (offset + 4 <= jpeg.size() && jpeg[offset] == 0xFF) {
        const std::uint8_t marker = jpeg[offset + 1];
        const std::size_t length = Be16(jpeg, offset + 2);
        // The length includes its own two bytes, so a DQT segment holding one 8-bit table has
        // length 67 (2 + 65), and anything below 2 cannot be real.
        if (length < 2 || offset + 2 + length > jpeg.size()) {
            return result;
        }
        const Bytes body(jpeg.begin() + static_cast<std::ptrdiff_t>(offset + 4),
                         jpeg.begin() + static_cast<std::ptrdiff_t>(offset + 2 + length));
        result.markers.push_back(marker);
        switch (marker) {
            case 0xDB:
                // An 8-bit DQT entry is one precision/id byte plus 64 values. Several entries can
                // share one segment, which is why the loop steps by 65.
                for (std::size_t at = 0; at + 65 <= body.size(); at += 65) {
                    if ((body[at] >> 4) != 0) {
                        return result;  // only 8-bit tables expected
                    }
                    // The id comes from the low nibble and the vector grows to fit it, so a gap in
                    // the ids leaves an empty table at that index.
                    const std::size_t id = body[at] & 0x0F;
                    if (result.quantizationTables.size() <= id) {
                        result.quantizationTables.resize(id + 1);
                    }
                    result.quantizationTables[id].assign(body.begin() + static_cast<std::ptrdiff_t>(at + 1),
                                                         body.begin() + static_cast<std::ptrdiff_t>(at + 65));
                }
                break;
            case 0xDD:
                result.restartInterval = Be16(body, 0);
                break;
            // SOF0 body: precision, height, width, component count, then 3 bytes per component;
            // byte 7 is the first component's sampling factors and byte 11 is the second
            // component's table selector.
            case 0xC0:
                result.height = Be16(body, 1);
                result.width = Be16(body, 3);
                result.lumaSampling = body[7];
                result.chromaTable = body[11];
                break;
            case 0xC4:
                result.huffmanTables.push_back(body);
                break;
            default:
                break;
        }
        // Skips the marker pair plus the length-counted body, which puts offset at the next marker
        // or at the first scan byte after SOS.
        offset += 2 + length;
        if (marker == 0xDA) {
            result.scan.assign(jpeg.begin() + static_cast<std::ptrdiff_t>(offset), jpeg.end());
            result.valid = true;
            return result;
        }
    }
    return result;
}

// ---- an RTP/JPEG packetizer ------------------------------------------------------

struct JpegPacketizerOptions {
    // Q 255 makes the first packet carry the picture's own DQT tables; any explicit Q below 128
    // sends no tables, so the receiver must derive them from Q.
    std::optional<std::uint8_t> q;  // none: Q 255 with the picture's own tables in band
    // Counts the RTP/JPEG headers as well; the scan bytes get whatever room the headers leave.
    std::size_t maxPayload = 1400;
    bool keepEndMarker = false;  // leave FF D9 at the end of the scan data
};

// RFC 2435 packets for one baseline JFIF picture.
std::vector<PacketDescription> PacketizeJpeg(const Bytes& picture, std::uint32_t timeStamp,
                                             const JpegPacketizerOptions& options) {
    const JpegSegments segments = ParseJpeg(picture);
    if (!segments.valid) {
        ADD_FAILURE() << "fixture picture does not parse";
        return {};
    }
    Bytes scan = segments.scan;
    // The end marker is normally stripped because the depacketizer appends FF D9 when the scan
    // lacks one; keepEndMarker tests the case where the device sends its own.
    if (!options.keepEndMarker && scan.size() >= 2 && scan[scan.size() - 2] == 0xFF && scan.back() == 0xD9) {
        scan.resize(scan.size() - 2);
    }
    const bool restart = segments.restartInterval.has_value();
    // Type 1 signals 4:2:0 (luma sampling 0x22) and type 0 signals 4:2:2; adding 64 announces a
    // restart marker header, so a 4:2:0 picture with DRI gets type 65.
    const std::uint8_t type = static_cast<std::uint8_t>((segments.lumaSampling == 0x22 ? 1 : 0) + (restart ? 64 : 0));
    const std::uint8_t q = options.q.value_or(255);
    Bytes tables;
    // Tables are joined in id order; an empty slot left by an id gap adds nothing and shifts the
    // later tables.
    for (const Bytes& table : segments.quantizationTables) {
        tables.insert(tables.end(), table.begin(), table.end());
    }

    std::vector<PacketDescription> packets;
    std::size_t offset = 0;
    // do-while so that even an empty scan yields one packet with the marker bit set.
    do {
        // Main header: type-specific byte 0, a 24-bit fragment offset counting scan bytes only,
        // type, Q, and the size in 8-pixel units; 320x240 gives 40 and 30.
        Bytes payload = {0,
                         static_cast<std::uint8_t>(offset >> 16),
                         static_cast<std::uint8_t>(offset >> 8),
                         static_cast<std::uint8_t>(offset),
                         type,
                         q,
                         static_cast<std::uint8_t>(segments.width / 8),
                         static_cast<std::uint8_t>(segments.height / 8)};
        if (restart) {
            payload.push_back(static_cast<std::uint8_t>(*segments.restartInterval >> 8));
            payload.push_back(static_cast<std::uint8_t>(*segments.restartInterval));
            payload.push_back(0xFF);  // first and last bits, restart count 0x3FFF
            payload.push_back(0xFF);
        }
        // The quantization table header goes only in the first fragment and only for Q 128 and
        // above: MBZ 0, precision 0 for 8-bit, then the 16-bit length, which is 128 for two
        // tables.
        if (offset == 0 && q >= 128) {
            payload.push_back(0);
            payload.push_back(0);
            payload.push_back(static_cast<std::uint8_t>(tables.size() >> 8));
            payload.push_back(static_cast<std::uint8_t>(tables.size()));
            payload.insert(payload.end(), tables.begin(), tables.end());
        }
        // At least one scan byte per packet, so the loop still advances when the headers alone
        // reach maxPayload.
        const std::size_t room = options.maxPayload > payload.size() ? options.maxPayload - payload.size() : 1;
        const std::size_t length = std::min(room, scan.size() - offset);
        payload.insert(payload.end(), scan.begin() + static_cast<std::ptrdiff_t>(offset),
                       scan.begin() + static_cast<std::ptrdiff_t>(offset + length));
        offset += length;
        // The marker bit goes on the packet that carries the last scan byte, and every fragment
        // shares the picture's timestamp.
        packets.push_back({payload, offset == scan.size(), timeStamp});
    } while (offset < scan.size());
    return packets;
}

// Cuts a concatenated MJPEG stream after each FF D9 pair, so each piece runs from its SOI to its
// end marker; trailing bytes with no end marker are discarded.
std::vector<Bytes> SplitPictures(const Bytes& stream) {
    std::vector<Bytes> pictures;
    std::size_t start = 0;
    for (std::size_t i = 0; i + 1 < stream.size(); ++i) {
        if (stream[i] == 0xFF && stream[i + 1] == 0xD9) {
            pictures.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(start),
                                  stream.begin() + static_cast<std::ptrdiff_t>(i + 2));
            start = i + 2;
            // Together with the loop's ++i, this moves past the D9 so it cannot begin another
            // pair.
            i += 1;
        }
    }
    return pictures;
}

// A single-packet picture from explicit RTP/JPEG header bytes.
Bytes RtpJpeg(std::uint8_t type, std::uint8_t q, std::uint8_t width8, std::uint8_t height8, const Bytes& rest) {
    // Fragment offset 0 and type-specific byte 0; rest holds any restart or table header, then the
    // scan.
    return Concat({{0, 0, 0, 0, type, q, width8, height8}, rest});
}

// Holds a stuffed FF 00 and does not end in FF, so the depacketizer is expected to append kEnd to
// it.
const Bytes kScan = {0x12, 0x34, 0xFF, 0x00, 0x56, 0x78};
const Bytes kEnd = {0xFF, 0xD9};

// Scales a base table by Q in the usual JPEG way, rounding and clamping to 1..255. Q 50 gives
// factor 100 and leaves the table unchanged. Q 1 gives factor 5000, so 16 becomes 800 and clamps
// to 255. Q 99 gives factor 2, so 16 becomes (32+50)/100 = 0 and clamps to 1.
Bytes ScaledTable(const std::vector<int>& base, int q) {
    const int factor = q < 50 ? 5000 / q : 200 - 2 * q;
    Bytes table;
    for (int entry : base) {
        table.push_back(static_cast<std::uint8_t>(std::clamp((entry * factor + 50) / 100, 1, 255)));
    }
    return table;
}

// The standard JPEG luminance table in zigzag order, the order in which DQT stores it.
const std::vector<int> kLuma = {16, 11, 12,  14,  12,  10, 16, 14,  13,  14,  18,  17,  16, 19,  24,  40,
                                26, 24, 22,  22,  24,  49, 35, 37,  29,  40,  58,  51,  61, 60,  57,  51,
                                56, 55, 64,  72,  92,  78, 64, 68,  87,  69,  55,  56,  80, 109, 81,  87,
                                95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99};

// ---- header rebuild, one picture per row ----------------------------------------------

struct HeaderCase {
    const char* reason;
    Bytes payload;
    // Zero means the client reports no channel size; otherwise the rig's client reports this size
    // to the parser.
    std::uint32_t channelWidth = 0;
    std::uint32_t channelHeight = 0;
    // Expected; width 0 means the picture must be dropped.
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint8_t lumaSampling = 0x21;
    // Only the listed table ids are compared, so an empty list checks no quantization table.
    std::vector<Bytes> tables = {};
    // Selector for the second component: 1 when a separate chroma table exists, and 0 when one
    // in-band table serves every component.
    std::uint8_t chromaTable = 1;
    std::optional<std::uint16_t> restartInterval = std::nullopt;
    // Empty means the scan is not compared, although the end-marker check below still runs.
    Bytes scan = {};
};

TEST(JpegDepacketizer, RebuildsHeadersFromRtpJpegHeaders) {
    const Bytes table64(64, 7);
    const Bytes tableB(64, 9);
    const Bytes tableC(64, 11);
    const Bytes q50Luma = ScaledTable(kLuma, 50);
    // Worked sizes: FF and D9 as size bytes give 255*8 = 2040 and 217*8 = 1736. A 2560 width is
    // 320 units, which wraps to 64 in one byte, so the header claims 512. Restart bytes 00 14 give
    // interval 20.
    std::vector<HeaderCase> rows = {
        {"type 0 is 4:2:2, Q 50 gives the standard tables",
         RtpJpeg(0, 50, 40, 30, kScan),
         0,
         0,
         320,
         240,
         0x21,
         {q50Luma},
         1,
         std::nullopt,
         Concat({kScan, kEnd})},
        {"type 1 is 4:2:0", RtpJpeg(1, 50, 40, 30, kScan), 0, 0, 320, 240, 0x22, {}, 1, std::nullopt, {}},
        {"Q 1 scales every entry to the 255 ceiling",
         RtpJpeg(0, 1, 40, 30, kScan),
         0,
         0,
         320,
         240,
         0x21,
         {Bytes(64, 255), Bytes(64, 255)}},
        {"Q 99 scales every entry down to the floor of 1 or 2",
         RtpJpeg(0, 99, 40, 30, kScan),
         0,
         0,
         320,
         240,
         0x21,
         {ScaledTable(kLuma, 99)}},
        {"Q 0 is reserved and taken as 1", RtpJpeg(0, 0, 40, 30, kScan), 0, 0, 320, 240, 0x21, {Bytes(64, 255)}},
        {"Q 127 is reserved and taken as 99",
         RtpJpeg(0, 127, 40, 30, kScan),
         0,
         0,
         320,
         240,
         0x21,
         {ScaledTable(kLuma, 99)}},
        {"Q 128 with two tables in band",
         RtpJpeg(0, 128, 40, 30, Concat({{0, 0, 0, 128}, table64, tableB, kScan})),
         0,
         0,
         320,
         240,
         0x21,
         {table64, tableB},
         1},
        {"one table in band serves all components",
         RtpJpeg(0, 255, 40, 30, Concat({{0, 0, 0, 64}, table64, kScan})),
         0,
         0,
         320,
         240,
         0x21,
         {table64},
         0},
        {"three tables in band become three DQT tables",
         RtpJpeg(0, 255, 40, 30, Concat({{0, 0, 0, 192}, table64, tableB, tableC, kScan})),
         0,
         0,
         320,
         240,
         0x21,
         {table64, tableB, tableC},
         1},
        {"type 65 carries the restart interval",
         RtpJpeg(65, 50, 40, 30, Concat({{0x00, 0x14, 0xFF, 0xFF}, kScan})),
         0,
         0,
         320,
         240,
         0x22,
         {},
         1,
         std::uint16_t{20}},
        {"width 0 is 2048", RtpJpeg(0, 50, 0, 30, kScan), 0, 0, 2048, 240},
        {"width 0 with a larger channel width takes the channel's", RtpJpeg(0, 50, 0, 30, kScan), 2592, 240, 2592, 240},
        {"width 0 with a smaller channel width stays 2048", RtpJpeg(0, 50, 0, 30, kScan), 1920, 240, 2048, 240},
        {"a wrapped width (2560 sent as 512) takes the channel's", RtpJpeg(0, 50, 64, 30, kScan), 2560, 240, 2560, 240},
        {"a channel size up to twice the header's keeps the header's", RtpJpeg(0, 50, 40, 30, kScan), 640, 480, 320,
         240},
        {"height 0 is 2048", RtpJpeg(0, 50, 40, 0, kScan), 0, 0, 320, 2048},
        {"scan ending in FF D9 is not extended",
         RtpJpeg(0, 50, 40, 30, Concat({kScan, kEnd})),
         0,
         0,
         320,
         240,
         0x21,
         {},
         1,
         std::nullopt,
         Concat({kScan, kEnd})},
        {"bytes after the device's own end marker stay, nothing is appended",
         RtpJpeg(0, 50, 40, 30, Concat({kScan, kEnd, {0x00, 0x00}})),
         0,
         0,
         320,
         240,
         0x21,
         {},
         1,
         std::nullopt,
         Concat({kScan, kEnd, {0x00, 0x00}})},
        {"FF D9 as width and height in the RTP/JPEG header is no end marker",
         RtpJpeg(0, 50, 0xFF, 0xD9, {0x12, 0x34, 0x56}),
         0,
         0,
         2040,
         1736,
         0x21,
         {},
         1,
         std::nullopt,
         {0x12, 0x34, 0x56, 0xFF, 0xD9}},
        {"scan ending in a lone FF gets FF D9 after it",
         RtpJpeg(0, 50, 40, 30, Concat({kScan, {0xFF}})),
         0,
         0,
         320,
         240,
         0x21,
         {},
         1,
         std::nullopt,
         Concat({kScan, {0xFF}, kEnd})},
        // Dropped.
        {"in-band tables of length 0 (none cached)", RtpJpeg(0, 200, 40, 30, Concat({{0, 0, 0, 0}, kScan}))},
        {"in-band length not whole 64-byte tables",
         RtpJpeg(0, 255, 40, 30, Concat({{0, 0, 0, 65}, Bytes(65, 1), kScan}))},
        {"16-bit tables cannot go into an 8-bit picture",
         RtpJpeg(0, 255, 40, 30, Concat({{0, 1, 0, 128}, Bytes(128, 1), kScan}))},
        {"more tables than DQT ids", RtpJpeg(0, 255, 40, 30, Concat({{0, 0, 1, 64}, Bytes(320, 1), kScan}))},
        {"tables longer than the picture", RtpJpeg(0, 255, 40, 30, Concat({{0, 0, 0, 128}, Bytes(100, 1)}))},
        {"table header cut short", RtpJpeg(0, 255, 40, 30, {0, 0})},
        {"restart header cut short", RtpJpeg(64, 50, 40, 30, {0x00})},
        {"restart header cut short: the end marker must not complete it", RtpJpeg(65, 50, 40, 30, {0x7A, 0x00, 0x04})},
        {"no scan data after the tables", RtpJpeg(0, 255, 40, 30, Concat({{0, 0, 0, 64}, table64}))},
    };
    // Tables the rows above leave empty are the Q 50 standard ones.
    for (HeaderCase& row : rows) {
        SCOPED_TRACE(row.reason);
        Rig<CJpegRTPMediaParser> rig;
        rig.client.width = row.channelWidth;
        rig.client.height = row.channelHeight;
        // One payload with the marker bit set and timestamp 1, so every row is a complete
        // single-packet picture.
        rig.Feed({row.payload, true, 1});
        // Every frame buffer the factory created must be released, for dropped pictures as much as
        // for delivered ones.
        EXPECT_EQ(rig.factory.created, rig.factory.released);
        if (row.width == 0) {
            EXPECT_TRUE(rig.client.frames.empty());
            continue;
        }
        ASSERT_EQ(rig.client.frames.size(), 1u);
        const DeliveredFrame& frame = rig.client.frames[0];
        EXPECT_EQ(frame.codec, kCodecJpeg);
        EXPECT_TRUE(frame.key);
        EXPECT_EQ(frame.width, row.width);
        EXPECT_EQ(frame.height, row.height);
        // Searches backwards for the last FF but stops before the 8-byte main header, so FF D9
        // used as width and height is not taken for an end marker.
        const auto lastPayloadFF = std::find(row.payload.rbegin(), row.payload.rend() - 8, 0xFF);
        // With reverse iterators, lastPayloadFF - 1 is the byte after that FF in forward order; a
        // trailing FF D9 00 00 therefore still counts as ending in an end marker.
        const bool endsInEndMarker = lastPayloadFF != row.payload.rend() - 8 && lastPayloadFF != row.payload.rbegin() &&
                                     *(lastPayloadFF - 1) == 0xD9;
        // The request is the payload, plus 2 for an appended end marker, plus 1024 for the rebuilt
        // headers; the first row's 14-byte payload gives 14 + 2 + 1024 = 1040.
        EXPECT_EQ(rig.factory.lastRequestedBytes, row.payload.size() + (endsInEndMarker ? 0 : 2) + 1024);
        const JpegSegments jpeg = ParseJpeg(frame.bytes);
        ASSERT_TRUE(jpeg.valid);
        // The rebuilt picture must open with an APP0 segment right after SOI.
        EXPECT_EQ(jpeg.markers.front(), 0xE0);
        EXPECT_EQ(jpeg.width, row.width);
        EXPECT_EQ(jpeg.height, row.height);
        EXPECT_EQ(jpeg.lumaSampling, row.lumaSampling);
        EXPECT_EQ(jpeg.chromaTable, row.chromaTable);
        EXPECT_EQ(jpeg.restartInterval, row.restartInterval);
        // Every rebuilt picture carries four DHT segments, whatever the RTP/JPEG type.
        EXPECT_EQ(jpeg.huffmanTables.size(), 4u);
        for (std::size_t i = 0; i < row.tables.size(); ++i) {
            ASSERT_LT(i, jpeg.quantizationTables.size());
            EXPECT_EQ(jpeg.quantizationTables[i], row.tables[i]) << "table " << i;
        }
        if (!row.scan.empty()) {
            EXPECT_EQ(jpeg.scan, row.scan);
        }
        // The last FF of every picture is an end marker.
        const auto lastFF = std::find(jpeg.scan.rbegin(), jpeg.scan.rend(), 0xFF);
        ASSERT_TRUE(lastFF != jpeg.scan.rend() && lastFF != jpeg.scan.rbegin());
        EXPECT_EQ(*(lastFF - 1), 0xD9);
    }
}

TEST(JpegDepacketizer, FragmentSequences) {
    const Bytes first = RtpJpeg(0, 50, 40, 30, {0xA1, 0xA2, 0xA3, 0xA4});
    // Builds a non-first fragment: type 0, Q 50, 40x30 units, with the given scan offset and no
    // restart or table header.
    auto later = [](std::uint32_t offset, const Bytes& data) {
        return Concat({{0, static_cast<std::uint8_t>(offset >> 16), static_cast<std::uint8_t>(offset >> 8),
                        static_cast<std::uint8_t>(offset), 0, 50, 40, 30},
                       data});
    };
    // Restart header 00 04 is interval 4 and C0 00 sets both first and last bits with count 0; B1
    // B2 are the scan bytes.
    const Bytes restartFirst = RtpJpeg(65, 50, 40, 30, {0x00, 0x04, 0xC0, 0x00, 0xB1, 0xB2});
    // Offset 2 because the first fragment carried two scan bytes; its 4-byte restart header (00 04
    // 40 01) must be skipped, leaving B3 B4.
    const Bytes restartLater = {0, 0, 0, 2, 65, 50, 40, 30, 0x00, 0x04, 0x40, 0x01, 0xB3, 0xB4};

    struct Row {
        const char* reason;
        // When the flag is set, the rig reports a loss before feeding that packet, which breaks
        // the fragment chain.
        std::vector<std::pair<PacketDescription, bool>> packets;  // packet, lost before it
        std::vector<Bytes> scans;                                 // scan data of the frames delivered
    };
    const std::vector<Row> rows = {
        {"three fragments make one picture",
         {{{first, false, 1}, false}, {{later(4, {0xA5}), false, 1}, false}, {{later(5, {0xA6}), true, 1}, false}},
         {{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xFF, 0xD9}}},
        {"restart marker header skipped in every later fragment",
         {{{restartFirst, false, 1}, false}, {{restartLater, true, 1}, false}},
         {{0xB1, 0xB2, 0xB3, 0xB4, 0xFF, 0xD9}}},
        {"a later fragment without the first is dropped, the next picture is not",
         {{{later(4, {0xA5}), true, 1}, false}, {{first, true, 2}, false}},
         {{0xA1, 0xA2, 0xA3, 0xA4, 0xFF, 0xD9}}},
        {"a lost middle fragment drops the picture",
         {{{first, false, 1}, false}, {{later(5, {0xA6}), true, 1}, true}, {{first, true, 2}, false}},
         {{0xA1, 0xA2, 0xA3, 0xA4, 0xFF, 0xD9}}},
        {"a payload shorter than the main header fields fails",
         {{{first, false, 1}, false}, {{{0, 0, 4}, false, 1}, false}, {{later(4, {0xA5}), true, 1}, false}},
         {}},
        {"a short first fragment after a change of type sets the header length of its fragments",
         {{{restartFirst, true, 1}, false},
          {{RtpJpeg(1, 50, 40, 30, {0xC1, 0xC2}), false, 2}, false},
          {{later(2, {0xC3, 0xC4, 0xC5, 0xC6, 0xC7}), true, 2}, false}},
         {{0xB1, 0xB2, 0xFF, 0xD9}, {0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xFF, 0xD9}}},
        {"a new first fragment drops an unfinished picture instead of joining it",
         {{{first, false, 1}, false}, {{first, true, 2}, false}},
         {{0xA1, 0xA2, 0xA3, 0xA4, 0xFF, 0xD9}}},
    };
    // The short-payload row expects nothing: its 3-byte packet breaks the picture and the
    // following fragment has no first one to join. In the type-change row, the later fragment says
    // type 0 but is read with the header length of its type 1 first fragment.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        Rig<CJpegRTPMediaParser> rig;
        for (const auto& [packet, lostBefore] : row.packets) {
            if (lostBefore) {
                rig.Lose();
            }
            rig.Feed(packet);
        }
        // The scans are compared after parsing, so the end marker the depacketizer appends is part
        // of each expected list.
        ASSERT_EQ(rig.client.frames.size(), row.scans.size());
        for (std::size_t i = 0; i < row.scans.size(); ++i) {
            EXPECT_EQ(ParseJpeg(rig.client.frames[i].bytes).scan, row.scans[i]);
        }
    }
}

TEST(JpegDepacketizer, AllocationFailureIsLoggedAndDropsOnlyThatPicture) {
    Rig<CJpegRTPMediaParser> rig;
    // With creation refused, the first picture is logged and dropped; creation is allowed again
    // before the second picture arrives.
    rig.factory.refuseCreation = true;
    rig.Feed({RtpJpeg(0, 50, 40, 30, kScan), true, 1});
    rig.factory.refuseCreation = false;
    rig.Feed({RtpJpeg(0, 50, 40, 30, kScan), true, 2});
    EXPECT_EQ(rig.driver.Texts(),
              std::vector<std::string>{
                  "norvane::CJpegRTPMediaParser::ProcessFrame: Frame allocation error, device 127.0.0.1:80"});
    ASSERT_EQ(rig.client.frames.size(), 1u);
    // Timestamp 2 shows that the delivered frame is the second picture, not a late copy of the
    // first.
    EXPECT_EQ(rig.client.frames[0].rtpTimeStamp, 2u);
}

// ---- the committed clips, decoded by FFmpeg ------------------------------------

bool HaveFfmpeg() {
    // The shell's command -v exits 0 only when it finds ffmpeg on the PATH.
    return std::system("command -v ffmpeg >/dev/null 2>&1") == 0;
}

// MD5 of the decoded pictures, and whatever FFmpeg complained about (kept
// in the scratch directory).
std::pair<std::string, std::string> DecodeMd5(const std::string& path, const std::filesystem::path& scratch) {
    const std::string errors = (scratch / "ffmpeg.err").string();
    // FFmpeg decodes the whole MJPEG stream and prints one MD5 over all decoded pictures; timeout
    // stops a hung decode after 60 seconds.
    const std::string command =
        "timeout 60 ffmpeg -nostdin -v error -f mjpeg -i '" + path + "' -f md5 - 2>'" + errors + "'";
    std::string output;
    // If popen fails, output stays empty, which the caller's non-empty check on the original MD5
    // catches.
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) {
            output += buffer;
        }
        pclose(pipe);
    }
    // The error file is rewritten on each call, so it holds only this decode's complaints.
    std::ifstream errorFile(errors);
    std::string complaints((std::istreambuf_iterator<char>(errorFile)), std::istreambuf_iterator<char>());
    return {output, complaints};
}

TEST(JpegDepacketizer, ClipsDecodeToTheSamePixels) {
    if (!HaveFfmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    struct Row {
        const char* reason;
        const char* clip;
        JpegPacketizerOptions options;
    };
    // With Q 60 no tables travel, so matching pixels require the depacketizer to derive tables
    // equal to those the clip was encoded with; 600 and 1000 byte payloads split each picture into
    // several fragments.
    const std::vector<Row> rows = {
        {"4:2:2 with FFmpeg's tables in band", "mjpeg_320x240_422.mjpeg", {std::nullopt, 1400, false}},
        {"4:2:0 with restart markers, tables from Q 60", "mjpeg_320x240_420_restart.mjpeg", {60, 1000, false}},
        {"4:2:0 with restart markers, tables in band, end marker kept",
         "mjpeg_320x240_420_restart.mjpeg",
         {std::nullopt, 600, true}},
    };
    // A directory per process keeps parallel test runs from sharing scratch files.
    const std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("fennocap_jpeg_" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        const std::vector<Bytes> pictures = SplitPictures(ReadFileBytes(DataPath(row.clip)));
        ASSERT_GT(pictures.size(), 10u);
        Rig<CJpegRTPMediaParser> rig;
        for (std::size_t n = 0; n < pictures.size(); ++n) {
            // The timestamp is the picture index; every fragment of one picture shares it.
            rig.Feed(PacketizeJpeg(pictures[n], static_cast<std::uint32_t>(n), row.options));
        }
        ASSERT_EQ(rig.client.frames.size(), pictures.size());
        EXPECT_EQ(rig.client.frames[0].width, 320u);
        EXPECT_EQ(rig.client.frames[0].height, 240u);

        // Joining the delivered frames back to back yields an MJPEG stream that FFmpeg can read
        // like the original clip.
        const std::string rebuilt = (directory / "rebuilt.mjpeg").string();
        {
            std::ofstream out(rebuilt, std::ios::binary);
            for (const DeliveredFrame& frame : rig.client.frames) {
                out.write(reinterpret_cast<const char*>(frame.bytes.data()),
                          static_cast<std::streamsize>(frame.bytes.size()));
            }
        }
        const auto [originalMd5, originalErrors] = DecodeMd5(DataPath(row.clip), directory);
        const auto [rebuiltMd5, rebuiltErrors] = DecodeMd5(rebuilt, directory);
        // Only the rebuilt stream must decode without complaints; warnings about the original clip
        // are ignored.
        EXPECT_EQ(rebuiltErrors, "");
        // Prevents a pass when FFmpeg failed on both streams and both MD5 strings are empty.
        ASSERT_NE(originalMd5, "");
        EXPECT_EQ(rebuiltMd5, originalMd5);
    }
    std::filesystem::remove_all(directory);
}

// Every packet of the clip lost, repeated or swapped in turn: the pictures
// that come through are exactly the rebuilt ones of an undisturbed run.
TEST(JpegDepacketizer, FaultsOnlyDropPictures) {
    const std::vector<Bytes> pictures = SplitPictures(ReadFileBytes(DataPath("mjpeg_320x240_420_restart.mjpeg")));
    ASSERT_GT(pictures.size(), 10u);
    std::vector<PacketDescription> packets;
    std::vector<std::size_t> pictureOfPacket;
    // Twelve pictures at a 700-byte payload, so each picture spans several packets and the faults
    // hit first, middle and last fragments.
    for (std::size_t n = 0; n < 12; ++n) {
        for (PacketDescription& packet :
             PacketizeJpeg(pictures[n], static_cast<std::uint32_t>(n), {std::nullopt, 700, false})) {
            packets.push_back(std::move(packet));
            // Maps each packet index to its picture, so the pictures a fault can touch are known.
            pictureOfPacket.push_back(n);
        }
    }
    // The undisturbed run supplies the expected bytes for each picture, indexed by timestamp.
    Rig<CJpegRTPMediaParser> reference;
    reference.Feed(packets);
    ASSERT_EQ(reference.client.frames.size(), 12u);

    for (Fault fault : {Fault::Lose, Fault::Duplicate, Fault::SwapWithNext}) {
        for (std::size_t index = 0; index < packets.size(); ++index) {
            SCOPED_TRACE(std::string(FaultName(fault)) + " packet " + std::to_string(index));
            Rig<CJpegRTPMediaParser> rig;
            // Disturb yields sequence numbers as well, so that losses, repeats and reordering show
            // up as sequence gaps and jumps.
            for (const auto& [sequenceNumber, packet] : Disturb(packets, fault, index)) {
                rig.FeedNumbered(sequenceNumber, *packet);
            }
            std::map<std::uint32_t, int> seen;
            for (const DeliveredFrame& frame : rig.client.frames) {
                ASSERT_LT(frame.rtpTimeStamp, 12u);
                // A disturbed run may lose pictures, but any picture it delivers must match the
                // reference byte for byte.
                ASSERT_EQ(frame.bytes, reference.client.frames[frame.rtpTimeStamp].bytes);
                ++seen[frame.rtpTimeStamp];
            }
            const std::size_t firstHit = pictureOfPacket[index];
            // A fault at a packet can hit that packet's picture and, through a swap, the next
            // packet's picture; the min keeps the last index in range.
            const std::size_t lastHit = pictureOfPacket[std::min(index + 1, packets.size() - 1)];
            for (std::uint32_t n = 0; n < 12; ++n) {
                if (n < firstHit || n > lastHit) {
                    EXPECT_GE(seen[n], 1) << "picture " << n;
                }
            }
            // Stops at the first failing case, so one fault does not flood the output with
            // hundreds of traces.
            if (::testing::Test::HasFailure()) {
                return;
            }
        }
    }
}

}  // namespace
}  // namespace fennocap::test::depack
