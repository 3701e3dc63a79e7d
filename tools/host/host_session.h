#pragma once
// What every fennocap-host subcommand that opens a driver shares: the device
// options, the host version to present, the driver library to load, and how
// log lines are printed.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/command_line.h"
#include "host/device_parameters.h"
#include "host/driver_library.h"
#include "host/host_log_sink.h"

namespace fennocap::host {

// --address --port --user --password --model --channels --codec --param
// --library --host-version
const std::vector<std::string>& DeviceOptionNames();

// Fills `description` from the device options; "--param N=TEXT" (repeatable) sets
// driver parameter N.
bool ReadDeviceOptions(const CommandLine& options, DeviceDescription& description, std::string& error);

// Validates "major.minor[.build[.revision]]" and presents it to drivers
// created afterwards in this process.
bool PresentHostVersion(const std::string& version, std::string& error);

// --library, else the default library; prints nothing.
std::unique_ptr<DriverLibrary> LoadDriverLibrary(const CommandLine& options, std::string& error);

// "[level N] text" on standard output, or on `out`.
void PrintLogLine(const HostLogLine& line, std::FILE* out = stdout);
// {"event":"log","level":N,"text":"..."} on standard output, one line.
void PrintLogLineJson(const HostLogLine& line);

// Applies --host-version and loads the library; prints the reason and
// returns none on failure.
std::unique_ptr<DriverLibrary> PrepareHost(const CommandLine& options);

}  // namespace fennocap::host
