#pragma once
// The few services of the operating system the reference host needs, so the
// same host builds for Linux (dlopen, /proc) and for Windows (LoadLibrary).

#include <atomic>
#include <cstddef>
#include <ctime>
#include <string>

namespace fennocap::host {

// File name of the driver library on this system.
const char* DriverLibraryFileName();
// Directory of the running program with its trailing separator; empty when
// unknown.
std::string ProgramDirectory();

// A loaded library's handle, null on failure with `error` set.
void* OpenLibrary(const std::string& path, std::string& error);
void CloseLibrary(void* handle);
void* LibrarySymbol(void* handle, const char* name);

bool SetEnvironmentValue(const char* name, const std::string& value);
// Sets the zone this process's local times are shown in (an IANA name on
// Linux, the TZ forms the C runtime knows on Windows).
void SetProcessTimeZone(const std::string& zone);

// Calendar conversions the C library spells differently per system.
std::time_t UtcSecondsFromParts(std::tm& parts);
bool UtcParts(std::time_t seconds, std::tm& parts);
bool LocalParts(std::time_t seconds, std::tm& parts);

// Sleeps `milliseconds`, or less once `interrupted` is set by a signal or
// console handler.
void SleepUnlessInterrupted(const std::atomic<bool>& interrupted, int milliseconds);

// Processor time used by the process so far, in seconds.
double ProcessCpuSeconds();
long PeakMemoryKiB();
std::size_t ProcessThreadCount();

// What a TCP connection attempt to an IPv4 address found, within
// `timeoutMs`: the host's own view of a port the driver uses.
enum class TcpProbeResult { kAccepted, kRefused, kTimedOut, kFailed, kNotChecked };
TcpProbeResult ProbeTcpPort(const std::string& address, unsigned short port, int timeoutMs, std::string& detail);

}  // namespace fennocap::host
