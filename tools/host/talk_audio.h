#pragma once
// Turning a host's sound into what a talk-back channel plays: resampling to
// the channel's rate and G.711 A-law encoding.

#include <cstdint>
#include <vector>

namespace fennocap::host {

// Band-limited resampling (windowed sinc): content above the lower of the
// two Nyquist frequencies is removed rather than folded back.
std::vector<int16_t> Resample(const std::vector<int16_t>& input, uint32_t fromRate, uint32_t toRate);

// G.711 A-law, with the even bits inverted as on the wire.
uint8_t LinearToALaw(int16_t sample);
int16_t ALawToLinear(uint8_t code);
std::vector<uint8_t> EncodeALaw(const std::vector<int16_t>& samples);

}  // namespace fennocap::host
