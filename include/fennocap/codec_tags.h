#pragma once
// Four-character codec tags, stored as the little-endian 32-bit value of their
// ASCII text ("H264" reads 'H' in the lowest byte).

#include <cstdint>

namespace norvane::ipcapture {

constexpr uint32_t MakeCodecTag(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

inline constexpr uint32_t kCodecH264Key = MakeCodecTag('H', '2', '6', '4');  // carries an SPS
inline constexpr uint32_t kCodecH264 = MakeCodecTag('I', '2', '6', '4');
inline constexpr uint32_t kCodecJpeg = MakeCodecTag('J', 'P', 'E', 'G');
inline constexpr uint32_t kCodecMpeg4Key = MakeCodecTag('D', 'I', 'V', 'X');  // carries a VOL
inline constexpr uint32_t kCodecMpeg4 = MakeCodecTag('D', 'I', 'V', 'I');
inline constexpr uint32_t kCodecG711ALaw = MakeCodecTag('7', '1', '1', 'A');
inline constexpr uint32_t kCodecG711MuLaw = MakeCodecTag('7', '1', '1', 'M');
inline constexpr uint32_t kCodecG726 = MakeCodecTag('7', '2', '6', '1');

}  // namespace norvane::ipcapture
