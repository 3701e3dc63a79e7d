/*
 * Keeps one device's clock and time zone in step with the host over HTTP. Synchronize runs a pass
 * only when interval_ has elapsed since the last successful clock set or the device zone differs
 * from the wanted names. A pass fetches the date-time list once, logs the measured offset, updates
 * the zone if needed, and then sets the clock. Every GET goes through Request, which honours Stop
 * through active_. Log lines go to registered targets under logLock_.
 */
#include "timeprovider/synchro_item.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "base/logging.h"
#include "base/param_value.h"
#include "timesync/clock_sync_rules.h"

namespace norvane {

namespace {

constexpr const char kSynchronize[] = "norvane::CToviSynchroItem::Synchronize";

// Longer replies are not a date-and-zone group.
constexpr uint32_t kMaxReplyBytes = 1024 * 1024;

}  // namespace

// maxDifference_ is compared with file-time differences in 100 ns units, so a timeout of 500 ms
// becomes 5,000,000. interval_ scales syncInterval by 1000 for comparison with
// lastSync_.Elapsed().
CToviSynchroItem::CToviSynchroItem(const DEVICE_INFO& device, uint32_t syncInterval)
    : sender_(device),
      deviceName_(device.address + ":" + std::to_string(device.port)),
      maxDifference_(device.timeout * 10000u),
      interval_(syncInterval * 1000u) {
    // A new item is due at once.
    lastSync_.Reset();
}

CToviSynchroItem::~CToviSynchroItem() = default;

void CToviSynchroItem::AddLogTarget(IDebugMessage* target) {
    CSpinLockGuard guard(logLock_);
    logTargets_.push_back(target);
}

bool CToviSynchroItem::RemoveLogTarget(IDebugMessage* target) {
    // Waits for a line being written through `target` to finish, so the
    // driver object may go once this returns.
    CSpinLockGuard guard(logLock_);
    for (auto it = logTargets_.begin(); it != logTargets_.end(); ++it) {
        if (*it == target) {
            logTargets_.erase(it);
            return true;
        }
    }
    return false;
}

// The text is formatted before the lock is taken and an empty result is dropped. Only the first
// non-null target receives the line.
void CToviSynchroItem::Log(uint32_t level, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const std::string text = FormatLogText(format, arguments);
    va_end(arguments);
    if (text.empty()) {
        return;
    }
    CSpinLockGuard guard(logLock_);
    for (IDebugMessage* target : logTargets_) {
        if (target != nullptr) {
            target->Log(level, "%s", text.c_str());
            return;
        }
    }
}

// active_ is cleared before the request is closed, so a Request in progress sees it and returns
// false, and later calls refuse at once.
void CToviSynchroItem::Stop() {
    active_.store(false);
    sender_.CloseRequest();
}

// Returns false on an empty path, a failed send, a non-200 status, or a Stop. The request is
// closed on every path after sending.
bool CToviSynchroItem::Request(const std::string& path, std::string& reply) {
    reply.clear();
    if (!active_.load() || path.empty()) {
        return false;
    }
    const bool sent = Web::HttpGet(sender_, path);
    const uint32_t status = sender_.StatusCode();
    if (!sent || status != 200 || !active_.load()) {
        sender_.CloseRequest();
        return false;
    }
    std::vector<uint8_t> body;
    // Reads what is available in chunks, capped at kMaxReplyBytes. A 1.5 MiB reply is cut at 1 MiB
    // and still returned as success. Reading stops when nothing is available or a chunk reads 0
    // bytes.
    while (active_.load() && body.size() < kMaxReplyBytes) {
        const uint32_t available = sender_.GetAvailableSize();
        if (available == 0) {
            break;
        }
        const uint32_t room = kMaxReplyBytes - static_cast<uint32_t>(body.size());
        if (sender_.ReadChunk(body, available < room ? available : room, false) == 0) {
            break;
        }
    }
    sender_.CloseRequest();
    // Checked again because Stop may arrive while the body is being read.
    if (!active_.load()) {
        return false;
    }
    reply.assign(body.begin(), body.end());
    return true;
}

void CToviSynchroItem::Synchronize(const std::vector<std::string>& names, const std::string& offset,
                                   bool hostObservesDst) {
    const bool due = lastSync_.Elapsed() > interval_;
    const bool zoneWrong = NeedsZoneUpdate(deviceZoneName_, names);
    if (!due && !zoneWrong) {
        return;
    }
    std::string reply;
    // lastSync_ is not started on failure, so the next call is due again.
    if (!Request(kDateTimeListPath, reply)) {
        Log(kLogSuppressed, "%s: Device %s did not answer \"%s\"", kSynchronize, deviceName_.c_str(),
            kDateTimeListPath);
        return;
    }
    LogMeasurement(reply);
    // When a zone update fails or needs an apply step, the clock is not set in this pass.
    if (zoneWrong && !SetTimeZone(reply, names, offset, hostObservesDst)) {
        return;
    }
    if (SetTime(reply)) {
        lastSync_.Start();
    }
}

void CToviSynchroItem::LogMeasurement(const std::string& reply) {
    SystemTime clock;
    const std::string zone = GetParamValue(reply, "System.DateTime.TZ.name");
    const uint64_t device = DeviceClockUtc(reply);
    if (!ReadDeviceClock(reply, clock) || device == 0) {
        Log(kLogInformation, "%s: Device %s reports no readable clock (time zone \"%s\")", kSynchronize,
            deviceName_.c_str(), zone.c_str());
        return;
    }
    // The value is device minus host, so a device 2,000,000 units (200 ms) ahead logs +200 ms.
    const int64_t difference =
        (static_cast<int64_t>(device) - static_cast<int64_t>(GetCurrentFileTime())) / 10000;  // ms
    Log(kLogInformation,
        "%s: Device %s clock reads %.4u-%.2u-%.2u %.2u:%.2u:%.2u (time zone \"%s\"), %+" PRId64
        " ms from the host clock",
        kSynchronize, deviceName_.c_str(), clock.year, clock.month, clock.day, clock.hour, clock.minute, clock.second,
        zone.c_str(), difference);
}

bool CToviSynchroItem::SetTimeZone(const std::string& reply, const std::vector<std::string>& names,
                                   const std::string& offset, bool hostObservesDst) {
    const ZoneUpdatePlan plan = PlanZoneUpdate(reply, names, offset, hostObservesDst, deviceZoneName_);
    if (!plan.ok) {
        return false;
    }
    // An empty form means the zone needs no change.
    if (plan.form.empty()) {
        return true;
    }
    const std::string path = std::string(kTimeZoneUpdatePath) + plan.form;
    std::string answer;
    const bool updated = Request(path, answer) && answer.find(kUpdateOk) != std::string::npos;
    Log(kLogInformation, "%s: Device %s: \"%s\" %s", kSynchronize, deviceName_.c_str(), path.c_str(),
        updated ? "accepted" : "refused");
    if (!updated) {
        // The remembered device zone name is dropped after a refusal.
        deviceZoneName_.clear();
        return false;
    }
    // After a name change the apply request is sent and lastSync_ is reset, which makes the next
    // pass due at once; returning false skips the clock set for now.
    if (plan.nameChanged) {
        const char* apply = plan.newStyle ? kTimeZoneApplyPath : kWarmBootPath;
        // The device may restart before it answers; the answer says nothing.
        Request(apply, answer);
        Log(kLogInformation, "%s: Device %s: \"%s\" sent; time zone \"%s\", the clock follows at a later pass",
            kSynchronize, deviceName_.c_str(), apply, deviceZoneName_.c_str());
        lastSync_.Reset();
        return false;
    }
    return true;
}

bool CToviSynchroItem::SetTime(const std::string& reply) {
    const uint64_t host = GetCurrentFileTime();
    const uint64_t device = DeviceClockUtc(reply);
    // The difference is taken as an absolute value in unsigned arithmetic, so either sign works
    // without wrapping: host 100 and device 130 give 30.
    const uint64_t difference = host > device ? host - device : device - host;
    if (difference < maxDifference_) {
        Log(kLogInformation, "%s: Device %s: clock in step", kSynchronize, deviceName_.c_str());
        return true;
    }
    SystemTime local;
    // The device is set to the host's local time from a fresh reading, not from the reply's
    // timestamp.
    if (!UtcToLocalSystemTime(GetCurrentFileTime(), local)) {
        return false;
    }
    const std::string path = ClockUpdatePath(local, ClockSyncForced(reply));
    std::string answer;
    const bool set = Request(path, answer) && answer.find(kUpdateOk) != std::string::npos;
    Log(kLogInformation, "%s: Device %s: \"%s\" %s", kSynchronize, deviceName_.c_str(), path.c_str(),
        set ? "accepted; clock set" : "refused");
    return set;
}

}  // namespace norvane
