// WWW-Authenticate values from a device: each input line is one header value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/http_challenge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> values;
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            values.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    values.push_back(current);
    const auto schemes = norvane::platform::ParseChallengeSchemes(values);
    // The first scheme is always one of those offered.
    if ((schemes.first == 0) != (schemes.supported == 0) || (schemes.first & schemes.supported) != schemes.first)
        std::abort();
    return 0;
}
