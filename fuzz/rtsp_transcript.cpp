// Feeds what a device sends and what the client asks (split at "\n---\n")
// into a session transcript, and checks that a password planted in a URL in
// the middle of arbitrary text never survives the credential removal.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "media/rtsp_transcript.h"

namespace {

constexpr std::string_view kSecret = "PLANTEDSECRET";

std::size_t Count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = text.find(kSecret); at != std::string_view::npos; at = text.find(kSecret, at + 1))
        ++count;
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    norvane::CRtspTranscript transcript(nullptr, "video");
    norvane::RtspClientSettings settings;
    settings.host = "127.0.0.1";
    transcript.Begin(settings, norvane::kRtpOverUdp);
    transcript.Connected(true, 5000);
    for (int messages = 0; messages < 64 && !input.empty(); ++messages) {
        const std::size_t end = input.find("\n---\n");
        std::string_view piece = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 5);
        if (piece.empty())
            continue;
        if (piece[0] & 1)
            transcript.Received(piece.substr(1));
        else
            transcript.Sent(piece.substr(1));
        const std::size_t half = piece.size() / 2;
        const std::string line = std::string(piece.substr(0, half)) + "rtsp://user:" + std::string(kSecret) + "@h/" +
                                 std::string(piece.substr(half));
        // The input may hold the text itself; only the planted one must go.
        if (Count(norvane::rtsp_transcript::RemoveCredentials(line)) > Count(piece))
            __builtin_trap();
    }
    transcript.Failed("fuzz");
    return 0;
}
