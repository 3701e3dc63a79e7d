#pragma once

// One device as the time provider keeps it: its own HTTP sender, when it was
// last synchronised, the zone name last chosen for it, and the log faces of
// the driver objects that registered it (a log line goes to the first one
// still registered).

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "base/device_info.h"
#include "base/idriver.h"
#include "base/spin_lock.h"
#include "control/http_sender.h"
#include "timesync/stopwatch.h"

namespace norvane {

class CToviSynchroItem {
public:
    // `syncInterval` in seconds.
    CToviSynchroItem(const DEVICE_INFO& device, uint32_t syncInterval);
    virtual ~CToviSynchroItem();
    CToviSynchroItem(const CToviSynchroItem&) = delete;
    CToviSynchroItem& operator=(const CToviSynchroItem&) = delete;

    // One visit of a pass: reads the device's date, time and zone when a
    // synchronisation is due or the zone is wrong, corrects the zone, then
    // the clock.
    void Synchronize(const std::vector<std::string>& names, const std::string& offset, bool hostObservesDst);
    // Ends the current request and refuses further ones; any thread.
    void Stop();

    // Each registration names its driver (none in tests); lines go to the
    // first driver still registered. Removal reports whether `target` was
    // registered, so a driver that never registered cannot take another's
    // registration away.
    void AddLogTarget(IDebugMessage* target);
    bool RemoveLogTarget(IDebugMessage* target);

    // For tests and the provider.
    const std::string& DeviceZoneName() const { return deviceZoneName_; }
    CTime& LastSync() { return lastSync_; }
    bool IsActive() const { return active_.load(); }

private:
    bool SetTimeZone(const std::string& reply, const std::vector<std::string>& names, const std::string& offset,
                     bool hostObservesDst);
    bool SetTime(const std::string& reply);
    // GET of `path`; true for a 200 reply (body in `reply`) while active.
    bool Request(const std::string& path, std::string& reply);
    void LogMeasurement(const std::string& reply);
    void Log(uint32_t level, const char* format, ...) FENNOCAP_PRINTF_FORMAT(3, 4);

    Web::CHttpSender sender_;
    const std::string deviceName_;
    std::atomic<bool> active_{true};
    const uint32_t maxDifference_;  // 100-ns units
    const uint32_t interval_;       // ms
    CTime lastSync_;
    std::string deviceZoneName_;  // touched only by the provider's worker

    CSpinLock logLock_;
    std::vector<IDebugMessage*> logTargets_;
};

}  // namespace norvane
