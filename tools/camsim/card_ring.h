#pragma once
// The memory card as a camera fills it: every unit a live stream produces is
// recorded as it is sent (also while the live RTP is cut), in recordings of
// at most `segmentSeconds` that each start with a key frame, kept for the
// last `ringSeconds`. Search and replay of the card read from here.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "camsim/media/clip.h"
#include "camsim/media/rtp_stream.h"

namespace camsim {

struct CardRingOptions {
    double ringSeconds = 600;
    double segmentSeconds = 60;
    std::size_t maxRecordings = 1000;
};

// One recording as search and replay see it; times in microseconds since
// 1970-01-01 UTC (the time of its first and its last unit).
struct CardEntry {
    std::string token;
    std::int64_t fromMicros = 0;
    std::int64_t toMicros = 0;
    unsigned channel = 0;
};

class CardRing {
public:
    explicit CardRing(CardRingOptions options = {});
    ~CardRing();

    // A recorder for one live stream of `channel`; recording ends with it.
    std::shared_ptr<UnitRecorder> Open(const std::string& path, unsigned channel, std::shared_ptr<const Clip> clip);

    std::vector<CardEntry> Entries() const;
    // The recording as a clip of exactly its units (played once, at its rate),
    // with its unit count; nullptr for an unknown token.
    std::shared_ptr<const Clip> ReplayClip(const std::string& token, std::size_t* units = nullptr) const;
    // Writes every recorded unit to `path` as it is recorded, for checking a
    // capture against what the device produced: per unit a text line
    // "unit <path> <microseconds> <key> <size>\n" followed by the unit's bytes.
    bool DumpTo(const std::string& path);
    void Clear();
    // A removed card records nothing, holds nothing and makes the device
    // answer "There is no SD"; put back, it is empty.
    void SetRemoved(bool removed);
    bool Removed() const;
    // Microseconds the card's clock is ahead of the host's.
    void SetClockOffset(std::function<std::int64_t()> offset);

private:
    struct Recording {
        std::string token;
        std::string path;
        unsigned channel = 0;
        std::shared_ptr<const Clip> clip;
        std::vector<std::size_t> units;  // clip indexes, in order
        std::int64_t fromMicros = 0;
        std::int64_t toMicros = 0;
        bool open = true;
    };
    class StreamRecorder;
    friend class StreamRecorder;

    void Add(StreamRecorder& stream, std::size_t clipIndex, std::int64_t wallMicros);
    void Close(StreamRecorder& stream);
    void Trim(std::int64_t nowMicros);

    CardRingOptions options_;
    mutable std::mutex mutex_;
    std::deque<std::shared_ptr<Recording>> recordings_;
    std::uint64_t nextToken_ = 1;
    std::FILE* dump_ = nullptr;
    std::function<std::int64_t()> clockOffset_;
    bool removed_ = false;
};

}  // namespace camsim
