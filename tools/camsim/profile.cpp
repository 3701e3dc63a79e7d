/*
 * Reads a JSON camera profile into a Profile, checking it as it goes, and finds profile files and
 * clips on disk. Parse fills the top-level fields, then channels, streams and codecs, audio, PTZ,
 * memory-card recordings and credentials, with a missing key mostly keeping the member's own
 * initial value. Every JSON or validation error becomes one runtime_error through Fail, prefixed
 * with the profile name. Load and LoadNamed read a file and name the profile after its file stem.
 * ProfileDirectory and ClipPath both prefer the installed data folder beside the program and fall
 * back to build-time folders.
 */
#include "camsim/profile.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace camsim {
namespace {

using nlohmann::json;

// Every profile error leaves through here with the profile name in front of the reason.
[[noreturn]] void Fail(const std::string& name, const std::string& reason) {
    throw std::runtime_error("profile " + name + ": " + reason);
}

// A missing key gives a default-built Range; a present key must be a two-element array, and a
// non-integer element throws from get.
Range ReadRange(const json& object, const char* key) {
    Range range;
    if (!object.contains(key))
        return range;
    const json& value = object.at(key);
    if (!value.is_array() || value.size() != 2)
        throw std::runtime_error(std::string(key) + " must be [minimum, maximum]");
    range.minimum = value.at(0).get<int>();
    range.maximum = value.at(1).get<int>();
    return range;
}

// An integer is seconds relative to now, so -3600 means one hour before load. A string is read as
// a UTC wall time in the fixed format, converted with timegm.
std::int64_t ReadTime(const json& value, std::int64_t now) {
    if (value.is_number_integer())
        return now + value.get<std::int64_t>();
    const std::string text = value.get<std::string>();
    std::tm parts{};
    std::istringstream stream(text);
    stream >> std::get_time(&parts, "%Y-%m-%dT%H:%M:%S");
    if (stream.fail())
        throw std::runtime_error("bad recording time \"" + text + "\"");
    return static_cast<std::int64_t>(timegm(&parts));
}

// When "current" omits a value, the defaults are the first offered resolution, the lowest quality
// and key-frame interval, and the highest frame rate and bit rate.
CodecOptions ReadCodec(const json& object) {
    CodecOptions codec;
    codec.codec = object.at("codec").get<std::string>();
    if (codec.codec != "h264" && codec.codec != "mjpeg" && codec.codec != "mpeg4") {
        throw std::runtime_error("unknown codec \"" + codec.codec + "\"");
    }
    // value() returns the default only for a missing key; a present key of the wrong type throws.
    codec.resolutions = object.value("resolutions", std::vector<std::string>{});
    codec.quality = ReadRange(object, "quality");
    codec.frameRate = ReadRange(object, "frameRate");
    codec.bitRate = ReadRange(object, "bitRate");
    codec.keyFrameInterval = ReadRange(object, "keyFrameInterval");
    const json current = object.value("current", json::object());
    codec.resolution =
        current.value("resolution", codec.resolutions.empty() ? std::string() : codec.resolutions.front());
    codec.qualityValue = current.value("quality", codec.quality.minimum);
    codec.frameRateValue = current.value("frameRate", codec.frameRate.maximum);
    codec.bitRateValue = current.value("bitRate", codec.bitRate.maximum);
    codec.keyFrameIntervalValue = current.value("keyFrameInterval", codec.keyFrameInterval.minimum);
    codec.clip = object.value("clip", std::string());
    codec.clipFrameRate = object.value("clipFrameRate", 0.0);
    return codec;
}

// A missing key gives an empty list; each item's codec defaults to AudioProfile's own codec and
// must then be g711a or g711u.
std::vector<AudioProfile> ReadAudio(const json& root, const char* key) {
    std::vector<AudioProfile> list;
    for (const json& item : root.value(key, json::array())) {
        AudioProfile audio;
        audio.codec = item.value("codec", audio.codec);
        if (audio.codec != "g711a" && audio.codec != "g711u")
            throw std::runtime_error("unknown audio codec \"" + audio.codec + "\"");
        audio.clip = item.value("clip", std::string());
        list.push_back(audio);
    }
    return list;
}

}  // namespace

// Returns the first codec entry with that name, or nullptr when none matches.
const CodecOptions* StreamProfile::Find(const std::string& codecName) const {
    for (const CodecOptions& options : codecs) {
        if (options.codec == codecName)
            return &options;
    }
    return nullptr;
}

// Matches exact lower-case names only; anything else gives nullopt.
std::optional<AuthMode> ParseAuthMode(const std::string& text) {
    if (text == "none")
        return AuthMode::None;
    if (text == "basic")
        return AuthMode::Basic;
    if (text == "digest")
        return AuthMode::Digest;
    if (text == "digest-qop")
        return AuthMode::DigestQop;
    return std::nullopt;
}

// Inverse of ParseAuthMode; the last return covers a value outside the listed cases.
const char* AuthModeName(AuthMode mode) {
    switch (mode) {
        case AuthMode::None:
            return "none";
        case AuthMode::Basic:
            return "basic";
        case AuthMode::Digest:
            return "digest";
        case AuthMode::DigestQop:
            return "digest-qop";
    }
    return "none";
}

Profile Profile::Parse(const std::string& text, const std::string& name) {
    Profile profile;
    profile.name = name;
    try {
        const json root = json::parse(text);
        // Taken once, so every relative recording time in the profile shares one base.
        const std::int64_t now =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        profile.brand = root.value("brand", std::string());
        profile.productName = root.value("productName", std::string());
        profile.webAddress = root.value("webAddress", std::string());
        profile.firmware = root.value("firmware", std::string());
        profile.mac = root.value("mac", std::string());
        profile.videoStandard = root.value("videoStandard", profile.videoStandard);
        profile.series = root.value("series", profile.series);
        profile.systemInfo = root.value("systemInfo", profile.systemInfo);
        profile.asteriskRequired = root.value("asteriskRequired", profile.asteriskRequired);
        for (const json& channelJson : root.at("channels")) {
            ChannelProfile channel;
            for (const json& streamJson : channelJson.at("streams")) {
                StreamProfile stream;
                // A stream without "index" takes its position within the channel, and the next
                // line refuses any index above 2.
                stream.index = streamJson.value("index", static_cast<unsigned>(channel.streams.size()));
                if (stream.index > 2)
                    throw std::runtime_error("stream index above 2");
                stream.enabled = streamJson.value("enabled", true);
                for (const json& codecJson : streamJson.at("codecs"))
                    stream.codecs.push_back(ReadCodec(codecJson));
                if (stream.codecs.empty())
                    throw std::runtime_error("a stream without codecs");
                // With no "codec" key the first offered codec is current; a named one must appear
                // among the stream's codecs.
                stream.codec = streamJson.value("codec", stream.codecs.front().codec);
                if (!stream.Find(stream.codec))
                    throw std::runtime_error("current codec " + stream.codec + " is not offered");
                channel.streams.push_back(std::move(stream));
            }
            profile.channels.push_back(std::move(channel));
        }
        if (profile.channels.empty())
            throw std::runtime_error("no channels");
        profile.audioInputs = ReadAudio(root, "audioInputs");
        profile.audioOutputs = ReadAudio(root, "audioOutputs");
        profile.digitalInputs = root.value("digitalInputs", 0u);
        profile.digitalOutputs = root.value("digitalOutputs", 0u);
        if (root.contains("ptz")) {
            const json& ptz = root.at("ptz");
            profile.ptz.ptzcam = ptz.value("ptzcam", profile.ptz.ptzcam);
            profile.ptz.uart1 = ptz.value("uart1", profile.ptz.uart1);
            profile.ptz.uart2 = ptz.value("uart2", profile.ptz.uart2);
            profile.ptz.presets = ptz.value("presets", profile.ptz.presets);
            profile.ptz.maxSpeed = ptz.value("maxSpeed", profile.ptz.maxSpeed);
            // Checked only when a "ptz" object is present.
            if (profile.ptz.presets == 0 || profile.ptz.presets > 10000 || profile.ptz.maxSpeed < 1)
                throw std::runtime_error("ptz presets must be 1..10000 and maxSpeed at least 1");
        }
        if (root.contains("memoryCard")) {
            const json& card = root.at("memoryCard");
            profile.memoryCard.present = card.value("present", false);
            for (const json& item : card.value("recordings", json::array())) {
                RecordingProfile recording;
                recording.token = item.at("token").get<std::string>();
                recording.from = ReadTime(item.at("from"), now);
                recording.to = ReadTime(item.at("to"), now);
                recording.channel = item.value("channel", 0u);
                recording.clip = item.value("clip", std::string());
                // A recording may begin and end at the same second; only a start after its end is
                // refused.
                if (recording.from > recording.to)
                    throw std::runtime_error("recording " + recording.token + " ends before it begins");
                profile.memoryCard.recordings.push_back(recording);
            }
        }
        if (root.contains("credentials")) {
            const json& credentials = root.at("credentials");
            profile.credentials.user = credentials.value("user", profile.credentials.user);
            profile.credentials.password = credentials.value("password", profile.credentials.password);
            profile.credentials.realm = credentials.value("realm", profile.credentials.realm);
            // Defaults to the name of the current mode, so a credentials object without "auth"
            // keeps it.
            const std::string mode = credentials.value("auth", std::string(AuthModeName(profile.credentials.mode)));
            const auto parsed = ParseAuthMode(mode);
            if (!parsed)
                throw std::runtime_error("unknown auth mode \"" + mode + "\"");
            profile.credentials.mode = *parsed;
        }
        profile.talkbackPort = root.value("talkbackPort", 0);
    } catch (const std::runtime_error& error) {
        Fail(name, error.what());
    } catch (const std::exception& error) {
        Fail(name, error.what());
    }
    return profile;
}

// Binary mode passes the file bytes through unchanged; the profile name is the file stem, so
// "profiles/dome.json" gives "dome".
Profile Profile::Load(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream)
        Fail(file.string(), "cannot be read");
    std::ostringstream text;
    text << stream.rdbuf();
    return Parse(text.str(), file.stem().string());
}

namespace {

// An installed emulator finds its profiles and clips under
// <prefix>/share/fennocap/camsim, next to its bin folder; a build tree uses
// the source folders.
std::filesystem::path InstalledDataDirectory() {
    std::error_code error;
    // /proc/self/exe is Linux-specific; if it cannot be read the result is an empty path.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    // A program in <prefix>/bin lands two levels up at <prefix>, then in the data folder under
    // share.
    return program.parent_path().parent_path() / "share" / "fennocap" / "camsim";
}

}  // namespace

// Uses the installed profiles folder if it exists, otherwise the folder set by CAMSIM_PROFILE_DIR
// at build time.
std::filesystem::path Profile::ProfileDirectory() {
    const std::filesystem::path installed = InstalledDataDirectory() / "profiles";
    std::error_code error;
    return std::filesystem::is_directory(installed, error) ? installed : std::filesystem::path(CAMSIM_PROFILE_DIR);
}

Profile Profile::LoadNamed(const std::string& name) {
    // Names are file stems: refuse anything that could walk out of the folder.
    if (name.empty() || name.find_first_of("/\\") != std::string::npos || name.front() == '.') {
        Fail(name, "not a profile name");
    }
    // ".json" is appended, so callers pass the bare stem as returned by Names.
    return Load(ProfileDirectory() / (name + ".json"));
}

// An unreadable folder leaves the iterator at its end and gives an empty list; names come back
// sorted.
std::vector<std::string> Profile::Names() {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(ProfileDirectory(), error)) {
        if (entry.path().extension() == ".json")
            names.push_back(entry.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The clip name is joined to the chosen folder without checking that the file exists.
std::filesystem::path ClipPath(const std::string& clip) {
    const std::filesystem::path installed = InstalledDataDirectory() / "clips";
    std::error_code error;
    return (std::filesystem::is_directory(installed, error) ? installed : std::filesystem::path(CAMSIM_CLIP_DIR)) /
           clip;
}

}  // namespace camsim
