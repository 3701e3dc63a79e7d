/*
 * Records what live streams send into an in-memory ring of recordings. Open gives each stream a
 * StreamRecorder, and every Add it forwards reaches CardRing::Add. That method appends the unit's
 * clip index to the stream's current recording, starts a new recording at a key frame once the
 * current one spans segmentSeconds, and then trims the ring by age and count. Entries and
 * ReplayClip read the ring, and destroying a recorder closes its recording. All ring state is
 * guarded by mutex_.
 */
#include "camsim/card_ring.h"

#include <algorithm>

namespace camsim {

// Holds a reference to its CardRing, which must outlive it. current is the recording being filled
// and is only touched under the ring's mutex.
class CardRing::StreamRecorder : public UnitRecorder {
public:
    StreamRecorder(CardRing& ring, std::string path, unsigned channel, std::shared_ptr<const Clip> clip)
        : ring(ring), path(std::move(path)), channel(channel), clip(std::move(clip)) {}
    ~StreamRecorder() override { ring.Close(*this); }
    void Add(std::size_t clipIndex, std::int64_t wallMicros) override { ring.Add(*this, clipIndex, wallMicros); }

    CardRing& ring;
    std::string path;
    unsigned channel;
    std::shared_ptr<const Clip> clip;
    std::shared_ptr<Recording> current;
};

CardRing::CardRing(CardRingOptions options) : options_(options) {}

CardRing::~CardRing() {
    if (dump_ != nullptr)
        std::fclose(dump_);
}

std::shared_ptr<UnitRecorder> CardRing::Open(const std::string& path, unsigned channel,
                                             std::shared_ptr<const Clip> clip) {
    // Empty clips and PCMA/PCMU audio clips get no recorder.
    if (!clip || clip->units.empty() || clip->codec == MediaCodec::Pcma || clip->codec == MediaCodec::Pcmu)
        return nullptr;
    return std::make_shared<StreamRecorder>(*this, path, channel, std::move(clip));
}

void CardRing::SetClockOffset(std::function<std::int64_t()> offset) {
    std::lock_guard lock(mutex_);
    clockOffset_ = std::move(offset);
}

void CardRing::Add(StreamRecorder& stream, std::size_t clipIndex, std::int64_t wallMicros) {
    const Clip& clip = *stream.clip;
    // Indexes wrap modulo the unit count, so a looping stream may pass ever-growing indexes.
    const bool key = clip.units[clipIndex % clip.units.size()].key;
    std::lock_guard lock(mutex_);
    auto& current = stream.current;
    // While the card is removed, each stream drops its recording and nothing is recorded.
    if (removed_) {
        current.reset();
        return;
    }
    if (clockOffset_)
        wallMicros += clockOffset_();
    // Example: with segmentSeconds 60, a recording started at 1,000,000,000 µs is full at
    // 1,060,000,000 µs. Non-key units still extend it until the next key frame starts a new one.
    const bool full = current && static_cast<double>(wallMicros - current->fromMicros) / 1e6 >= options_.segmentSeconds;
    if (!current || (full && key)) {
        if (current)
            current->open = false;
        // A recording starts where a decoder can: at a key frame.
        if (!key) {
            current.reset();
            return;
        }
        current = std::make_shared<Recording>();
        // Tokens are "ring-<channel>-<n>", where n counts across all streams, so a token never
        // repeats within this ring.
        current->token = "ring-" + std::to_string(stream.channel) + "-" + std::to_string(nextToken_++);
        current->path = stream.path;
        current->channel = stream.channel;
        current->clip = stream.clip;
        current->fromMicros = wallMicros;
        recordings_.push_back(current);
    }
    current->units.push_back(clipIndex % clip.units.size());
    current->toMicros = wallMicros;
    if (dump_ != nullptr) {
        const AccessUnit& unit = clip.units[clipIndex % clip.units.size()];
        const std::vector<uint8_t> bytes = AccessUnitBytes(unit);
        std::fprintf(dump_, "unit %s %lld %d %zu\n", stream.path.c_str(), static_cast<long long>(wallMicros),
                     unit.key ? 1 : 0, bytes.size());
        std::fwrite(bytes.data(), 1, bytes.size(), dump_);
        std::fflush(dump_);
    }
    // The ring ages by the latest unit's time, with the clock offset included.
    Trim(wallMicros);
}

void CardRing::Close(StreamRecorder& stream) {
    std::lock_guard lock(mutex_);
    if (stream.current)
        stream.current->open = false;
    stream.current.reset();
}

// Recordings are appended in start order, so dropping from the front removes the oldest first.
// With ringSeconds 600 at time T, recordings whose last unit is before T−600 s go. A recording
// still being filled can also be dropped; it then keeps growing but no longer appears in Entries.
void CardRing::Trim(std::int64_t nowMicros) {
    const auto horizon = nowMicros - static_cast<std::int64_t>(options_.ringSeconds * 1e6);
    while (!recordings_.empty() &&
           (recordings_.size() > options_.maxRecordings || recordings_.front()->toMicros < horizon)) {
        recordings_.pop_front();
    }
}

void CardRing::SetRemoved(bool removed) {
    std::lock_guard lock(mutex_);
    removed_ = removed;
    recordings_.clear();
}

bool CardRing::Removed() const {
    std::lock_guard lock(mutex_);
    return removed_;
}

std::vector<CardEntry> CardRing::Entries() const {
    std::lock_guard lock(mutex_);
    std::vector<CardEntry> entries;
    for (const auto& recording : recordings_) {
        entries.push_back({recording->token, recording->fromMicros, recording->toMicros, recording->channel});
    }
    return entries;
}

// Copies the index list under the lock and builds the clip outside it; found's shared pointer
// keeps the source clip alive. Codec and parameter sets are copied so the result can play on its
// own.
std::shared_ptr<const Clip> CardRing::ReplayClip(const std::string& token, std::size_t* units) const {
    std::shared_ptr<Recording> found;
    std::vector<std::size_t> indexes;
    {
        std::lock_guard lock(mutex_);
        for (const auto& recording : recordings_) {
            if (recording->token == token) {
                found = recording;
                indexes = recording->units;
                break;
            }
        }
    }
    if (!found || indexes.empty())
        return nullptr;
    auto clip = std::make_shared<Clip>();
    clip->codec = found->clip->codec;
    clip->ticksPerUnit = found->clip->ticksPerUnit;
    clip->sps = found->clip->sps;
    clip->pps = found->clip->pps;
    clip->config = found->clip->config;
    clip->units.reserve(indexes.size());
    for (std::size_t index : indexes)
        clip->units.push_back(found->clip->units[index]);
    if (units != nullptr)
        *units = indexes.size();
    return clip;
}

// Any earlier dump file is closed first, and the new file is truncated.
bool CardRing::DumpTo(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (dump_ != nullptr)
        std::fclose(dump_);
    dump_ = std::fopen(path.c_str(), "wb");
    return dump_ != nullptr;
}

void CardRing::Clear() {
    std::lock_guard lock(mutex_);
    recordings_.clear();
}

}  // namespace camsim
