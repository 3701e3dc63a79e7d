// fennocap-host: a reference host for the capture driver. It loads the
// driver library with dlopen and drives it from the command line.

#include <cstdio>
#include <cstring>

#include "host/command_line.h"

namespace {

void PrintUsage() {
    std::fprintf(stderr, "usage: fennocap-host COMMAND [OPTIONS]\n\ncommands:\n");
    for (const auto& command : fennocap::host::HostCommands()) {
        std::fprintf(stderr, "  %s %s\n", command.name, command.usage);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "help") == 0) {
        PrintUsage();
        return argc < 2 ? 2 : 0;
    }
    for (const auto& command : fennocap::host::HostCommands()) {
        if (std::strcmp(command.name, argv[1]) == 0) {
            return command.run(argc - 2, argv + 2);
        }
    }
    std::fprintf(stderr, "fennocap-host: unknown command \"%s\"\n", argv[1]);
    PrintUsage();
    return 2;
}
