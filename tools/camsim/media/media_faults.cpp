/*
 * Keeps the media faults that tests switch on, behind one mutex taken by every method. The server
 * consumes per-method failures and closes through TakeFailure and TakeClose as requests arrive.
 * The live cut is a time window that is checked against the steady clock on each query.
 */
#include "camsim/media/media_faults.h"

namespace camsim {

RtpFaults MediaFaults::Rtp() const {
    std::lock_guard lock(mutex_);
    return rtp_;
}

void MediaFaults::SetRtp(const RtpFaults& faults) {
    std::lock_guard lock(mutex_);
    rtp_ = faults;
}

void MediaFaults::FailMethod(const std::string& method, int status, int count) {
    std::lock_guard lock(mutex_);
    failures_[method] = {status, count};
}

void MediaFaults::CloseOn(const std::string& method, int count) {
    std::lock_guard lock(mutex_);
    closes_[method] = count;
}

void MediaFaults::SetMalformedSdp(bool malformed) {
    std::lock_guard lock(mutex_);
    malformedSdp_ = malformed;
}

bool MediaFaults::MalformedSdp() const {
    std::lock_guard lock(mutex_);
    return malformedSdp_;
}

void MediaFaults::Clear() {
    std::lock_guard lock(mutex_);
    rtp_ = {};
    failures_.clear();
    closes_.clear();
    malformedSdp_ = false;
    cutFrom_ = cutUntil_ = {};
}

// A count of 0 is spent. A negative count never decreases, so that failure repeats until Clear or
// a new FailMethod. For example, FailMethod("PLAY", 503, 2) answers the next two PLAYs with 503
// and then stops.
std::optional<int> MediaFaults::TakeFailure(const std::string& method) {
    std::lock_guard lock(mutex_);
    auto it = failures_.find(method);
    if (it == failures_.end() || it->second.second == 0)
        return std::nullopt;
    if (it->second.second > 0)
        --it->second.second;
    return it->second.first;
}

// Counts like TakeFailure: positive counts run down to 0, and negative ones close every time.
bool MediaFaults::TakeClose(const std::string& method) {
    std::lock_guard lock(mutex_);
    auto it = closes_.find(method);
    if (it == closes_.end() || it->second == 0)
        return false;
    if (it->second > 0)
        --it->second;
    return true;
}

// Sets an absolute window: with after 500 ms and duration 2 s, LiveCut is true from 0.5 s to 2.5 s
// after this call.
void MediaFaults::CutLive(std::chrono::milliseconds after, std::chrono::milliseconds duration) {
    std::lock_guard lock(mutex_);
    cutFrom_ = std::chrono::steady_clock::now() + after;
    cutUntil_ = cutFrom_ + duration;
}

void MediaFaults::SetLiveCut(bool cut) {
    std::lock_guard lock(mutex_);
    // Switching on spans from the earliest to the latest time point, so every now falls inside.
    // Switching off makes both ends equal, so no now satisfies from ≤ now < until.
    cutFrom_ = cut ? std::chrono::steady_clock::time_point::min() : std::chrono::steady_clock::time_point{};
    cutUntil_ = cut ? std::chrono::steady_clock::time_point::max() : std::chrono::steady_clock::time_point{};
}

bool MediaFaults::LiveCut() const {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    return now >= cutFrom_ && now < cutUntil_;
}

}  // namespace camsim
