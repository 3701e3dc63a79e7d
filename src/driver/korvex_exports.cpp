// The C entry points of libkorvex.so, the earlier capability-query-only build:
// its factories create no driver and its destroyers do nothing.

#include "control/korvex_capability_query.h"
#include "fennocap/capability_query.h"
#include "fennocap/exports.h"

// C linkage and default visibility let the host find these entry points by their plain names.
#define FENNOCAP_EXPORT extern "C" __attribute__((visibility("default")))

FENNOCAP_EXPORT norvane::ipcapture::IIPCaptureDriver* CreateIPCapture() {
    return nullptr;
}
FENNOCAP_EXPORT norvane::ipcapture::IIPCaptureDriver* CreateIPCaptureEx() {
    return nullptr;
}

FENNOCAP_EXPORT void DeleteIPCapture(norvane::ipcapture::IDeletable* /*object*/) {}
FENNOCAP_EXPORT void DeleteIPCaptureEx(norvane::ipcapture::IDeletable* /*object*/) {}

// The four capability query entry points forward to the korvex namespace and pass its result codes
// through unchanged.
FENNOCAP_EXPORT uint32_t InitCapabilityQuery(norvane::ipcapture::ICapabilityQueryListener* listener,
                                             uint32_t initialVideoStandard) {
    return norvane::korvex::InitCapabilityQuery(listener, initialVideoStandard);
}
FENNOCAP_EXPORT uint32_t StartCapabilityQuery(const char* address, uint16_t port, const char* user,
                                              const char* password, norvane::ipcapture::ICapabilityResults* results) {
    return norvane::korvex::StartCapabilityQuery(address, port, user, password, results);
}
FENNOCAP_EXPORT uint32_t TerminateCapabilityQuery() {
    return norvane::korvex::TerminateCapabilityQuery();
}
FENNOCAP_EXPORT uint32_t UninitCapabilityQuery() {
    return norvane::korvex::UninitCapabilityQuery();
}
