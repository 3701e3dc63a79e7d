/*
 * Parses "--name value", "--name=value" and value-less flags into a map from option name to every
 * value given, in order. The getters read the last value; GetAll returns them all. GetNumber
 * checks that a value is plain decimal within bounds. Subcommands register into a list built on
 * first use, and TakeFlag strips a flag from argv in place before parsing.
 */
#include "host/command_line.h"

#include <algorithm>
#include <cstring>

namespace fennocap::host {

// Each argument must start with "--" and have a name, so "--" alone and any positional word fail.
// An empty known list accepts every name. Flags store "", or the text after '=' when written as
// "--json=x". Repeating an option appends another value.
bool CommandLine::Parse(int argc, char** argv, const std::vector<std::string>& known,
                        const std::vector<std::string>& flags, std::string& error) {
    values_.clear();
    for (int i = 0; i < argc; ++i) {
        std::string argument = argv[i] != nullptr ? argv[i] : "";
        if (argument.size() < 3 || argument.compare(0, 2, "--") != 0) {
            error = "unexpected argument \"" + argument + "\"";
            return false;
        }
        std::string name = argument.substr(2);
        std::string value;
        size_t equals = name.find('=');
        bool inlineValue = equals != std::string::npos;
        if (inlineValue) {
            value = name.substr(equals + 1);
            name.resize(equals);
        }
        if (!known.empty() && std::find(known.begin(), known.end(), name) == known.end()) {
            error = "unknown option --" + name;
            return false;
        }
        bool isFlag = std::find(flags.begin(), flags.end(), name) != flags.end();
        if (!isFlag && !inlineValue) {
            if (i + 1 >= argc) {
                error = "option --" + name + " needs a value";
                return false;
            }
            // Takes the next argument even when it starts with "--": "--user --password" makes
            // "--password" the user.
            value = argv[++i];
        }
        values_[name].push_back(value);
    }
    return true;
}

std::optional<std::string> CommandLine::Get(const std::string& name) const {
    auto found = values_.find(name);
    if (found == values_.end() || found->second.empty()) {
        return std::nullopt;
    }
    return found->second.back();
}

std::string CommandLine::GetOr(const std::string& name, const std::string& fallback) const {
    return Get(name).value_or(fallback);
}

std::vector<std::string> CommandLine::GetAll(const std::string& name) const {
    auto found = values_.find(name);
    return found == values_.end() ? std::vector<std::string>{} : found->second;
}

// Returns nullopt both when the option is absent and when it is invalid; only error tells the two
// apart. The 19-digit cap keeps the value below 10^19, which fits in 64 bits, so the loop cannot
// overflow.
std::optional<uint64_t> CommandLine::GetNumber(const std::string& name, uint64_t minimum, uint64_t maximum,
                                               std::string& error) const {
    std::optional<std::string> text = Get(name);
    if (!text) {
        return std::nullopt;
    }
    uint64_t value = 0;
    bool valid = !text->empty() && text->size() <= 19;
    for (char c : *text) {
        if (c < '0' || c > '9') {
            valid = false;
            break;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (!valid || value < minimum || value > maximum) {
        error = "--" + name + " must be a number from " + std::to_string(minimum) + " to " + std::to_string(maximum);
        return std::nullopt;
    }
    return value;
}

namespace {
// Function-local static, so it is built on first use, even when a registration runs during another
// file's static initialisation.
std::vector<HostCommand>& Registry() {
    static std::vector<HostCommand> commands;
    return commands;
}
}  // namespace

// Removes every copy of flag and shifts the rest down, keeping their order; argc shrinks to match.
bool TakeFlag(int& argc, char** argv, const char* flag) {
    bool found = false;
    int kept = 0;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], flag) == 0)
            found = true;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    return found;
}

void RegisterHostCommand(const HostCommand& command) {
    Registry().push_back(command);
}

const std::vector<HostCommand>& HostCommands() {
    return Registry();
}

}  // namespace fennocap::host
