// GetParamValue on a list reply of realistic size (about 30 KB): the whole
// VideoCodec tree of a four-channel video server with three streams each.

#include <benchmark/benchmark.h>

#include <string>

#include "base/param_value.h"

namespace {

std::string MakeListReply() {
    static const char* const kCodecKeys[] = {"resolution", "maxfps",    "maxfps2",  "qvalue",   "bitratectrl",
                                             "maxbitrate", "pcount",    "quality",  "profile",  "gop",
                                             "minqvalue",  "maxqvalue", "cropping", "snapshot", "iframeinterval"};
    static const char* const kCodecs[] = {"h264", "mjpeg", "mpeg4"};
    std::string reply;
    for (int channel = 0; channel < 4; ++channel) {
        for (int stream = 0; stream < 3; ++stream) {
            const std::string group = "VideoCodec.Ch" + std::to_string(channel) + ".St" + std::to_string(stream);
            reply += group + ".enable=yes\r\n" + group + ".standard=h264\r\n";
            for (const char* codec : kCodecs) {
                for (const char* key : kCodecKeys)
                    reply += group + "." + codec + "." + key + "=" + std::to_string(1000 + channel * 100 + stream) +
                             "|range|1-4096\r\n";
            }
        }
    }
    return reply;
}

const std::string& Reply() {
    static const std::string reply = MakeListReply();
    return reply;
}

void BM_GetParamValue(benchmark::State& state, const char* name) {
    const std::string& reply = Reply();
    for (auto _ : state)
        benchmark::DoNotOptimize(norvane::GetParamValue(reply, name));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(reply.size()));
    state.counters["reply_bytes"] = static_cast<double>(reply.size());
}

BENCHMARK_CAPTURE(BM_GetParamValue, first_line, "VideoCodec.Ch0.St0.enable");
BENCHMARK_CAPTURE(BM_GetParamValue, middle, "VideoCodec.Ch2.St0.h264.maxbitrate");
// "maxfps" is also the start of every "maxfps2": each of those lines is a near miss.
BENCHMARK_CAPTURE(BM_GetParamValue, last_channel_maxfps, "VideoCodec.Ch3.St2.mpeg4.maxfps");
BENCHMARK_CAPTURE(BM_GetParamValue, missing, "VideoCodec.Ch9.St0.h264.resolution");

}  // namespace

BENCHMARK_MAIN();
