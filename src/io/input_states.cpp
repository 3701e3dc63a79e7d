/*
 * Builds the param.fcgi request paths for digital inputs and outputs and reads their replies,
 * using only its arguments and no shared state.
 */
#include "io/input_states.h"

#include "base/param_value.h"
#include "fennocap/io_api.h"

namespace norvane {

std::string InputListPath(bool recursiveList) {
    std::string path = "/nvc-cgi/admin/param.fcgi?action=list&group=DIDO.DI";
    if (recursiveList) {
        path += ".Ch*";
    }
    return path;
}

std::string OutputSwitchPath(uint32_t output, uint32_t state) {
    const char* trigger = nullptr;
    // Open maps to "off" and closed maps to "on"; any other state gets an empty path.
    if (state == ipcapture::kIOStateOpen) {
        trigger = "off";
    } else if (state == ipcapture::kIOStateClosed) {
        trigger = "on";
    } else {
        return {};
    }
    return "/nvc-cgi/admin/param.fcgi?action=update&group=DIDO.DO.Ch" + std::to_string(output) + "&trig=" + trigger;
}

bool OutputSwitchAccepted(std::string_view reply) {
    const size_t start = reply.find_first_not_of(" \t\r\n");
    // Only the first four characters after leading whitespace are compared, so "#200|OK|update"
    // passes and "#401|..." fails.
    if (start == std::string_view::npos || reply[start] != '#') {
        return true;
    }
    return reply.substr(start, 4) == "#200";
}

uint32_t InputStateFromValue(std::string_view value) {
    if (value == "open") {
        return ipcapture::kIOStateOpen;
    }
    if (value == "close") {
        return ipcapture::kIOStateClosed;
    }
    return ipcapture::kIOStateUnknown;
}

std::vector<uint32_t> ParseInputStates(std::string_view reply, uint32_t count) {
    std::vector<uint32_t> states;
    states.reserve(count);
    for (uint32_t input = 0; input < count; ++input) {
        // For example, input 2 reads the value of "DIDO.DI.Ch2.trig", which ends at CR, LF or ';'.
        const std::string name = "DIDO.DI.Ch" + std::to_string(input) + ".trig";
        states.push_back(InputStateFromValue(GetParamValue(reply, name, "=", "\r\n;")));
    }
    return states;
}

}  // namespace norvane
