#pragma once
// What the driver asks of the process and the machine: processor count, the
// host executable's directory and the host library's file version.

#include <cstdint>
#include <string>

#include "fennocap/debug_log.h"
#include "fennocap/host_version.h"

namespace norvane::platform {

// Processors available to the process, read once; at least 1.
uint32_t ProcessorCount();

// Directory of the host process's executable with its trailing separator;
// empty when it cannot be found.
std::string HostExecutableDirectory();

struct FileVersion {
    uint16_t major = 0;
    uint16_t minor = 0;
    uint16_t build = 0;
    uint16_t revision = 0;
};

// The environment variable through which a host process presents the file
// version of its host library ("major.minor[.build[.revision]]").
inline constexpr const char* kHostLibraryVersionVariable = ipcapture::kHostLibraryVersionVariable;
// The host library whose version the driver asks for; compared without
// regard to case.
inline constexpr const char* kHostLibraryName = "talvoren.dll";

// Reads the file version of `fileName`: its version resource on Win32; on
// POSIX only the host library has one, presented by the host (see
// README.md). A missing or malformed version gives false.
bool GetFileVersion(const std::string& fileName, FileVersion& version);

// Whether the host process asked for the driver's debug lines: the
// environment variable of fennocap/debug_log.h holds "1".
bool DebugLogRequested();

// Parses "major.minor[.build[.revision]]", each part a decimal below 65536.
bool ParseFileVersion(const std::string& text, FileVersion& version);

}  // namespace norvane::platform
