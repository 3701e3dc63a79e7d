/*
 * Reads a RIFF/WAVE file of linear PCM and mixes it down to mono 16-bit samples. ReadWavFile caps
 * the file size, loads the whole file and hands the bytes to ParseWav. ParseWav walks the chunk
 * list to find the format and data chunks, checks the format fields, then averages each sample
 * frame's channels into one sample. `sound` is reset first, so after a failure it holds no
 * samples.
 */
#include "host/wav_file.h"

#include <cstdio>
#include <cstring>
#include <fstream>

namespace fennocap::host {
namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;

// Little-endian: bytes 0x44 0xAC give 0xAC44, which is 44100.
uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Used only to name a refused encoding. Tags without a name print as hex, so tag 2 gives "0x0002".
std::string FormatName(uint16_t tag) {
    switch (tag) {
        case 3:
            return "IEEE float";
        case 6:
            return "G.711 A-law";
        case 7:
            return "G.711 mu-law";
        case 0x11:
            return "IMA ADPCM";
        case 0x55:
            return "MPEG layer 3";
        default: {
            char text[16];
            std::snprintf(text, sizeof text, "0x%04X", tag);
            return text;
        }
    }
}

}  // namespace

bool ParseWav(const std::vector<uint8_t>& bytes, WavSound& sound, std::string& error) {
    sound = WavSound{};
    // The RIFF size field at offset 4 is not checked; only the chunks actually present are walked.
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        error = "not a RIFF/WAVE file";
        return false;
    }
    const uint8_t* format = nullptr;
    uint32_t formatSize = 0;
    const uint8_t* data = nullptr;
    uint64_t dataSize = 0;
    size_t at = 12;
    // Each chunk has an 8-byte header: a four-character id, then a 32-bit size.
    while (at + 8 <= bytes.size()) {
        const uint8_t* chunk = bytes.data() + at;
        const uint64_t size = Le32(chunk + 4);
        const uint64_t available = bytes.size() - at - 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // A format chunk longer than the bytes left is refused instead of read past the end.
            if (size > available) {
                error = "truncated: the format chunk is cut short";
                return false;
            }
            format = chunk + 8;
            formatSize = static_cast<uint32_t>(size);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (size > available) {
                error = "truncated: the data chunk declares " + std::to_string(size) + " bytes, the file holds " +
                        std::to_string(available);
                return false;
            }
            data = chunk + 8;
            dataSize = size;
            // Stops at the first data chunk, so a format chunk placed after the data is never
            // found and is reported as missing.
            break;
        }
        // Chunks are padded to an even size.
        const uint64_t next = at + 8 + size + (size & 1);
        // A chunk whose padded end passes the file end stops the walk instead of failing it.
        if (next > bytes.size()) {
            break;
        }
        at = static_cast<size_t>(next);
    }
    if (format == nullptr) {
        error = "truncated or damaged: no format chunk";
        return false;
    }
    // The plain PCM fields need 16 bytes. The byte rate at offset 8 is not read.
    if (formatSize < 16) {
        error = "damaged: a format chunk of " + std::to_string(formatSize) + " bytes";
        return false;
    }
    uint16_t tag = Le16(format);
    const uint16_t channels = Le16(format + 2);
    const uint32_t rate = Le32(format + 4);
    const uint16_t blockAlign = Le16(format + 12);
    const uint16_t bits = Le16(format + 14);
    // An extensible chunk shorter than 40 bytes keeps the tag 0xFFFE and is refused as
    // unsupported.
    if (tag == kFormatExtensible && formatSize >= 40) {
        // The sub-format GUID starts with the plain format tag.
        tag = Le16(format + 24);
    }
    if (tag != kFormatPcm) {
        error = "unsupported encoding " + FormatName(tag) + " (only linear PCM is read)";
        return false;
    }
    if (bits != 8 && bits != 16) {
        error = "unsupported encoding: " + std::to_string(bits) + "-bit PCM (8 or 16 bits are read)";
        return false;
    }
    if (channels != 1 && channels != 2) {
        error = "unsupported encoding: " + std::to_string(channels) + " channels (mono or stereo are read)";
        return false;
    }
    if (rate < kMinWavRate || rate > kMaxWavRate) {
        error = "unsupported sample rate " + std::to_string(rate) + " Hz";
        return false;
    }
    // For example, 16-bit stereo must give 4. The check also keeps blockAlign nonzero for the
    // division below.
    if (blockAlign != channels * (bits / 8)) {
        error = "damaged: block alignment " + std::to_string(blockAlign) + " does not fit the format";
        return false;
    }
    // Checked after the format, so a bad format is reported first.
    if (data == nullptr) {
        error = "truncated: no data chunk";
        return false;
    }
    // A trailing partial frame is dropped: 10 data bytes at a block of 4 give 2 frames.
    const uint64_t frames = dataSize / blockAlign;
    sound.sampleRate = rate;
    sound.channels = channels;
    sound.bitsPerSample = bits;
    sound.samples.resize(frames);
    for (uint64_t i = 0; i < frames; ++i) {
        const uint8_t* frame = data + i * blockAlign;
        int32_t sum = 0;
        for (uint16_t c = 0; c < channels; ++c) {
            // 8-bit samples are unsigned around 128, so 0 becomes -32768 and 255 becomes 32512.
            sum += bits == 8 ? (static_cast<int32_t>(frame[c]) - 128) * 256 : static_cast<int16_t>(Le16(frame + 2 * c));
        }
        // The sum is kept in 32 bits so stereo does not overflow. Left 30000 and right -10000 give
        // 10000.
        sound.samples[i] = static_cast<int16_t>(sum / channels);
    }
    return true;
}

bool ReadWavFile(const std::string& path, WavSound& sound, std::string& error) {
    // Opening at the end lets tellg give the file size.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        error = "cannot open the file";
        return false;
    }
    const std::streamoff size = in.tellg();
    // The size is checked before allocating; a failed tellg gives -1 and is refused too.
    if (size < 0 || static_cast<uint64_t>(size) > kMaxWavBytes) {
        error = "the file is larger than " + std::to_string(kMaxWavBytes / (1024 * 1024)) + " MiB";
        return false;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) {
        error = "cannot read the file";
        return false;
    }
    return ParseWav(bytes, sound, error);
}

}  // namespace fennocap::host
