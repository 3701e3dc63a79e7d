// The reply of a device's digital-input list and of an output switch. The
// first byte chooses how many inputs are asked for.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "io/input_states.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint32_t count = data[0] % 20;
    const std::string_view reply(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto states = norvane::ParseInputStates(reply, count);
    if (states.size() != count) {
        std::abort();
    }
    for (uint32_t state : states) {
        if (state > 2) {
            std::abort();
        }
    }
    // Replies cut at every byte, as a device that drops the connection sends them.
    for (size_t cut = 0; cut <= reply.size() && cut < 512; ++cut) {
        (void)norvane::ParseInputStates(reply.substr(0, cut), count);
    }
    (void)norvane::OutputSwitchAccepted(reply);
    return 0;
}
