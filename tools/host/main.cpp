// fennocap-host: a reference host for the capture driver. It loads the
// driver library with dlopen and drives it from the command line.

#include <cstdio>
#include <cstring>

#include "host/command_help.h"
#include "host/command_line.h"

namespace {

using fennocap::host::HostCommand;

// Each command's name and usage are joined and wrapped by WrapUsage at 98 columns, with 2 plus the
// name's length as the third argument; every returned line is printed after two spaces.
void PrintUsage(std::FILE* out) {
    std::fprintf(out, "usage: fennocap-host COMMAND [OPTIONS]\n       fennocap-host help COMMAND\n\ncommands:\n");
    for (const auto& command : fennocap::host::HostCommands()) {
        for (const auto& line : fennocap::host::WrapUsage(std::string(command.name) + " " + command.usage, 98,
                                                          2 + std::strlen(command.name)))
            std::fprintf(out, "  %s\n", line.c_str());
    }
    std::fprintf(out, "\nexit codes: 0 success, 1 the device or the driver failed, 2 bad arguments\n");
}

// Linear search over the registered commands by exact, case-sensitive name; null when none
// matches.
const HostCommand* FindCommand(const char* name) {
    for (const auto& command : fennocap::host::HostCommands()) {
        if (std::strcmp(command.name, name) == 0)
            return &command;
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        PrintUsage(stderr);
        return fennocap::host::kExitUsage;
    }
    // Plain "help" with nothing after it prints the general usage to stdout and succeeds, unlike a
    // bare invocation, which prints to stderr and fails.
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
        (std::strcmp(argv[1], "help") == 0 && argc == 2)) {
        PrintUsage(stdout);
        return fennocap::host::kExitSuccess;
    }
    // Checked before the command lookup so that "help X" shows the help for X instead of treating
    // "help" as a command; argc is at least 3 here, so argv[2] exists.
    if (std::strcmp(argv[1], "help") == 0) {
        const HostCommand* command = FindCommand(argv[2]);
        if (command == nullptr) {
            std::fprintf(stderr, "fennocap-host: unknown command \"%s\"\n", argv[2]);
            PrintUsage(stderr);
            return fennocap::host::kExitUsage;
        }
        fennocap::host::PrintCommandHelp(*command, stdout);
        return fennocap::host::kExitSuccess;
    }
    const HostCommand* command = FindCommand(argv[1]);
    if (command == nullptr) {
        std::fprintf(stderr, "fennocap-host: unknown command \"%s\"\n", argv[1]);
        PrintUsage(stderr);
        return fennocap::host::kExitUsage;
    }
    // Commands see only their own arguments, shifted past the program and command names; a help
    // request is answered before run, so it needs no device or driver.
    if (fennocap::host::AsksForHelp(argc - 2, argv + 2)) {
        fennocap::host::PrintCommandHelp(*command, stdout);
        return fennocap::host::kExitSuccess;
    }
    return command->run(argc - 2, argv + 2);
}
