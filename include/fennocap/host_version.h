#pragma once
// How a host process presents the file version of its host library to the
// driver on this platform: an environment variable holding
// "major.minor[.build[.revision]]", set before the driver object is created.
// Without it the driver assumes 5.12.

namespace norvane::ipcapture {

inline constexpr const char* kHostLibraryVersionVariable = "FENNOCAP_HOST_LIBRARY_VERSION";

}  // namespace norvane::ipcapture
