// Detection's reading of a device's VideoCodec query and list replies into
// the stream model, and the capability text built from that model, which the
// host stores and the channels read back: whatever a device answers, the text
// must read back to the very resolutions and ranges detection found.
//
// Input: a flags byte (bit 0: NTSC), then the query reply, a line "===", and
// the list reply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "control/codec_model.h"
#include "control/stream_caps.h"

namespace {

bool SameRange(const norvane::STREAM_RANGE& a, const norvane::STREAM_RANGE& b) {
    return a.minimum == b.minimum && a.maximum == b.maximum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::uint32_t standard = data[0] & 1;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t separator = input.find("\n===\n");
    const std::string_view query = input.substr(0, separator);
    const std::string_view list =
        separator == std::string_view::npos ? std::string_view() : input.substr(separator + 5);

    (void)norvane::SeriesFromResolutionValue(query);
    std::vector<norvane::StreamCodecModel> streams;
    if (norvane::ParseCodecModel(query, list, standard, streams) != norvane::CodecModelResult::kOk)
        return 0;
    if (streams.size() > norvane::kMaxStreams)
        std::abort();

    for (const norvane::StreamCodecModel& stream : streams) {
        const std::string text = norvane::BuildStreamCapabilityText(stream);
        for (const norvane::CodecRecord& record : stream.codecs) {
            if (record.caps.resolutions.empty())
                continue;
            const char* name = record.encoding == norvane::kEncodingH264    ? "h264"
                               : record.encoding == norvane::kEncodingMPEG4 ? "mpeg4"
                                                                            : "mjpeg";
            const auto caps = norvane::FindStreamCaps(text, name);
            if (!caps || !SameRange(caps->quality, record.caps.quality) ||
                !SameRange(caps->frameRate, record.caps.frameRate) || !SameRange(caps->bitRate, record.caps.bitRate) ||
                !SameRange(caps->keyFrameInterval, record.caps.keyFrameInterval) ||
                caps->resolutions.size() != record.caps.resolutions.size()) {
                std::abort();
            }
            for (std::size_t i = 0; i < caps->resolutions.size(); ++i) {
                const auto& read = caps->resolutions[i];
                const auto& found = record.caps.resolutions[i];
                if (read.text != found.text || read.width == 0 || read.height == 0)
                    std::abort();
            }
        }
    }
    return 0;
}
