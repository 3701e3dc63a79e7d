/*
 * Reads the headers of a baseline JPEG and packs its entropy-coded scan into RTP/JPEG payloads.
 * ParseJpegPicture walks the marker segments, keeping the quantisation tables, frame size,
 * sampling and restart interval, and returns where the scan lies. PacketizeJpeg then puts the main
 * header before each chunk of that scan. On the first chunk it also adds the tables themselves,
 * unless MatchingJpegQ finds a Q from which the receiver can rebuild them. ScaledJpegTables and
 * MatchingJpegQ both scale the two base tables below.
 */
#include "camsim/media/jpeg_packetizer.h"

#include <algorithm>

namespace camsim {
namespace {

// RFC 2435 appendix A, zig-zag order.
constexpr uint8_t kLumaQuantizer[64] = {16, 11, 12,  14,  12,  10, 16, 14,  13,  14,  18,  17,  16, 19,  24,  40,
                                        26, 24, 22,  22,  24,  49, 35, 37,  29,  40,  58,  51,  61, 60,  57,  51,
                                        56, 55, 64,  72,  92,  78, 64, 68,  87,  69,  55,  56,  80, 109, 81,  87,
                                        95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99};
constexpr uint8_t kChromaQuantizer[64] = {17, 18, 18, 24, 21, 24, 47, 26, 26, 47, 99, 66, 56, 66, 99, 99,
                                          99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                          99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                          99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Big-endian 16-bit read. The caller must keep at + 1 inside bytes.
uint16_t ReadU16(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

// Stores the reason only when the caller passed a place for it, then yields an empty result, so
// each check in the parser is a single return.
std::optional<JpegPicture> Fail(std::string* error, const char* why) {
    if (error)
        *error = why;
    return std::nullopt;
}

}  // namespace

std::optional<JpegPicture> ParseJpegPicture(const std::vector<uint8_t>& bytes, std::string* error) {
    if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8)
        return Fail(error, "no SOI");
    // Indexed by table id 0..3. A later DQT may redefine an id, and the last definition before the
    // scan is the one used.
    std::array<std::optional<std::array<uint8_t, 64>>, 4> tables;
    uint8_t componentTable[3] = {};
    bool haveFrame = false;
    JpegPicture picture;
    size_t at = 2;
    // Requires room for a marker and a length before either is read.
    while (at + 4 <= bytes.size()) {
        if (bytes[at] != 0xFF)
            return Fail(error, "marker expected");
        const uint8_t marker = bytes[at + 1];
        // A 0xFF after 0xFF is fill: step one byte and read the marker again.
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        const size_t length = ReadU16(bytes, at + 2);
        const size_t body = at + 4;
        // A segment length counts its own two bytes but not the marker, so the segment ends at at
        // + 2 + length.
        if (length < 2 || at + 2 + length > bytes.size())
            return Fail(error, "segment runs past the end");
        const size_t bodyEnd = at + 2 + length;
        switch (marker) {
            case 0xDB:  // DQT: one or more tables
                // Each table is one precision/id byte followed by 64 entries. A nonzero high
                // nibble means 16-bit entries, which are rejected.
                for (size_t t = body; t < bodyEnd;) {
                    if ((bytes[t] >> 4) != 0)
                        return Fail(error, "16-bit quantisation table");
                    const uint8_t id = bytes[t] & 0x0F;
                    if (id > 3 || t + 65 > bodyEnd)
                        return Fail(error, "bad quantisation table");
                    std::array<uint8_t, 64> table;
                    std::copy(bytes.begin() + t + 1, bytes.begin() + t + 65, table.begin());
                    tables[id] = table;
                    t += 65;
                }
                break;
            case 0xC0: {  // SOF0
                // Length 17 is 2 + 6 + 3 components × 3 bytes. The check also demands 8-bit
                // precision and exactly three components.
                if (length != 17 || bytes[body] != 8 || bytes[body + 5] != 3)
                    return Fail(error, "not 8-bit three-component baseline");
                picture.height = ReadU16(bytes, body + 1);
                picture.width = ReadU16(bytes, body + 3);
                for (int c = 0; c < 3; ++c) {
                    const uint8_t sampling = bytes[body + 7 + 3 * c];
                    componentTable[c] = bytes[body + 8 + 3 * c];
                    // Only the first component's sampling picks the type: 0x21 (2x1) gives type 0
                    // and 0x22 (2x2) gives type 1. Both chroma components must be 1x1.
                    if (c == 0 && sampling == 0x21)
                        picture.type = 0;
                    else if (c == 0 && sampling == 0x22)
                        picture.type = 1;
                    else if (c > 0 && sampling == 0x11)
                        continue;
                    else
                        return Fail(error, "sampling other than 4:2:2 or 4:2:0");
                }
                haveFrame = true;
                break;
            }
            // Every other start-of-frame marker is rejected. Markers not listed anywhere fall to
            // default and are skipped.
            case 0xC1:
            case 0xC2:
            case 0xC3:
            case 0xC5:
            case 0xC6:
            case 0xC7:
            case 0xC9:
            case 0xCA:
            case 0xCB:
            case 0xCD:
            case 0xCE:
            case 0xCF:
                return Fail(error, "not a baseline picture");
            case 0xDD:  // DRI
                if (length != 4)
                    return Fail(error, "bad DRI");
                picture.restartInterval = ReadU16(bytes, body);
                break;
            case 0xDA: {  // SOS: the rest up to EOI is the scan
                if (!haveFrame)
                    return Fail(error, "scan before frame header");
                // The scan is taken to run from the end of the SOS header to the end of the
                // buffer, less a trailing EOI if there is one. Nothing after the SOS is parsed as
                // segments.
                picture.scanBegin = bodyEnd;
                picture.scanEnd = bytes.size();
                if (picture.scanEnd >= picture.scanBegin + 2 && bytes[picture.scanEnd - 2] == 0xFF &&
                    bytes[picture.scanEnd - 1] == 0xD9) {
                    picture.scanEnd -= 2;
                }
                if (picture.scanEnd <= picture.scanBegin)
                    return Fail(error, "empty scan");
                // At most one luma and one chroma table are sent, so both chroma components must
                // share a table.
                if (componentTable[1] != componentTable[2])
                    return Fail(error, "chroma components with different tables");
                for (int c = 0; c < 2; ++c) {
                    if (componentTable[c] > 3 || !tables[componentTable[c]])
                        return Fail(error, "missing quantisation table");
                }
                // When luma and chroma share one table only that table is kept. The picture then
                // has one table, and MatchingJpegQ returns 0 for it.
                picture.tables.push_back(*tables[componentTable[0]]);
                if (componentTable[1] != componentTable[0])
                    picture.tables.push_back(*tables[componentTable[1]]);
                // Width and height travel as one byte each in 8-pixel units, so 2040 = 255 × 8 is
                // the largest size allowed.
                if (picture.width == 0 || picture.height == 0 || picture.width > 2040 || picture.height > 2040) {
                    return Fail(error, "size RTP/JPEG cannot describe");
                }
                return picture;
            }
            default:
                break;
        }
        at = bodyEnd;
    }
    return Fail(error, "no scan");
}

std::array<std::array<uint8_t, 64>, 2> ScaledJpegTables(int q) {
    // A q below 50 gives a factor of 5000 / q, and any other q gives 200 - 2q. The factor is a
    // percentage of the base tables, rounded and kept in 1..255. q 50 gives factor 100 and the
    // base tables unchanged. q 75 gives factor 50, so a base 16 becomes (16×50+50)/100 = 8. q 25
    // gives factor 200, so 16 becomes 32.
    q = std::clamp(q, 1, 99);
    const int factor = q < 50 ? 5000 / q : 200 - 2 * q;
    std::array<std::array<uint8_t, 64>, 2> out{};
    for (int i = 0; i < 64; ++i) {
        out[0][i] = static_cast<uint8_t>(std::clamp((kLumaQuantizer[i] * factor + 50) / 100, 1, 255));
        out[1][i] = static_cast<uint8_t>(std::clamp((kChromaQuantizer[i] * factor + 50) / 100, 1, 255));
    }
    return out;
}

// Tries each Q from 1 to 99 and returns the first whose two scaled tables equal the picture's. A
// picture with one shared table always gets 0.
int MatchingJpegQ(const JpegPicture& picture) {
    if (picture.tables.size() != 2)
        return 0;
    for (int q = 1; q <= 99; ++q) {
        const auto scaled = ScaledJpegTables(q);
        if (scaled[0] == picture.tables[0] && scaled[1] == picture.tables[1])
            return q;
    }
    return 0;
}

std::vector<RtpPayload> PacketizeJpeg(const std::vector<uint8_t>& bytes, const PacketizerOptions& options) {
    const auto picture = ParseJpegPicture(bytes);
    if (!picture)
        return {};
    // Q 255 means the tables travel in-band. A matched Q lets the packets leave them out.
    const int matchedQ = options.jpegTables == JpegTables::Automatic ? MatchingJpegQ(*picture) : 0;
    const uint8_t q = matchedQ > 0 ? static_cast<uint8_t>(matchedQ) : 255;
    const bool restart = picture->restartInterval != 0;
    // Adding 64 to the type announces that a restart marker header follows the main header.
    const uint8_t type = static_cast<uint8_t>(picture->type + (restart ? 64 : 0));

    std::vector<RtpPayload> out;
    const size_t scanSize = picture->scanEnd - picture->scanBegin;
    for (size_t offset = 0; offset < scanSize;) {
        RtpPayload payload;
        auto& p = payload.bytes;
        // The eight-byte main header: type-specific byte 0, a 24-bit fragment offset into the
        // scan, type, Q, then width and height in 8-pixel units. A 640x480 picture sends 80 and
        // 60.
        p = {0,
             static_cast<uint8_t>(offset >> 16),
             static_cast<uint8_t>(offset >> 8),
             static_cast<uint8_t>(offset),
             type,
             q,
             static_cast<uint8_t>(picture->width / 8),
             static_cast<uint8_t>(picture->height / 8)};
        if (restart) {
            // Restart interval, then F=1 L=1 and count 0x3FFF: fragments are not cut at restart boundaries.
            p.insert(p.end(), {static_cast<uint8_t>(picture->restartInterval >> 8),
                               static_cast<uint8_t>(picture->restartInterval), 0xFF, 0xFF});
        }
        // The table header (a zero byte, precision 0 for 8-bit tables, a 16-bit length) and the
        // tables go only in the first fragment.
        if (q >= 128 && offset == 0) {
            const size_t tableBytes = 64 * picture->tables.size();
            p.insert(p.end(), {0, 0, static_cast<uint8_t>(tableBytes >> 8), static_cast<uint8_t>(tableBytes)});
            for (const auto& table : picture->tables)
                p.insert(p.end(), table.begin(), table.end());
        }
        // If the headers alone fill maxPayload, no scan byte could be sent and offset would never
        // advance, so the picture yields no payloads.
        if (p.size() >= options.maxPayload)
            return {};
        // Fills the rest of the payload with scan bytes. Offset advances by exactly what was sent,
        // so the next fragment's offset names the first unsent byte.
        const size_t take = std::min(options.maxPayload - p.size(), scanSize - offset);
        const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(picture->scanBegin + offset);
        p.insert(p.end(), from, from + static_cast<std::ptrdiff_t>(take));
        offset += take;
        out.push_back(std::move(payload));
    }
    if (!out.empty())
        out.back().marker = true;
    return out;
}

}  // namespace camsim
