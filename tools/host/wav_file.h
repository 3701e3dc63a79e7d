#pragma once
// Reading the sound a host talks with: RIFF/WAVE files of linear PCM (8-bit
// unsigned or 16-bit signed, mono or stereo, common rates), mixed down to
// mono 16-bit samples.

#include <cstdint>
#include <string>
#include <vector>

namespace fennocap::host {

struct WavSound {
    uint32_t sampleRate = 0;
    uint16_t channels = 0;       // of the file; `samples` is always mono
    uint16_t bitsPerSample = 0;  // of the file
    std::vector<int16_t> samples;
};

// Lowest and highest sample rates accepted.
inline constexpr uint32_t kMinWavRate = 4000;
inline constexpr uint32_t kMaxWavRate = 192000;
// Files larger than this are refused rather than read whole.
inline constexpr uint64_t kMaxWavBytes = 256ull * 1024 * 1024;

// Parses a whole file held in memory. False with a reason in `error`
// ("not a RIFF/WAVE file", "truncated: ...", "unsupported encoding ...").
bool ParseWav(const std::vector<uint8_t>& bytes, WavSound& sound, std::string& error);
bool ReadWavFile(const std::string& path, WavSound& sound, std::string& error);

}  // namespace fennocap::host
