#pragma once
// The command line of fennocap-host: a subcommand followed by "--name value"
// options (some repeatable, some plain flags). Subcommands register
// themselves from their own files with a static FENNOCAP_HOST_COMMAND, so a
// new one needs no change here or in main.cpp.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fennocap::host {

class CommandLine {
public:
    // Parses argv after the subcommand. `flags` take no value; everything
    // else takes exactly one. Unknown names are errors when `known` (names
    // without "--") is not empty.
    bool Parse(int argc, char** argv, const std::vector<std::string>& known, const std::vector<std::string>& flags,
               std::string& error);

    bool Has(const std::string& name) const { return values_.count(name) != 0; }
    // The last value given for `name`.
    std::optional<std::string> Get(const std::string& name) const;
    std::string GetOr(const std::string& name, const std::string& fallback) const;
    std::vector<std::string> GetAll(const std::string& name) const;
    // Decimal within [minimum, maximum]; `error` set when present but invalid.
    std::optional<uint64_t> GetNumber(const std::string& name, uint64_t minimum, uint64_t maximum,
                                      std::string& error) const;

private:
    std::map<std::string, std::vector<std::string>> values_;
};

// Removes every `flag` ("--name") from the arguments, for an option a
// command reads apart from its main list; true when there was one.
bool TakeFlag(int& argc, char** argv, const char* flag);

struct HostCommand {
    const char* name;
    const char* usage;                  // one line: options of the command
    int (*run)(int argc, char** argv);  // argv after the subcommand
};

void RegisterHostCommand(const HostCommand& command);
const std::vector<HostCommand>& HostCommands();

struct HostCommandRegistrar {
    explicit HostCommandRegistrar(const HostCommand& command) { RegisterHostCommand(command); }
};

}  // namespace fennocap::host

#define FENNOCAP_HOST_COMMAND(identifier, name, usage, run)                      \
    static const ::fennocap::host::HostCommandRegistrar identifier##_registrar { \
        ::fennocap::host::HostCommand {                                          \
            name, usage, run                                                     \
        }                                                                        \
    }
