#pragma once

// The request texts of a device's digital inputs and outputs and the reader
// of its input reply. Kept apart from the threads so that the parser can be
// driven directly by tests and the fuzzer.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

// "/nvc-cgi/admin/param.fcgi?action=list&group=DIDO.DI", with ".Ch*" for
// devices that only list nested groups through a wildcard.
std::string InputListPath(bool recursiveList);

// The switch of one output: "trig=off" for state 1 (open), "trig=on" for
// state 2 (closed); empty for any other state, which is never sent.
std::string OutputSwitchPath(uint32_t output, uint32_t state);

// Whether the reply to an output switch reports success. Devices refuse an
// update with HTTP 200 and a "#<code>|..." line, so the status alone is not
// enough; anything but such a line (or "#200|OK|update") counts as done.
bool OutputSwitchAccepted(std::string_view reply);

// The state that one "DIDO.DI.Ch<n>.trig" value stands for: "open" 1,
// "close" 2, anything else 0 (unknown).
uint32_t InputStateFromValue(std::string_view value);

// The states of inputs 0 .. count - 1 as the reply reports them; an input the
// reply does not mention, or mentions with an unknown value, is 0. The value
// ends at CR, LF or ';'. `count` is bounded by the caller (the host's count).
std::vector<uint32_t> ParseInputStates(std::string_view reply, uint32_t count);

}  // namespace norvane
