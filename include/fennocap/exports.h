#pragma once
// The C entry points of the driver libraries, found by name with dlsym.

#include "fennocap/capture_driver.h"

extern "C" {
// CreateIPCapture and its aliases CreateIPCaptureEx ... CreateIPCaptureEx5.
typedef norvane::ipcapture::IIPCaptureDriver* (*CreateIPCaptureFunction)();
// DeleteIPCapture, its aliases DeleteIPCaptureEx ... DeleteIPCaptureEx5 and
// DeleteCapabilityQueryModule: call the object's deleting destructor; none is
// ignored.
typedef void (*DeleteIPCaptureFunction)(norvane::ipcapture::IDeletable* object);
}

namespace norvane::ipcapture {

inline constexpr const char* kCreateExportNames[] = {"CreateIPCapture",    "CreateIPCaptureEx",  "CreateIPCaptureEx2",
                                                     "CreateIPCaptureEx3", "CreateIPCaptureEx4", "CreateIPCaptureEx5"};
inline constexpr const char* kDeleteExportNames[] = {
    "DeleteIPCapture",    "DeleteIPCaptureEx",  "DeleteIPCaptureEx2",         "DeleteIPCaptureEx3",
    "DeleteIPCaptureEx4", "DeleteIPCaptureEx5", "DeleteCapabilityQueryModule"};

}  // namespace norvane::ipcapture
