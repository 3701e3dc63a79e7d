/*
 * For each packet, Judge decides whether its SSRC is the channel's chosen source. After a Restart
 * it takes the first source it hears, and it switches only after that source has been silent for
 * kSwitchAfterMs. Packets from any other source only raise the dropped count.
 */
#include "media/stream_source_filter.h"

namespace norvane {

CStreamSourceFilter::Verdict CStreamSourceFilter::Judge(std::uint32_t ssrc, std::uint32_t nowMs) {
    // The relaxed load avoids the exchange on the usual path; the exchange clears the flag, so one
    // restart acts once.
    if (restart_.load(std::memory_order_relaxed) && restart_.exchange(false, std::memory_order_acquire)) {
        haveSource_ = false;
    }
    if (!haveSource_) {
        haveSource_ = true;
        source_ = ssrc;
        lastHeardMs_ = nowMs;
        return Verdict::kTaken;
    }
    if (ssrc == source_) {
        lastHeardMs_ = nowMs;
        return Verdict::kSameSource;
    }
    // Unsigned difference: right across the counter's wrap.
    if (nowMs - lastHeardMs_ >= kSwitchAfterMs) {
        source_ = ssrc;
        lastHeardMs_ = nowMs;
        return Verdict::kSwitched;
    }
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return Verdict::kOtherSource;
}

}  // namespace norvane
