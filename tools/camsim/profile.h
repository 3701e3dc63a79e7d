// A model description for the emulator: what the device reports about itself
// and what it streams. Profiles are JSON files in tools/camsim/profiles/; the
// parameter tree, the HTTP answers and the media server are all built from one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace camsim {

// Inclusive range of an integer setting as `action=query` reports it.
struct Range {
    int minimum = 0;
    int maximum = 0;
};

// One encoder a stream offers: its allowed values, its current settings and
// the clip (a file name in tests/data) that feeds it.
struct CodecOptions {
    std::string codec;                     // "h264", "mjpeg" or "mpeg4"
    std::vector<std::string> resolutions;  // aliases ("hd720") or "WxH" texts
    Range quality;                         // qvalue (h264, mpeg4) or quality (mjpeg)
    Range frameRate;                       // maxfps
    Range bitRate;                         // maxbitrate, kbit/s (h264, mpeg4)
    Range keyFrameInterval;                // pcount (h264, mpeg4)
    // Current settings.
    std::string resolution;
    int qualityValue = 0;
    int frameRateValue = 0;
    int bitRateValue = 0;
    int keyFrameIntervalValue = 0;
    std::string clip;
    double clipFrameRate = 0;  // units per second the clip is sent at; 0: the codec's usual rate
};

struct StreamProfile {
    unsigned index = 0;  // 0, 1 or 2 (St0..St2)
    std::string codec;   // the current "standard"
    bool enabled = true;
    std::vector<CodecOptions> codecs;  // every encoder the stream offers

    const CodecOptions* Find(const std::string& codecName) const;
};

struct ChannelProfile {
    std::vector<StreamProfile> streams;
};

struct AudioProfile {
    std::string codec = "g711u";  // "g711a" or "g711u"
    std::string clip;             // raw G.711 file in tests/data (inputs only)
};

struct PtzOptions {
    std::string ptzcam = "none";  // System.Info.option.ptzcam
    std::string uart1 = "none";
    std::string uart2 = "none";
    // Device preset numbers run 1..presets; speeds -maxSpeed..maxSpeed.
    unsigned presets = 256;
    int maxSpeed = 100;
};

struct RecordingProfile {
    std::string token;
    // Seconds since 1970-01-01 UTC. In the JSON a recording time is either an
    // ISO text ("2026-12-12T10:00:00Z") or a number of seconds relative to the
    // moment the profile is loaded (negative = in the past), so that a profile
    // can hold recordings that always cover the last minutes.
    std::int64_t from = 0;
    std::int64_t to = 0;
    unsigned channel = 0;
    std::string clip;
};

struct MemoryCard {
    bool present = false;
    std::vector<RecordingProfile> recordings;
};

enum class AuthMode { None, Basic, Digest, DigestQop };

std::optional<AuthMode> ParseAuthMode(const std::string& text);  // "none", "basic", "digest", "digest-qop"
const char* AuthModeName(AuthMode mode);

struct Credentials {
    std::string user = "admin";
    std::string password = "admin";
    AuthMode mode = AuthMode::Digest;
    std::string realm = "camsim";
};

struct Profile {
    std::string name;                    // the profile's file name without ".json"
    std::string brand;                   // Brand.brand
    std::string productName;             // Brand.prodshortname
    std::string webAddress;              // Brand.weburl
    std::string firmware;                // Version.firmware
    std::string mac;                     // Network.eth0.mac, "00:11:22:33:44:55"
    std::string videoStandard = "ntsc";  // VideoIn.Ch*.standard: "pal" or "ntsc"
    // "ipe" (older series: resolution aliases) or "ipn" (newer: "WxH" lists,
    // memory card, System.Info group).
    std::string series = "ipn";
    bool systemInfo = true;  // whether the System.Info group exists
    // Some firmware lists a nested group only when asked with ".*"; a plain
    // "VideoCodec.Ch0.St0" then answers "not found group parameter".
    bool asteriskRequired = false;
    std::vector<ChannelProfile> channels;
    std::vector<AudioProfile> audioInputs;
    std::vector<AudioProfile> audioOutputs;
    unsigned digitalInputs = 0;
    unsigned digitalOutputs = 0;
    PtzOptions ptz;
    MemoryCard memoryCard;
    Credentials credentials;
    // Reported in AudioOut.Ch*.tcp.port until the media side puts the port of
    // its talk-back listener there; 0 = the device offers no TCP audio port.
    int talkbackPort = 0;

    // Throws std::runtime_error with the file and the reason on a bad profile.
    static Profile Load(const std::filesystem::path& file);
    static Profile LoadNamed(const std::string& name);  // from ProfileDirectory()
    static Profile Parse(const std::string& json, const std::string& name);
    static std::filesystem::path ProfileDirectory();
    static std::vector<std::string> Names();
};

// Full path of a clip named in a profile.
std::filesystem::path ClipPath(const std::string& clip);

}  // namespace camsim
