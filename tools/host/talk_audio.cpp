#include "host/talk_audio.h"

#include <algorithm>
#include <cmath>

namespace fennocap::host {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Zero crossings of the sinc on each side, at the narrower bandwidth.
constexpr int kHalfTaps = 16;

int16_t Clamp16(double value) {
    return static_cast<int16_t>(std::clamp(std::lround(value), -32768L, 32767L));
}

}  // namespace

std::vector<int16_t> Resample(const std::vector<int16_t>& input, uint32_t fromRate, uint32_t toRate) {
    if (fromRate == toRate || fromRate == 0 || toRate == 0 || input.empty()) {
        return input;
    }
    const double step = static_cast<double>(fromRate) / toRate;
    // Cut-off as a fraction of the input rate, a little below Nyquist so the
    // window's transition band stays clear of it.
    const double cutoff = 0.5 * std::min(1.0, 1.0 / step) * 0.94;
    const double reach = kHalfTaps / (2.0 * cutoff);
    const size_t outputCount = static_cast<size_t>(std::llround(static_cast<double>(input.size()) / step));
    std::vector<int16_t> output(outputCount);
    const long last = static_cast<long>(input.size()) - 1;
    for (size_t n = 0; n < outputCount; ++n) {
        const double center = static_cast<double>(n) * step;
        const long first = std::max(0L, static_cast<long>(std::ceil(center - reach)));
        const long end = std::min(last, static_cast<long>(std::floor(center + reach)));
        double sum = 0;
        double weight = 0;
        for (long k = first; k <= end; ++k) {
            const double x = static_cast<double>(k) - center;
            const double arg = 2.0 * cutoff * x;
            const double sinc = std::abs(arg) < 1e-9 ? 1.0 : std::sin(kPi * arg) / (kPi * arg);
            // Blackman window over [-reach, reach].
            const double w = 0.42 + 0.5 * std::cos(kPi * x / reach) + 0.08 * std::cos(2 * kPi * x / reach);
            const double h = sinc * w;
            sum += h * input[static_cast<size_t>(k)];
            weight += h;
        }
        // Normalising by the taps' sum keeps unity gain at the edges too.
        output[n] = Clamp16(weight != 0 ? sum / weight : 0);
    }
    return output;
}

uint8_t LinearToALaw(int16_t sample) {
    // Segment end points of the 13-bit magnitude.
    static const int kSegmentEnd[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
    int value = sample >> 3;
    int mask;
    if (value >= 0) {
        mask = 0xD5;
    } else {
        mask = 0x55;
        value = -value - 1;
    }
    int segment = 0;
    while (segment < 8 && value > kSegmentEnd[segment]) {
        ++segment;
    }
    if (segment >= 8) {
        return static_cast<uint8_t>(0x7F ^ mask);
    }
    int code = segment << 4;
    code |= segment < 2 ? (value >> 1) & 0x0F : (value >> segment) & 0x0F;
    return static_cast<uint8_t>(code ^ mask);
}

int16_t ALawToLinear(uint8_t code) {
    code ^= 0x55;
    int value = (code & 0x0F) << 4;
    const int segment = (code & 0x70) >> 4;
    if (segment == 0) {
        value += 8;
    } else {
        value += 0x108;
        value <<= segment - 1;
    }
    return static_cast<int16_t>((code & 0x80) != 0 ? value : -value);
}

std::vector<uint8_t> EncodeALaw(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> codes(samples.size());
    std::transform(samples.begin(), samples.end(), codes.begin(), LinearToALaw);
    return codes;
}

}  // namespace fennocap::host
