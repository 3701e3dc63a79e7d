#pragma once
// What `fennocap-host help COMMAND` and `COMMAND --help` print: what the
// command does, its options, examples and what its exit codes mean.

#include <cstdio>
#include <string>
#include <vector>

#include "host/command_line.h"

namespace fennocap::host {

// The exit codes every command keeps to.
constexpr int kExitSuccess = 0;
constexpr int kExitFailed = 1;  // the device, the driver or the work failed
constexpr int kExitUsage = 2;   // bad arguments

void PrintCommandHelp(const HostCommand& command, std::FILE* out);

// `usage` broken at option boundaries into lines of at most `width`
// characters, the later ones indented by `indent` spaces.
std::vector<std::string> WrapUsage(const std::string& usage, std::size_t width, std::size_t indent);

// True when the arguments after the subcommand ask for its help.
bool AsksForHelp(int argc, char** argv);

}  // namespace fennocap::host
