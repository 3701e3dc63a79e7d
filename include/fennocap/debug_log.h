#pragma once
// How a host asks for the driver's debug lines. Hosts never receive level-4
// lines; a host that wants them to find out why a stream does not start (the
// RTSP address and transport the driver tries, the first failed RTSP session
// with its requests and status lines, credentials removed) sets this
// environment variable to "1" before it creates the driver. Those lines then
// reach its log sink at level 4, whatever host version it presents; every
// other line arrives as before.

#include <cstdint>

namespace norvane::ipcapture {

inline constexpr const char* kDebugLogVariable = "FENNOCAP_DEBUG_LOG";
inline constexpr uint8_t kDebugLogLevel = 4;

}  // namespace norvane::ipcapture
