#include "base/param_value.h"

namespace norvane {
namespace {

std::string_view TrimBlanks(std::string_view text) {
    constexpr std::string_view blanks = " \t";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    const size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

}  // namespace

std::string GetParamValue(std::string_view reply, std::string_view name, std::string_view separator,
                          std::string_view lineEnds) {
    if (reply.empty() || name.empty() || separator.empty() || lineEnds.empty())
        return {};

    size_t searchFrom = 0;
    while (searchFrom < reply.size()) {
        const size_t occurrence = reply.find(name, searchFrom);
        if (occurrence == std::string_view::npos)
            break;

        size_t lineStart = 0;
        if (occurrence > 0) {
            const size_t previousEnd = reply.find_last_of(lineEnds, occurrence - 1);
            if (previousEnd != std::string_view::npos)
                lineStart = previousEnd + 1;
        }
        size_t lineEnd = reply.find_first_of(lineEnds, occurrence);
        if (lineEnd == std::string_view::npos)
            lineEnd = reply.size();

        const size_t separatorAt = reply.find(separator, occurrence);
        // The separator has to sit wholly on this line; one that starts on it
        // but runs past the line end would put the value before its start.
        if (separatorAt != std::string_view::npos && separatorAt + separator.size() <= lineEnd &&
            TrimBlanks(reply.substr(lineStart, separatorAt - lineStart)) == name) {
            const size_t valueStart = separatorAt + separator.size();
            return std::string(reply.substr(valueStart, lineEnd - valueStart));
        }
        // A name that ends exactly where the line ends leaves lineEnd at the
        // occurrence's end, so this always moves forward.
        searchFrom = lineEnd + 1;
    }
    return {};
}

}  // namespace norvane
