#pragma once
// Parameter sets from a session description, handed from the RTSP client's
// thread to the thread that feeds the parser: the parser is only ever touched
// by the thread that feeds it packets, which picks up what was offered
// before its next packet.

#include <atomic>
#include <cstdint>
#include <vector>

#include "base/spin_lock.h"
#include "media/media_parser.h"

namespace norvane {

class CParameterSetHandoff {
public:
    void Offer(const std::vector<std::uint8_t>& sps, const std::vector<std::uint8_t>& pps,
               const std::vector<std::uint8_t>& config) {
        CSpinLockGuard guard(lock_);
        sps_ = sps;
        pps_ = pps;
        config_ = config;
        pending_.store(true, std::memory_order_release);
    }

    // On the parser's own thread; costs one atomic load when nothing waits.
    void ApplyTo(CRTPMediaParser& parser) {
        if (!pending_.load(std::memory_order_acquire)) {
            return;
        }
        std::vector<std::uint8_t> sps, pps, config;
        {
            CSpinLockGuard guard(lock_);
            sps.swap(sps_);
            pps.swap(pps_);
            config.swap(config_);
            pending_.store(false, std::memory_order_relaxed);
        }
        parser.SetParameterSets(sps, pps, config);
    }

private:
    CSpinLock lock_;
    std::atomic<bool> pending_{false};
    std::vector<std::uint8_t> sps_;  // guarded by lock_
    std::vector<std::uint8_t> pps_;
    std::vector<std::uint8_t> config_;
};

}  // namespace norvane
