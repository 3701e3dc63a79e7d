#pragma once

// The capability query: runs device detection on a worker thread and hands
// what it learned to the host's results object, then tells the host's
// listener the outcome.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/smart_ptr.h"
#include "control/camera_properties.h"
#include "fennocap/capability_query.h"
#include "platform/thread.h"

namespace norvane {

// Failure texts the listener receives.
inline constexpr const char* kQueryInvalidAddress =
    "Failed to start capability fetching thread. Device address is invalid!";
inline constexpr const char* kQueryInternalError = "Failed to start capability fetching thread. Internal error occurs";
inline constexpr const char* kQueryDetectionFailed = "Failed to get camera properties";
inline constexpr const char* kQuerySaveFailed = "Failed to save capability query results";
inline constexpr const char* kQueryCreateFailed = "Failed to create camera properties object";

// True when `address` holds none of the characters a host name or IP
// address never carries (a port or path written into it, among others).
bool IsValidQueryAddress(const std::string& address);

// The listener's message for a failed detection with `code` and the
// properties' own error text.
std::string DetectionFailureMessage(uint32_t code, const std::string& errorText);

// Hands everything `properties` learned to `results`, in the host's order;
// false at the first call the results object refuses.
bool SaveCapabilityResults(CBaseCameraProperties& properties, ipcapture::ICapabilityResults* results);

class CCapabilityQueryModule : public ipcapture::IIPCapabilityQuery {
public:
    CCapabilityQueryModule(ipcapture::ICapabilityQueryListener* listener, uint32_t initialVideoStandard);
    ~CCapabilityQueryModule() override;

    uint32_t Start(const char* address, uint16_t port, const char* user, const char* password,
                   ipcapture::ICapabilityResults* results) override;
    void Terminate() override;

    // What one run of the worker works on. The worker holds it (and through
    // it a reference to the properties) by shared ownership, so a worker that
    // teardown has to give up never touches the module after it is gone; once
    // given up it tells the host nothing more.
    struct Work {
        std::mutex mutex;
        bool abandoned = false;
        ipcapture::ICapabilityQueryListener* listener = nullptr;
        ipcapture::ICapabilityResults* results = nullptr;
        TSmartPtr<CBaseCameraProperties> properties;
        std::string address;
    };

protected:
    virtual TSmartPtr<CBaseCameraProperties> CreateProperties() = 0;
    // The worker's body.
    static void Run(Work& work);

    // The teardown wait: twice the HTTP time-out of the device record.
    uint32_t TeardownWait() const { return device_.timeout * 2; }
    // Stops and forgets the worker; called by the destructor of the most
    // derived class, while CreateProperties still resolves.
    void Teardown();

    bool initialVideoStandard_;
    DEVICE_INFO device_;
    ipcapture::ICapabilityQueryListener* listener_;
    ipcapture::ICapabilityResults* results_ = nullptr;
    TSmartPtr<CBaseCameraProperties> properties_;
    std::mutex lock_;
    std::unique_ptr<platform::Thread> worker_;
    std::shared_ptr<Work> work_;
};

class CToviCapabilityQueryModule : public CCapabilityQueryModule {
public:
    using CCapabilityQueryModule::CCapabilityQueryModule;
    ~CToviCapabilityQueryModule() override;

protected:
    TSmartPtr<CBaseCameraProperties> CreateProperties() override;
};

// The module-wide query of the exported functions.
uint32_t InitModuleCapabilityQuery(ipcapture::ICapabilityQueryListener* listener, uint32_t initialVideoStandard);
uint32_t StartModuleCapabilityQuery(const char* address, uint16_t port, const char* user, const char* password,
                                    ipcapture::ICapabilityResults* results);
uint32_t TerminateModuleCapabilityQuery();
uint32_t UninitModuleCapabilityQuery();
ipcapture::IIPCapabilityQuery* CreateIndependentCapabilityQuery(ipcapture::ICapabilityQueryListener* listener,
                                                                uint32_t initialVideoStandard);

}  // namespace norvane
