/*
 * Keeps one provider per process, which AddDevice and RemoveDevice build and destroy under a
 * static lock. The provider holds a map from DeviceKey to a shared synchronisation item and its
 * registration count. Its worker waits for a stop, for a wake from Register or for the pass period
 * to end. RunPass then reads the host zone and visits a copy of the items, so HTTP work never runs
 * under itemsLock_.
 */
#include "timeprovider/time_provider.h"

#include <new>

#include "platform/timezone_names.h"
#include "timesync/clock_sync_rules.h"
#include "timesync/time_zone_table.h"

namespace norvane {

namespace {

CSpinLock& ProviderLock() {
    static CSpinLock lock;
    return lock;
}

CToviTimeProvider*& Provider() {
    static CToviTimeProvider* provider = nullptr;
    return provider;
}

}  // namespace

CToviTimeProvider::CToviTimeProvider() = default;

CToviTimeProvider::~CToviTimeProvider() {
    StopThread();
}

void CToviTimeProvider::Register(const DEVICE_INFO& device, IDebugMessage* logTarget) {
    const std::string key = DeviceKey(device.address, device.port);
    CSpinLockGuard guard(itemsLock_);
    auto found = items_.find(key);
    if (found != items_.end()) {
        // A full 16-bit count takes no more registrations: the call returns without adding the log
        // target, so the count never wraps to 0.
        if (found->second.count == 0xFFFF) {
            return;
        }
        ++found->second.count;
        found->second.item->AddLogTarget(logTarget);
        return;
    }
    TSmartPtr<CToviSynchroItem> item = MakeSmart<CToviSynchroItem>(device, syncInterval_);
    if (!item) {
        return;
    }
    item->AddLogTarget(logTarget);
    items_[key] = Entry{item, 1};
    // A new device is synchronised at once, not at the next period.
    wakeEvent_.Set();
}

void CToviTimeProvider::Unregister(const DEVICE_INFO& device, IDebugMessage* logTarget) {
    TSmartPtr<CToviSynchroItem> erased;
    {
        CSpinLockGuard guard(itemsLock_);
        auto found = items_.find(DeviceKey(device.address, device.port));
        if (found == items_.end()) {
            return;
        }
        // A target that never registered this device leaves the count alone. With two drivers
        // registered (count 2), one Unregister takes the count to 1 and only the second erases the
        // entry.
        if (!found->second.item->RemoveLogTarget(logTarget)) {
            return;
        }
        if (--found->second.count == 0) {
            erased = found->second.item;
            items_.erase(found);
        }
    }
    // Stop runs after itemsLock_ is released, so ending a request in flight never holds the spin
    // lock. A pass that copied the item keeps it alive until the pass finishes.
    if (erased) {
        erased->Stop();
    }
}

bool CToviTimeProvider::IsEmpty() {
    CSpinLockGuard guard(itemsLock_);
    return items_.empty();
}

uint16_t CToviTimeProvider::RegistrationCount(const DEVICE_INFO& device) {
    CSpinLockGuard guard(itemsLock_);
    auto found = items_.find(DeviceKey(device.address, device.port));
    return found == items_.end() ? 0 : found->second.count;
}

TSmartPtr<CToviSynchroItem> CToviTimeProvider::Item(const DEVICE_INFO& device) {
    CSpinLockGuard guard(itemsLock_);
    auto found = items_.find(DeviceKey(device.address, device.port));
    return found == items_.end() ? TSmartPtr<CToviSynchroItem>() : found->second.item;
}

bool CToviTimeProvider::StartThread() {
    return worker_.StartThread("Time provider thread");
}

bool CToviTimeProvider::IsRunning() const {
    return worker_.IsRunning();
}

bool CToviTimeProvider::StopThread(uint32_t limitMs) {
    worker_.StopThread(limitMs);
    return !worker_.IsRunning();
}

void CToviTimeProvider::WorkerLoop(Worker& worker) {
    // Index 0 is the stop event and index 1 the wake event. With the default passPeriod_ of 150,
    // the wait lasts at most 150000 ms.
    CEvent* events[2] = {&worker.StopEvent(), &wakeEvent_};
    for (;;) {
        const uint32_t signalled = CEvent::WaitForEvents(events, 2, passPeriod_ * 1000u);
        if (signalled == 0 || worker.IsStopping()) {
            return;
        }
        RunPass();
    }
}

int CToviTimeProvider::DetectHostZone() {
    const std::wstring key = platform::HostWindowsTimeZoneKey();
    if (key.empty()) {
        hostZoneName_.clear();
        zoneNames_.clear();
        zoneOffset_.clear();
        return -1;
    }
    const int daylight = platform::HostZoneObservesDaylightSaving() ? 1 : 0;
    // An unchanged key skips the table scan but still returns a freshly read daylight flag, so a
    // change in the host's daylight saving shows on the next pass.
    if (!hostZoneName_.empty() && hostZoneName_ == key) {
        return daylight;
    }
    for (const TimeZoneInfo& row : GetTimeZoneTable()) {
        if (row.windowsKey == key) {
            hostZoneName_ = key;
            zoneNames_ = row.names;
            zoneOffset_ = row.offset;
            return daylight;
        }
    }
    // A key missing from the table clears all three fields, so the next call scans again and
    // RunPass does nothing until the key is known.
    hostZoneName_.clear();
    zoneNames_.clear();
    zoneOffset_.clear();
    return -1;
}

void CToviTimeProvider::RunPass() {
    const int zone = DetectHostZone();
    if (zone == -1) {
        return;
    }
    // The smart pointers are copied under the lock and Synchronize runs without it. Register and
    // Unregister therefore never wait on HTTP, and an item erased mid-pass lives until the pass
    // ends.
    std::vector<TSmartPtr<CToviSynchroItem>> queue;
    {
        CSpinLockGuard guard(itemsLock_);
        for (auto& [key, entry] : items_) {
            queue.push_back(entry.item);
        }
    }
    for (auto& item : queue) {
        if (worker_.IsStopping()) {
            return;
        }
        item->Synchronize(zoneNames_, zoneOffset_, zone != 0);
    }
}

void AddDevice(const DEVICE_INFO& device, IDebugMessage* logTarget) {
    CSpinLockGuard guard(ProviderLock());
    CToviTimeProvider*& provider = Provider();
    if (provider == nullptr) {
        // If allocation fails, the pointer stays null and this registration is dropped; a later
        // AddDevice tries again.
        provider = new (std::nothrow) CToviTimeProvider();
        if (provider == nullptr) {
            return;
        }
    }
    provider->Register(device, logTarget);
    // A worker that has ended is started again; for a new device, Register has already set the
    // wake event.
    if (!provider->IsRunning()) {
        provider->StartThread();
    }
}

void RemoveDevice(const DEVICE_INFO& device, IDebugMessage* logTarget) {
    CSpinLockGuard guard(ProviderLock());
    CToviTimeProvider*& provider = Provider();
    if (provider == nullptr) {
        return;
    }
    provider->Unregister(device, logTarget);
    if (provider->IsEmpty()) {
        // A worker that overstays its limit still uses the provider: it is
        // left to that thread rather than freed under it (the host's Close
        // must not hang, and nothing may touch freed memory).
        if (provider->StopThread()) {
            delete provider;
        }
        // The pointer is cleared even when the worker is left running, so the next AddDevice
        // builds a fresh provider.
        provider = nullptr;
    }
}

bool TimeProviderExists() {
    CSpinLockGuard guard(ProviderLock());
    return Provider() != nullptr;
}

}  // namespace norvane

namespace norvane {

uint16_t TimeProviderRegistrationCount(const DEVICE_INFO& device) {
    CSpinLockGuard guard(ProviderLock());
    return Provider() != nullptr ? Provider()->RegistrationCount(device) : 0;
}

}  // namespace norvane
