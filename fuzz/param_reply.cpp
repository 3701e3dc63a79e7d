// Parameter replies and stream capability texts from a device or host:
// GetParamValue with the separators and line ends its callers use, and the
// capability record reader. The first input line is the name to look up.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/param_value.h"
#include "control/stream_caps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    const std::string_view name = newline == std::string_view::npos ? input.substr(0, 32) : input.substr(0, newline);
    const std::string_view reply = newline == std::string_view::npos ? input : input.substr(newline + 1);

    static constexpr std::string_view kForms[][2] = {{"=", "\r\n"}, {":", "\r\n"}, {" ", ";\r\n"}, {"=", ",\r\n"}};
    for (const auto& form : kForms) {
        const std::string value = norvane::GetParamValue(reply, name, form[0], form[1]);
        // A value is a piece of the reply that never crosses a line end.
        if (!value.empty() &&
            (reply.find(value) == std::string_view::npos || value.find_first_of(form[1]) != std::string::npos))
            std::abort();
    }

    for (const char* codec : {"h264", "mpeg4", "mjpeg"}) {
        if (const auto caps = norvane::FindStreamCaps(input, codec)) {
            for (const auto& resolution : caps->resolutions) {
                if (resolution.width == 0 || resolution.height == 0 || resolution.text.empty())
                    std::abort();
            }
        }
    }
    return 0;
}
