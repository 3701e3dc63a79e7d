// The talk command's WAV reader on hostile files: chunk sizes that lie, odd
// chunk padding, formats cut short, then the conversion of whatever it
// accepts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/talk_audio.h"
#include "host/wav_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    fennocap::host::WavSound sound;
    std::string error;
    if (fennocap::host::ParseWav(bytes, sound, error)) {
        // Every sample a file yields is within its data chunk.
        if (sound.samples.size() > size)
            __builtin_trap();
        const auto resampled = fennocap::host::Resample(sound.samples, sound.sampleRate, 8000);
        fennocap::host::EncodeALaw(resampled);
    } else if (error.empty()) {
        __builtin_trap();  // a refusal always says why
    }
    return 0;
}
