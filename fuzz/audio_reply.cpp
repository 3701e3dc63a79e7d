// Audio's readings of device parameter replies: the G.711 codec a list or
// query reply names or allows, the talk-back output's TCP port, a refusal,
// the changes an input needs; and the audio capability text the host stores,
// which must read back what it was written from.
//
// Input: a byte choosing the device input/output number, then the reply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "audio/audio_output_protocol.h"
#include "audio/audio_rtsp_common_channel.h"
#include "control/capabilities.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::uint32_t number = data[0] % 4;
    const std::string reply(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string group = "AudioIn.Ch" + std::to_string(number);

    for (const std::string& codec : {norvane::CurrentG711Codec(reply, group), norvane::ChooseG711Codec(reply, group)}) {
        if (!codec.empty() && codec != "alaw" && codec != "ulaw")
            std::abort();
    }
    // Whatever the device holds, the change asked for is the wanted value.
    const std::string change = norvane::AudioChangeItem(reply, group, "codec", "alaw");
    if (!change.empty() && change != "&codec=alaw")
        std::abort();

    const std::uint16_t port = norvane::AudioOutputPortFromReply(reply, number);
    if (port != 0 && reply.find(std::to_string(port)) == std::string::npos)
        std::abort();
    (void)norvane::IsParameterRefusal(reply);

    norvane::CAudioCapabilities capabilities;
    if (capabilities.FromText(reply)) {
        norvane::CAudioCapabilities again;
        if (!again.FromText(capabilities.ToText()) || again.ChannelCount() != capabilities.ChannelCount() ||
            again.IsStereo() != capabilities.IsStereo()) {
            std::abort();
        }
    }
    return 0;
}
