#pragma once
// What RTP/JPEG (RFC 2435) needs to know of a baseline JPEG picture.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "camsim/media/packetizer.h"

namespace camsim {

struct JpegPicture {
    uint8_t type = 0;  // 0: 4:2:2 (luma 2x1), 1: 4:2:0 (luma 2x2)
    uint16_t width = 0, height = 0;
    uint16_t restartInterval = 0;
    std::vector<std::array<uint8_t, 64>> tables;  // luma table, then chroma table when it differs (zig-zag order)
    size_t scanBegin = 0, scanEnd = 0;            // entropy-coded data, EOI excluded
};

// Reads the headers of a baseline, 8-bit, three-component picture. On failure
// returns nothing and says why in error.
std::optional<JpegPicture> ParseJpegPicture(const std::vector<uint8_t>& bytes, std::string* error = nullptr);

// The RFC 2435 tables for Q 1..99 (the standard tables scaled like the IJG
// quality setting), luma then chroma, zig-zag order.
std::array<std::array<uint8_t, 64>, 2> ScaledJpegTables(int q);

// The Q whose scaled tables are exactly the picture's, or 0.
int MatchingJpegQ(const JpegPicture& picture);

std::vector<RtpPayload> PacketizeJpeg(const std::vector<uint8_t>& bytes, const PacketizerOptions& options);

}  // namespace camsim
