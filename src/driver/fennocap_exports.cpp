// The C entry points of libfennocap.so: the driver factory and destroyer,
// each under all of its names, and the capability query.

#include <new>

#include "control/capability_query.h"
#include "driver/korvex_driver.h"
#include "fennocap/capability_query.h"
#include "fennocap/exports.h"

// Exports the name unmangled and visible even when the library is built with hidden default
// visibility.
#define FENNOCAP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

norvane::ipcapture::IIPCaptureDriver* CreateDriver() {
    try {
        // std::nothrow covers only the allocation itself. An exception from the constructor still
        // propagates, and the try block keeps it from crossing the C boundary.
        return new (std::nothrow) norvane::CKorvexDriver();
    } catch (...) {
        return nullptr;  // allocation inside the constructor failed
    }
}

// A null object is accepted and ignored.
void DeleteObject(norvane::ipcapture::IDeletable* object) {
    if (object == nullptr) {
        return;
    }
    // Any exception thrown while destroying is swallowed, so none leaves through an exported C
    // function.
    try {
        delete object;
    } catch (...) {
    }
}

}  // namespace

// Every Create name, whatever interface version it carries, builds the same driver class and
// returns it as the base interface.
FENNOCAP_EXPORT norvane::ipcapture::IIPCaptureDriver* CreateIPCapture() {
    return CreateDriver();
}
FENNOCAP_EXPORT norvane::ipcapture::IIPCaptureDriver* CreateIPCaptureEx() {
    return CreateDriver();
}
FENNOCAP_EXPORT norvane::ipcapture::IIPCaptureDriver* CreateIPCaptureEx2() {
    return CreateDriver();
}
FENNOCAP_EXPORT norvane::ipcapture::IIPCaptureDriver* CreateIPCaptureEx3() {
    return CreateDriver();
}
FENNOCAP_EXPORT norvane::ipcapture::IIPCaptureDriver* CreateIPCaptureEx4() {
    return CreateDriver();
}
FENNOCAP_EXPORT norvane::ipcapture::IIPCaptureDriver* CreateIPCaptureEx5() {
    return CreateDriver();
}

// Every Delete name, including the one for capability-query modules, goes through the same null
// check and delete through IDeletable.
FENNOCAP_EXPORT void DeleteIPCapture(norvane::ipcapture::IDeletable* object) {
    DeleteObject(object);
}
FENNOCAP_EXPORT void DeleteIPCaptureEx(norvane::ipcapture::IDeletable* object) {
    DeleteObject(object);
}
FENNOCAP_EXPORT void DeleteIPCaptureEx2(norvane::ipcapture::IDeletable* object) {
    DeleteObject(object);
}
FENNOCAP_EXPORT void DeleteIPCaptureEx3(norvane::ipcapture::IDeletable* object) {
    DeleteObject(object);
}
FENNOCAP_EXPORT void DeleteIPCaptureEx4(norvane::ipcapture::IDeletable* object) {
    DeleteObject(object);
}
FENNOCAP_EXPORT void DeleteIPCaptureEx5(norvane::ipcapture::IDeletable* object) {
    DeleteObject(object);
}
FENNOCAP_EXPORT void DeleteCapabilityQueryModule(norvane::ipcapture::IDeletable* object) {
    DeleteObject(object);
}

// These four entry points only forward to the module-wide capability query, passing their
// arguments unchanged and returning its result.
FENNOCAP_EXPORT uint32_t InitCapabilityQuery(norvane::ipcapture::ICapabilityQueryListener* listener,
                                             uint32_t initialVideoStandard) {
    return norvane::InitModuleCapabilityQuery(listener, initialVideoStandard);
}
FENNOCAP_EXPORT uint32_t StartCapabilityQuery(const char* address, uint16_t port, const char* user,
                                              const char* password, norvane::ipcapture::ICapabilityResults* results) {
    return norvane::StartModuleCapabilityQuery(address, port, user, password, results);
}
FENNOCAP_EXPORT uint32_t TerminateCapabilityQuery() {
    return norvane::TerminateModuleCapabilityQuery();
}
FENNOCAP_EXPORT uint32_t UninitCapabilityQuery() {
    return norvane::UninitModuleCapabilityQuery();
}
// Unlike the four above, this builds a separate query object and returns it as a pointer rather
// than a result code.
FENNOCAP_EXPORT norvane::ipcapture::IIPCapabilityQuery* CreateCapabilityQueryModule(
    norvane::ipcapture::ICapabilityQueryListener* listener, uint32_t initialVideoStandard) {
    return norvane::CreateIndependentCapabilityQuery(listener, initialVideoStandard);
}
