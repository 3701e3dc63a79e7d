#pragma once
// The capability query: probes one device before the host adds it and fills
// the host's results object. Reached through the exported functions below.

#include <cstdint>

#include "fennocap/deletable.h"

namespace norvane::ipcapture {

// Told the outcome of a query, on the query's worker thread.
class ICapabilityQueryListener {
public:
    virtual ~ICapabilityQueryListener() = default;                            // 0
    virtual void Reserved1() {}                                               // 1
    virtual void OnQuerySucceeded() = 0;                                      // 2
    virtual void OnQueryFailed(uint32_t errorCode, const char* message) = 0;  // 3
    // The worker did not end at teardown and was given up.
    virtual void OnQueryAbandoned() = 0;  // 4
};

// One connection field: address, port, user name or password.
class ICapabilityField {
public:
    virtual ~ICapabilityField() = default;        // 0
    virtual bool SetValue(const char* text) = 0;  // 1
};

class ICapabilityResolutionList {
public:
    virtual ~ICapabilityResolutionList() = default;                                                             // 0
    virtual bool AddResolution(const char* text, uint32_t width, uint32_t height, uint32_t frameInterval) = 0;  // 1
};

class ICapabilityFrameRateList {
public:
    virtual ~ICapabilityFrameRateList() = default;          // 0
    virtual bool SetDefault(uint32_t frameInterval) = 0;    // 1
    virtual bool AddFrameRate(uint32_t frameInterval) = 0;  // 2
};

// Frame intervals in the host's unit: milliseconds, or 0x70000000 | rate.
class ICapabilityResults {
public:
    virtual ~ICapabilityResults() = default;                        // 0
    virtual bool SetFeature(uint32_t feature, uint32_t value) = 0;  // 1
    virtual bool SetDeviceName(const char* name) = 0;               // 2
    // index 1 address, 2 port, 3 user name, 4 password.
    virtual ICapabilityField* GetConnectionField(uint32_t index) = 0;        // 3
    virtual bool AddProperty(const char* name, const char* value) = 0;       // 4: named texts
    virtual void Reserved5() {}                                              // 5
    virtual ICapabilityResolutionList* GetResolutionList() = 0;              // 6
    virtual void Reserved7() {}                                              // 7
    virtual ICapabilityFrameRateList* GetFrameRateList(uint32_t which) = 0;  // 8
};

class IIPCapabilityQuery : public IDeletable {
public:
    virtual uint32_t Start(const char* address, uint16_t port, const char* user, const char* password,
                           ICapabilityResults* results) = 0;  // 1: 1 started, 0 refused
    virtual void Terminate() = 0;                             // 2
};

}  // namespace norvane::ipcapture

extern "C" {
typedef uint32_t (*InitCapabilityQueryFunction)(norvane::ipcapture::ICapabilityQueryListener* listener,
                                                uint32_t initialVideoStandard);
typedef uint32_t (*StartCapabilityQueryFunction)(const char* address, uint16_t port, const char* user,
                                                 const char* password, norvane::ipcapture::ICapabilityResults* results);
typedef uint32_t (*TerminateCapabilityQueryFunction)();
typedef uint32_t (*UninitCapabilityQueryFunction)();
typedef norvane::ipcapture::IIPCapabilityQuery* (*CreateCapabilityQueryModuleFunction)(
    norvane::ipcapture::ICapabilityQueryListener* listener, uint32_t initialVideoStandard);
}
