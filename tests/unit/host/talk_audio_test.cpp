// What fennocap-host talk does to a WAV file before the driver sees it:
// reading RIFF/WAVE, band-limited resampling and G.711 A-law.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "host/talk_audio.h"
#include "host/wav_file.h"

namespace fennocap::host {
namespace {

// Builds WAV byte images in memory with little-endian helpers and MakeWav. It then checks
// ParseWav's decoding, mono mixing and error messages, LinearToALaw and ALawToLinear against
// reference codes and round trips, and Resample's gain on pure tones. MakeWav writes the 44-byte
// header: format tag at offset 20, channels at 22, rate at 24, block alignment at 32, bit depth at
// 34 and the data chunk id at 36. The error table patches these offsets directly. Tone makes the
// test signals and Amplitude measures how much of one frequency survives.
void PutLe16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void PutLe32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The defaults describe 8 kHz mono 16-bit PCM (tag 1); each test changes single fields.
struct WavLayout {
    uint16_t tag = 1;
    uint16_t channels = 1;
    uint32_t rate = 8000;
    uint16_t bits = 16;
    std::vector<uint8_t> data;
};

std::vector<uint8_t> MakeWav(const WavLayout& layout) {
    std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
    // The RIFF size counts what follows this field: 4 for WAVE, 24 for the fmt chunk and 8 for the
    // data chunk header, so 36 plus the data size.
    PutLe32(out, static_cast<uint32_t>(36 + layout.data.size()));
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    PutLe32(out, 16);
    PutLe16(out, layout.tag);
    PutLe16(out, layout.channels);
    PutLe32(out, layout.rate);
    // Byte rate; for the stereo test, 44100 * 2 * 16 / 8 = 176400.
    PutLe32(out, layout.rate * layout.channels * layout.bits / 8);
    // Block alignment is the bytes per frame across all channels, 2 for mono 16-bit.
    PutLe16(out, static_cast<uint16_t>(layout.channels * layout.bits / 8));
    PutLe16(out, layout.bits);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    PutLe32(out, static_cast<uint32_t>(layout.data.size()));
    out.insert(out.end(), layout.data.begin(), layout.data.end());
    return out;
}

TEST(WavFile, ReadsPcmAndMixesToMono) {
    WavLayout stereo;
    stereo.channels = 2;
    stereo.rate = 44100;
    // Left 1000, right 3000; then left -2, right -4.
    stereo.data = {0xE8, 0x03, 0xB8, 0x0B, 0xFE, 0xFF, 0xFC, 0xFF};
    WavSound sound;
    std::string error;
    ASSERT_TRUE(ParseWav(MakeWav(stereo), sound, error)) << error;
    EXPECT_EQ(sound.sampleRate, 44100u);
    EXPECT_EQ(sound.channels, 2);
    // Stereo frames are averaged: (1000 + 3000) / 2 = 2000 and (-2 + -4) / 2 = -3. channels still
    // reports the file's 2.
    EXPECT_EQ(sound.samples, (std::vector<int16_t>{2000, -3}));

    WavLayout eightBit;
    eightBit.bits = 8;
    eightBit.data = {128, 255, 0};  // unsigned, centred on 128
    ASSERT_TRUE(ParseWav(MakeWav(eightBit), sound, error)) << error;
    // 8-bit samples become (value - 128) * 256, so 128 gives 0, 255 gives 32512 and 0 gives
    // -32768.
    EXPECT_EQ(sound.samples, (std::vector<int16_t>{0, 127 * 256, -128 * 256}));

    // Chunks before the format and between format and data are skipped,
    // with their padding byte.
    std::vector<uint8_t> withList = MakeWav(eightBit);
    const std::vector<uint8_t> list = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
    // Offset 36 is where the data chunk id starts, so the 12-byte LIST chunk (8 header bytes, 3 of
    // content, 1 pad to even length) lands between fmt and data.
    withList.insert(withList.begin() + 36, list.begin(), list.end());
    ASSERT_TRUE(ParseWav(withList, sound, error)) << error;
    EXPECT_EQ(sound.samples.size(), 3u);
}

TEST(WavFile, ClearErrors) {
    // good is 44 header bytes plus 100 zero data bytes, 144 in all.
    const std::vector<uint8_t> good = MakeWav(WavLayout{1, 1, 8000, 16, std::vector<uint8_t>(100, 0)});
    struct Row {
        std::vector<uint8_t> bytes;
        const char* error;
        const char* reason;
    };
    // Overwrites bytes of good at a header offset without changing its length.
    auto with = [&](size_t at, std::vector<uint8_t> value) {
        std::vector<uint8_t> bytes = good;
        std::copy(value.begin(), value.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
        return bytes;
    };
    // Cuts at 94 bytes stop inside the 100 declared data bytes, at 30 inside the fmt chunk, and at
    // 36 just before the data chunk id. Patches write the tag at 20, 6 channels at 22, rate bytes
    // 40 1F 10 00 at 24 (1056576 Hz), block alignment 4 at 32 where mono 16-bit needs 2, and 24
    // bits at 34.
    const std::vector<Row> rows = {
        {{}, "not a RIFF/WAVE file", "empty"},
        {{'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0, 0, 0}, "not a RIFF/WAVE file", "another kind of file"},
        {with(8, {'A', 'V', 'I', ' '}), "not a RIFF/WAVE file", "RIFF but not WAVE"},
        {std::vector<uint8_t>(good.begin(), good.end() - 50), "truncated: the data chunk declares 100 bytes",
         "cut inside the sound"},
        {std::vector<uint8_t>(good.begin(), good.begin() + 30), "truncated", "cut inside the format"},
        {std::vector<uint8_t>(good.begin(), good.begin() + 36), "truncated: no data chunk", "no data chunk"},
        {with(20, {3, 0}), "unsupported encoding IEEE float", "float samples"},
        {with(20, {6, 0}), "unsupported encoding G.711 A-law", "already A-law"},
        {with(20, {0x55, 0}), "unsupported encoding MPEG layer 3", "compressed"},
        {with(34, {24, 0}), "unsupported encoding: 24-bit PCM", "24-bit"},
        {with(22, {6, 0}), "unsupported encoding: 6 channels", "surround"},
        {with(24, {0x40, 0x1F, 0x10, 0}), "unsupported sample rate", "above 192 kHz"},
        {with(32, {4, 0}), "damaged: block alignment", "alignment that does not fit"},
    };
    for (const Row& row : rows) {
        WavSound sound;
        std::string error;
        EXPECT_FALSE(ParseWav(row.bytes, sound, error)) << row.reason;
        // rfind with position 0 only matches at the start, so each expected text is a prefix of
        // the actual message.
        EXPECT_EQ(error.rfind(row.error, 0), 0u) << row.reason << ": " << error;
    }
}

TEST(TalkAudio, ALawCodes) {
    struct Row {
        int16_t sample;
        uint8_t code;
    };
    // Reference points of G.711 A-law (even bits inverted): the first step
    // of the first segment is 16, negative values are offset by one step of
    // the 13-bit scale, 4096 opens segment 5.
    for (const Row& row : {Row{0, 0xD5}, Row{-1, 0x55}, Row{15, 0xD5}, Row{16, 0xD4}, Row{-24, 0x54}, Row{32767, 0xAA},
                           Row{-32768, 0x2A}, Row{4096, 0x85}, Row{-4096, 0x1A}}) {
        EXPECT_EQ(LinearToALaw(row.sample), row.code) << row.sample;
    }
    // Every code decodes to a value that encodes back to it, and the
    // quantisation error stays within half a step of its segment.
    for (int code = 0; code < 256; ++code) {
        // Decoding then encoding gives back all 256 codes, so no two codes decode to the same
        // value.
        EXPECT_EQ(LinearToALaw(ALawToLinear(static_cast<uint8_t>(code))), code) << code;
    }
    for (int sample = -32768; sample <= 32767; sample += 7) {
        const int decoded = ALawToLinear(LinearToALaw(static_cast<int16_t>(sample)));
        const int magnitude = std::abs(sample);
        // The allowed error is 16 below 512 and otherwise 2^(floor(log2 m) - 4), for example 256
        // for m = 4096 and 1024 for m = 32767.
        const int step = magnitude < 512 ? 16 : 1 << (std::max(4, static_cast<int>(std::log2(magnitude)) - 4));
        EXPECT_LE(std::abs(decoded - sample), step) << sample;
    }
}

// For a sine of amplitude A, each correlation sum over N samples is about A * N / 2 at most, so 2
// * hypot / N returns A whatever the phase.
double Amplitude(const std::vector<int16_t>& samples, double frequency, uint32_t rate) {
    // Correlation with the tone over the middle, away from the edges.
    double sine = 0;
    double cosine = 0;
    const size_t from = samples.size() / 4;
    const size_t to = samples.size() * 3 / 4;
    for (size_t i = from; i < to; ++i) {
        const double phase = 2 * M_PI * frequency * static_cast<double>(i) / rate;
        sine += samples[i] * std::sin(phase);
        cosine += samples[i] * std::cos(phase);
    }
    return 2 * std::hypot(sine, cosine) / static_cast<double>(to - from);
}

// Produces rate * seconds samples of a sine starting at phase 0, each truncated toward zero into
// int16_t.
std::vector<int16_t> Tone(double frequency, uint32_t rate, double seconds, double amplitude) {
    std::vector<int16_t> samples(static_cast<size_t>(rate * seconds));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * frequency * static_cast<double>(i) / rate));
    return samples;
}

TEST(TalkAudio, ResamplingKeepsSpeechAndRemovesWhatWouldFoldBack) {
    struct Row {
        uint32_t from;
        double frequency;
        double minGain;
        double maxGain;
        const char* reason;
    };
    // Tones below 4 kHz must pass at close to unit gain. 6000 Hz from 48 kHz would fold to 8000 -
    // 6000 = 2000 Hz, so what reaches 2000 Hz must stay under 1 percent; at the same rate, the
    // 1000 Hz tone must pass almost unchanged.
    for (const Row& row :
         {Row{44100, 1000, 0.97, 1.03, "speech band kept from 44.1 kHz"}, Row{16000, 440, 0.97, 1.03, "from 16 kHz"},
          Row{11025, 3000, 0.9, 1.03, "near the edge"}, Row{48000, 6000, 0, 0.01, "above 4 kHz would alias to 2 kHz"},
          Row{8000, 1000, 0.999, 1.001, "same rate: untouched"}, Row{4000, 1000, 0.95, 1.03, "upsampling"}}) {
        const auto input = Tone(row.frequency, row.from, 1.0, 10000);
        const auto output = Resample(input, row.from, 8000);
        // One second of input gives about 8000 output samples at any source rate, give or take
        // one.
        EXPECT_NEAR(static_cast<double>(output.size()), 8000, 1) << row.reason;
        // What is left at the frequency itself, or where it would fold to.
        const double frequency = row.frequency < 4000 ? row.frequency : 8000 - row.frequency;
        const double gain = Amplitude(output, frequency, 8000) / 10000;
        EXPECT_GE(gain, row.minGain) << row.reason;
        EXPECT_LE(gain, row.maxGain) << row.reason;
    }
    EXPECT_TRUE(Resample({}, 44100, 8000).empty());
    // 4410 samples at 44.1 kHz is 0.1 s, or about 800 outputs. Index 400 is far from both edges,
    // so a constant full-scale input must read exactly 32767 there.
    const auto loud = Resample(std::vector<int16_t>(4410, 32767), 44100, 8000);
    EXPECT_EQ(loud[400], 32767) << "full scale stays within 16 bits";
}

}  // namespace
}  // namespace fennocap::host
