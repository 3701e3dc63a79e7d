#pragma once
// Which RTP source (SSRC) a video channel assembles its frames from.
//
// One port, or one group, can carry more than one stream of the device: a
// session it did not end (its TEARDOWN refused or lost while the network was
// down) streams on beside the new session into the same port once the
// network is back, since the port passed its quiet test while the old stream
// was silent. Frames put together from two streams are two moments of video
// cut into each other, so only one source counts: the first heard after the
// session started, until it has been silent for `kSwitchAfterMs`; then the
// source heard next is taken (a device that restarted its stream).

#include <atomic>
#include <cstdint>

namespace norvane {

class CStreamSourceFilter {
public:
    static constexpr std::uint32_t kSwitchAfterMs = 500;

    // Any thread, while no packet is being judged or before one is: the next
    // packet's source is taken.
    void Restart() { restart_.store(true, std::memory_order_release); }

    enum class Verdict { kTaken, kSameSource, kSwitched, kOtherSource };
    // The receiving thread only. `nowMs` is a monotonic millisecond count.
    Verdict Judge(std::uint32_t ssrc, std::uint32_t nowMs);

    std::uint32_t Source() const { return source_; }  // the receiving thread only
    std::uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> restart_{true};
    bool haveSource_ = false;
    std::uint32_t source_ = 0;
    std::uint32_t lastHeardMs_ = 0;
    std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace norvane
