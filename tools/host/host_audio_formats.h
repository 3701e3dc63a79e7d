/*
 * Implements the driver's audio format interfaces with plain stored values. HostAudioFormatEntry
 * and HostAudioFormatList let the host offer a list of formats that the driver reads by index.
 * HostAudioFormatDescription receives what the driver writes back through its setters and exposes
 * the results as public fields.
 */
#pragma once
// The host's side of talk-back formats: the list of formats it can send, and
// the object the driver describes a channel's format into.

#include <cstdint>
#include <vector>

#include "fennocap/audio.h"

namespace fennocap::host {

class HostAudioFormatEntry : public norvane::ipcapture::IAudioFormatEntry {
public:
    // Entries are usable by default; passing false lists a format whose IsUsable reports false.
    HostAudioFormatEntry(uint32_t codec, uint32_t sampleRate, uint32_t bitRate, uint8_t stereo, bool usable = true)
        : codec_(codec), sampleRate_(sampleRate), bitRate_(bitRate), stereo_(stereo), usable_(usable) {}

    bool IsUsable() const override { return usable_; }
    uint32_t GetCodec() const override { return codec_; }
    uint32_t GetSampleRate() const override { return sampleRate_; }
    uint32_t GetBitRate() const override { return bitRate_; }
    uint8_t GetStereo() const override { return stereo_; }

private:
    uint32_t codec_;
    uint32_t sampleRate_;
    uint32_t bitRate_;
    uint8_t stereo_;
    bool usable_;
};

class HostAudioFormatList : public norvane::ipcapture::IAudioFormatList {
public:
    HostAudioFormatList() = default;
    explicit HostAudioFormatList(std::vector<HostAudioFormatEntry> entries) : entries_(std::move(entries)) {}

    uint32_t GetCount() const override { return static_cast<uint32_t>(entries_.size()); }
    // An index at or past the count gives null instead of failing; the returned pointer is
    // invalidated by a later Add.
    norvane::ipcapture::IAudioFormatEntry* GetEntry(uint32_t index) override {
        return index < entries_.size() ? &entries_[index] : nullptr;
    }
    void Add(const HostAudioFormatEntry& entry) { entries_.push_back(entry); }

private:
    std::vector<HostAudioFormatEntry> entries_;
};

// What GetChannelFormat wrote.
class HostAudioFormatDescription : public norvane::ipcapture::IAudioFormatDescription {
public:
    void SetCodec(uint32_t tag) override { codec = tag; }
    void SetSampleRate(uint32_t rate) override { sampleRate = rate; }
    void SetBitRate(uint32_t rate) override { bitRate = rate; }
    void SetStereo(uint8_t value) override { stereo = value; }

    uint32_t codec = 0;
    uint32_t sampleRate = 0;
    uint32_t bitRate = 0;
    // Unlike the other fields, stereo starts at 0xFF, so a 0 read afterwards was written through
    // SetStereo.
    uint8_t stereo = 0xFF;
};

}  // namespace fennocap::host
