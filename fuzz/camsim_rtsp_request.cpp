// The emulator's RTSP request reader and Transport header parser. Requests are
// read one after another from the front of the input, as the server does; a
// request must never claim more bytes than there are, and a request read from
// a longer input must read the same from the exact bytes it consumed.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "camsim/media/rtsp_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    for (int i = 0; i < 1000 && !input.empty(); ++i) {
        camsim::RtspRequest request;
        std::size_t consumed = 0;
        const camsim::RtspParse result = camsim::ParseRtspRequest(input, request, consumed);
        if (result != camsim::RtspParse::Complete)
            break;
        if (consumed == 0 || consumed > input.size() || request.body.size() > camsim::kMaxRtspBodyBytes)
            __builtin_trap();
        camsim::RtspRequest again;
        std::size_t consumedAgain = 0;
        if (camsim::ParseRtspRequest(input.substr(0, consumed), again, consumedAgain) != camsim::RtspParse::Complete ||
            consumedAgain != consumed || again.method != request.method || again.body != request.body)
            __builtin_trap();
        if (auto transport = request.Header("Transport"))
            (void)camsim::ParseTransport(*transport);
        (void)camsim::UriPath(request.uri);
        input.remove_prefix(consumed);
    }
    return 0;
}
