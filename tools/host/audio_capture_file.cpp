/*
 * Writes a received audio stream to WAV files with a CSV index beside each one, while counting
 * frames, bytes and samples. OnAudioFrame updates the counters under the mutex, opens files lazily
 * through OpenFiles, appends the payload and an index line, and calls RewriteHeader so the header
 * matches the data written. A change of codec or sample rate, or a file nearing the RIFF size
 * limit, starts a new numbered pair. With an empty directory, or after any write failure, the sink
 * only counts.
 */
#include "host/audio_capture_file.h"

#include <ctime>

#include "fennocap/codec_tags.h"

#include "host/os_services.h"

namespace fennocap::host {
namespace {

constexpr uint16_t kWavALaw = 6;
constexpr uint16_t kWavMuLaw = 7;
constexpr uint16_t kWavG726 = 0x45;
// A RIFF file cannot describe more than this.
constexpr uint64_t kMaxWavData = 0xFFFFFFFFull - 64;

void Put16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

void PutTag(std::vector<uint8_t>& out, const char* tag) {
    out.insert(out.end(), tag, tag + 4);
}

// G.726 bits per sample are the bit rate over the sample rate, so 32000 / 8000 gives 4. A result
// outside 2..5, or a zero sample rate, falls back to 4, and every other coding uses 8 bits.
uint32_t BitsPerSample(uint32_t codecTag, uint32_t sampleRate, uint32_t bitRate) {
    if (codecTag == norvane::ipcapture::kCodecG726) {
        const uint32_t bits = sampleRate != 0 ? bitRate / sampleRate : 0;
        return bits >= 2 && bits <= 5 ? bits : 4;
    }
    return 8;
}

// Arrival time as "YYYY-MM-DDThh:mm:ss.mmmZ", with the milliseconds taken from the epoch count
// modulo 1000.
std::string UtcNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    UtcParts(seconds, utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(milliseconds));
    return text;
}

// Renders the codec tag's four bytes as text, lowest byte first, showing non-printable bytes as
// '?'.
std::string TagText(uint32_t tag) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
        text += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return text;
}

}  // namespace

// Returns an empty vector for any coding other than the two G.711 laws and G.726, which OpenFiles
// treats as a failure. Otherwise the header is 58 bytes: RIFF, an 18-byte fmt chunk, a fact chunk
// and the data chunk header.
std::vector<uint8_t> WavHeader(uint32_t codecTag, uint32_t sampleRate, uint32_t bitRate, uint32_t dataBytes) {
    using namespace norvane::ipcapture;
    uint16_t format = 0;
    if (codecTag == kCodecG711ALaw) {
        format = kWavALaw;
    } else if (codecTag == kCodecG711MuLaw) {
        format = kWavMuLaw;
    } else if (codecTag == kCodecG726) {
        format = kWavG726;
    } else {
        return {};
    }
    const uint32_t bits = BitsPerSample(codecTag, sampleRate, bitRate);
    // G.711 carries one byte per sample. For G.726 at 8000 Hz and 4 bits, 1000 data bytes give a
    // byte rate of 4000 and 2000 samples.
    const uint32_t byteRate = format == kWavG726 ? sampleRate * bits / 8 : sampleRate;
    const uint32_t samples = format == kWavG726 ? (bits != 0 ? dataBytes * 8 / bits : 0) : dataBytes;
    std::vector<uint8_t> out;
    PutTag(out, "RIFF");
    // The RIFF size counts everything after its own 8 bytes: the WAVE tag, the fmt and fact chunks
    // with their bodies, and the data chunk header and data.
    Put32(out, 4 + (8 + 18) + (8 + 4) + 8 + dataBytes);
    PutTag(out, "WAVE");
    PutTag(out, "fmt ");
    Put32(out, 18);
    Put16(out, format);
    Put16(out, 1);  // mono
    Put32(out, sampleRate);
    Put32(out, byteRate);
    Put16(out, 1);  // block align: one byte holds whole samples
    Put16(out, bits);
    Put16(out, 0);  // no extra format bytes
    // Compressed codings carry their length in samples.
    PutTag(out, "fact");
    Put32(out, 4);
    Put32(out, samples);
    PutTag(out, "data");
    Put32(out, dataBytes);
    return out;
}

AudioCaptureFileSink::AudioCaptureFileSink(std::string directory, std::string baseName)
    : directory_(std::move(directory)), baseName_(std::move(baseName)) {}

AudioCaptureFileSink::~AudioCaptureFileSink() {
    Close();
}

void AudioCaptureFileSink::Close() {
    std::lock_guard<std::mutex> guard(mutex_);
    CloseFiles();
}

// The caller holds mutex_. The header is rewritten with the final data length before closing, and
// any failure marks the sink as failed.
void AudioCaptureFileSink::CloseFiles() {
    if (media_ != nullptr) {
        if (!RewriteHeader()) {
            counters_.writeFailed = true;
        }
        if (std::fclose(media_) != 0) {
            counters_.writeFailed = true;
        }
        media_ = nullptr;
    }
    if (index_ != nullptr) {
        std::fclose(index_);
        index_ = nullptr;
    }
}

// Seeks back to the end afterwards so the next fwrite appends rather than overwrites. The header
// length is fixed, so rewriting it never touches the data.
bool AudioCaptureFileSink::RewriteHeader() {
    const std::vector<uint8_t> header = WavHeader(counters_.codecTag, counters_.sampleRate, bitRate_, dataBytes_);
    return std::fseek(media_, 0, SEEK_SET) == 0 &&
           std::fwrite(header.data(), 1, header.size(), media_) == header.size() &&
           std::fseek(media_, 0, SEEK_END) == 0 && std::fflush(media_) == 0;
}

// Files are named <base>.wav, then <base>-2.wav, <base>-3.wav and so on; the count rises even when
// opening fails.
bool AudioCaptureFileSink::OpenFiles(uint32_t codecTag, uint32_t sampleRate, uint32_t bitRate) {
    ++counters_.files;
    // A stream that changes its coding continues in a new file.
    const std::string base =
        directory_ + "/" + baseName_ + (counters_.files > 1 ? "-" + std::to_string(counters_.files) : "");
    mediaPath_ = base + ".wav";
    indexPath_ = base + ".audio-index.csv";
    bitRate_ = bitRate;
    dataBytes_ = 0;
    fileSamples_ = 0;
    const std::vector<uint8_t> header = WavHeader(codecTag, sampleRate, bitRate, 0);
    if (header.empty()) {
        return false;
    }
    headerBytes_ = static_cast<uint32_t>(header.size());
    media_ = std::fopen(mediaPath_.c_str(), "wb");
    index_ = std::fopen(indexPath_.c_str(), "w");
    if (media_ == nullptr || index_ == nullptr ||
        std::fwrite(header.data(), 1, header.size(), media_) != header.size()) {
        return false;
    }
    std::fprintf(index_, "arrival,first_sample,samples,bytes,codec,sample_rate\n");
    return true;
}

// Returns false only for a missing or unfinished frame. Every other frame is counted and returns
// true, even when nothing is written.
bool AudioCaptureFileSink::OnAudioFrame(norvane::ipcapture::IHostFrame* frame) {
    if (frame == nullptr || !frame->IsFinished()) {
        return false;
    }
    const std::string arrival = UtcNow();
    const uint32_t bytes = frame->GetDataSize();
    const uint32_t tag = frame->GetCodec();
    const uint32_t rate = frame->GetSampleRate();
    const uint32_t bits = BitsPerSample(tag, rate, frame->GetBitRate());
    const uint64_t samples = static_cast<uint64_t>(bytes) * 8 / bits;
    std::lock_guard<std::mutex> guard(mutex_);
    // The first frame never counts as a change, since there is no earlier format to compare it
    // with.
    const bool formatChanged = counters_.frames != 0 && (tag != counters_.codecTag || rate != counters_.sampleRate);
    ++counters_.frames;
    counters_.bytes += bytes;
    counters_.samples += samples;
    counters_.codecTag = tag;
    counters_.sampleRate = rate;
    if (directory_.empty() || counters_.writeFailed) {
        return true;
    }
    // Rolls over before a write would push the data past kMaxWavData.
    if (formatChanged || (media_ != nullptr && dataBytes_ + uint64_t{bytes} > kMaxWavData)) {
        CloseFiles();
    }
    if (media_ == nullptr && !OpenFiles(tag, rate, frame->GetBitRate())) {
        counters_.writeFailed = true;
        return true;
    }
    if (std::fwrite(frame->GetData(), 1, bytes, media_) != bytes) {
        counters_.writeFailed = true;
        return true;
    }
    // first_sample is the sample offset within the current file, so it restarts at 0 in each new
    // file.
    std::fprintf(index_, "%s,%llu,%llu,%u,%s,%u\n", arrival.c_str(), static_cast<unsigned long long>(fileSamples_),
                 static_cast<unsigned long long>(samples), bytes, TagText(tag).c_str(), rate);
    std::fflush(index_);
    dataBytes_ += bytes;
    fileSamples_ += samples;
    // Kept valid after every frame, so a capture that is killed still plays.
    if (!RewriteHeader()) {
        counters_.writeFailed = true;
    }
    return true;
}

void AudioCaptureFileSink::OnStatusChanged(uint32_t /*channelId*/, uint32_t status) {
    std::lock_guard<std::mutex> guard(mutex_);
    counters_.status = status;
}

AudioCounters AudioCaptureFileSink::Counters() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return counters_;
}

std::string AudioCaptureFileSink::MediaPath() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return mediaPath_;
}

std::string AudioCaptureFileSink::IndexPath() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return indexPath_;
}

}  // namespace fennocap::host
