// The C entry points of libkorvex.so, the earlier capability-query-only build:
// its factories create no driver and its destroyers do nothing.

#include "fennocap/exports.h"

#define FENNOCAP_EXPORT extern "C" __attribute__((visibility("default")))

FENNOCAP_EXPORT norvane::ipcapture::IIPCaptureDriver* CreateIPCapture() { return nullptr; }
FENNOCAP_EXPORT norvane::ipcapture::IIPCaptureDriver* CreateIPCaptureEx() { return nullptr; }

FENNOCAP_EXPORT void DeleteIPCapture(norvane::ipcapture::IDeletable* /*object*/) {}
FENNOCAP_EXPORT void DeleteIPCaptureEx(norvane::ipcapture::IDeletable* /*object*/) {}
