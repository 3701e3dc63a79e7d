// The emulator's HTTP request parser: the same bytes fed whole and in two
// pieces (cut where the first byte says) must give the same requests, and no
// request may exceed the parser's limits.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "camsim/http_message.h"

namespace {

struct Parsed {
    std::vector<std::string> requests;  // method, target, body size and verdict of each
    bool refused = false;               // the connection ends after a refused request
};

void Drain(camsim::RequestParser& parser, camsim::RequestParser::State state, Parsed& parsed) {
    // Bounded: every complete request consumes bytes.
    for (int i = 0; i < 1000 && state != camsim::RequestParser::State::NeedMore; ++i) {
        parsed.refused = state == camsim::RequestParser::State::Error;
        const camsim::HttpRequest request = parser.Take();
        if (request.body.size() > camsim::kMaxBodyBytes || request.headers.size() > camsim::kMaxHeaderCount)
            __builtin_trap();
        parsed.requests.push_back(request.method + ' ' + request.target + ' ' + std::to_string(request.body.size()) +
                                  ' ' + std::to_string(request.rejectStatus));
        if (parsed.refused)
            return;
        state = parser.Feed({});
    }
}

Parsed Run(std::string_view input, std::size_t cut) {
    Parsed parsed;
    camsim::RequestParser parser;
    const std::string_view pieces[2] = {input.substr(0, cut), input.substr(cut)};
    for (std::string_view piece : pieces) {
        if (parsed.refused)
            break;
        Drain(parser, parser.Feed(piece), parsed);
    }
    return parsed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t cut = input.empty() ? 0 : data[0] % (input.size() + 1);
    const Parsed whole = Run(input, input.size());
    const Parsed split = Run(input, cut);
    if (whole.requests != split.requests)
        __builtin_trap();
    return 0;
}
