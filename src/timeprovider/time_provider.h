#pragma once

// The process-wide time provider: one worker thread that, every 150 s or at
// once when a new device arrives, looks up the host's time zone and visits
// every registered device's synchronisation item. Driver objects reach it
// only through AddDevice / RemoveDevice, which hold the process-wide lock.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/device_info.h"
#include "base/idriver.h"
#include "base/smart_ptr.h"
#include "base/spin_lock.h"
#include "base/threads.h"
#include "timeprovider/synchro_item.h"

namespace norvane {

class CToviTimeProvider {
public:
    CToviTimeProvider();
    virtual ~CToviTimeProvider();
    CToviTimeProvider(const CToviTimeProvider&) = delete;
    CToviTimeProvider& operator=(const CToviTimeProvider&) = delete;

    // `logTarget` (may be none) receives the item's lines while registered.
    void Register(const DEVICE_INFO& device, IDebugMessage* logTarget);
    void Unregister(const DEVICE_INFO& device, IDebugMessage* logTarget);
    bool IsEmpty();

    bool StartThread();
    bool IsRunning() const;
    // Stops the worker within `limitMs`; false when it is still running (it
    // was abandoned and keeps this object in use).
    bool StopThread(uint32_t limitMs = kStopLimitMs);
    // A pass ends within its request's own time-outs once the item's Stop
    // closed the request; this bounds a host's Close all the same.
    static constexpr uint32_t kStopLimitMs = 60000;

    // -1 when the host's zone cannot be read or is not in the table;
    // otherwise 0 (no daylight saving) or 1.
    int DetectHostZone();
    // One pass over every item (the worker's; tests call it directly).
    void RunPass();

    // For tests.
    uint16_t RegistrationCount(const DEVICE_INFO& device);
    TSmartPtr<CToviSynchroItem> Item(const DEVICE_INFO& device);
    std::vector<std::string> ZoneNames() const { return zoneNames_; }
    std::string ZoneOffset() const { return zoneOffset_; }
    void SetPassPeriod(uint32_t seconds) { passPeriod_ = seconds; }

private:
    class Worker : public CBaseThread {
    public:
        explicit Worker(CToviTimeProvider& owner) : CBaseThread(nullptr), owner_(owner) {}
        ~Worker() override { JoinThread(platform::kInfinite); }

    protected:
        void Run() override { owner_.WorkerLoop(*this); }

    private:
        CToviTimeProvider& owner_;
    };

    struct Entry {
        TSmartPtr<CToviSynchroItem> item;
        uint16_t count = 0;
    };

    void WorkerLoop(Worker& worker);

    std::map<std::string, Entry> items_;
    CSpinLock itemsLock_;
    uint32_t syncInterval_ = 3600;
    uint32_t passPeriod_ = 150;
    CEvent wakeEvent_{false};
    // The worker's own view of the host zone.
    std::wstring hostZoneName_;
    std::vector<std::string> zoneNames_;
    std::string zoneOffset_;
    Worker worker_{*this};
};

// The process-wide functions the driver object calls. AddDevice creates the
// provider with its first device and starts its worker; RemoveDevice
// destroys it with its last device (waiting for the worker, whose requests
// end within the sender's time-outs).
void AddDevice(const DEVICE_INFO& device, IDebugMessage* logTarget);
void RemoveDevice(const DEVICE_INFO& device, IDebugMessage* logTarget);
// Whether the process-wide provider exists, and how often `device` is
// registered with it (tests).
bool TimeProviderExists();
uint16_t TimeProviderRegistrationCount(const DEVICE_INFO& device);

}  // namespace norvane
