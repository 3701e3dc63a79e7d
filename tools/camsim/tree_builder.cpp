/*
 * Turns a profile into the device's parameter keys. BuildParameterTree clears the tree and then
 * runs one Add helper per group (system, video, RTSP, audio, digital inputs and outputs, date and
 * time). Each helper writes keys with a current value and, for settable keys, an allowed-values
 * text built by IntRange or Choices. RtspKeyPrefix and StreamPath fix the key and URL naming that
 * AddRtsp uses, and TimeZoneList feeds both the TZ keys and TimeZoneOffset.
 */
#include "camsim/tree_builder.h"

#include <cstdio>

namespace camsim {
namespace {

// Allowed-values text of a writable integer: Range{1, 65535} gives "int|rw|1|65535".
std::string IntRange(const Range& range) {
    return "int|rw|" + std::to_string(range.minimum) + "|" + std::to_string(range.maximum);
}

std::string IntRange(int minimum, int maximum) {
    return IntRange(Range{minimum, maximum});
}

// Allowed-values text of a writable choice: {"yes", "no"} gives "enum|rw|yes,no", and an empty
// list gives just "enum|rw|".
std::string Choices(const std::vector<std::string>& choices) {
    std::string text = "enum|rw|";
    for (std::size_t i = 0; i < choices.size(); ++i)
        text += (i ? "," : "") + choices[i];
    return text;
}

// Indexed by stream index; StreamPath maps any index above 2 to the first entry.
const char* kStreamOrdinal[] = {"firststream", "secondstream", "thirdstream"};

// Streams are keyed by their own index, not by their position, so St2 may be the only stream of a
// channel. Each codec a stream offers gets its own subgroup, whichever codec is current.
void AddVideo(const Profile& profile, ParameterTree& tree) {
    const std::string channels = std::to_string(profile.channels.size());
    tree.Add("VideoIn.nbrofchannel", channels, "", false);
    for (std::size_t c = 0; c < profile.channels.size(); ++c) {
        tree.Add("VideoIn.Ch" + std::to_string(c) + ".standard", profile.videoStandard, Choices({"ntsc", "pal"}));
    }
    tree.Add("VideoCodec.nbrofchannel", channels, "", false);
    for (std::size_t c = 0; c < profile.channels.size(); ++c) {
        const ChannelProfile& channel = profile.channels[c];
        const std::string ch = "VideoCodec.Ch" + std::to_string(c);
        tree.Add(ch + ".nbrofstream", std::to_string(channel.streams.size()), "", false);
        for (const StreamProfile& stream : channel.streams) {
            const std::string st = ch + ".St" + std::to_string(stream.index);
            std::vector<std::string> codecNames;
            for (const CodecOptions& codec : stream.codecs)
                codecNames.push_back(codec.codec);
            tree.Add(st + ".enable", stream.enabled ? "yes" : "no", Choices({"yes", "no"}));
            tree.Add(st + ".standard", stream.codec, Choices(codecNames));
            for (const CodecOptions& codec : stream.codecs) {
                const std::string prefix = st + "." + codec.codec;
                tree.Add(prefix + ".resolution", codec.resolution, Choices(codec.resolutions));
                // MJPEG has only a quality and a frame rate. The other codecs get a fixed "cbr"
                // rate control, a bit-rate limit, a key-frame interval (pcount), a qvalue and a
                // frame rate.
                if (codec.codec == "mjpeg") {
                    tree.Add(prefix + ".quality", std::to_string(codec.qualityValue), IntRange(codec.quality));
                    tree.Add(prefix + ".maxfps", std::to_string(codec.frameRateValue), IntRange(codec.frameRate));
                } else {
                    tree.Add(prefix + ".bitratectrl", "cbr", Choices({"cbr", "vbr"}));
                    tree.Add(prefix + ".maxbitrate", std::to_string(codec.bitRateValue), IntRange(codec.bitRate));
                    tree.Add(prefix + ".pcount", std::to_string(codec.keyFrameIntervalValue),
                             IntRange(codec.keyFrameInterval));
                    tree.Add(prefix + ".qvalue", std::to_string(codec.qualityValue), IntRange(codec.quality));
                    tree.Add(prefix + ".maxfps", std::to_string(codec.frameRateValue), IntRange(codec.frameRate));
                }
            }
        }
    }
}

void AddRtsp(const Profile& profile, std::uint16_t rtspPort, ParameterTree& tree) {
    const std::string port = std::to_string(rtspPort);
    tree.Add("Server.RTSP.enable", "yes", Choices({"yes", "no"}));
    for (std::size_t c = 0; c < profile.channels.size(); ++c) {
        const unsigned channel = static_cast<unsigned>(c);
        const std::string s = RtspKeyPrefix(profile, channel);
        tree.Add(s + ".port", port, IntRange(1, 65535));
        for (const StreamProfile& stream : profile.channels[c].streams) {
            const std::string rtp = ".RTP" + std::to_string(stream.index);
            // The unicast URL sits under an extra "Unicast" level, while the multicast one sits
            // directly under the prefix. For example, "Server.RTSP.S0.RTP1.url" ends in
            // "ch0_multicast_secondstream".
            tree.Add(s + ".Unicast" + rtp + ".url",
                     "rtsp://127.0.0.1:" + port + "/" + StreamPath(channel, stream.index, false), "", false);
            tree.Add(s + rtp + ".url", "rtsp://127.0.0.1:" + port + "/" + StreamPath(channel, stream.index, true), "",
                     false);
            tree.Add(s + rtp + ".enable", "no", Choices({"yes", "no"}));
            tree.Add(s + rtp + ".includeaudio", "no", Choices({"yes", "no"}));
            char group[32];
            std::snprintf(group, sizeof group, "239.0.%u.%u", channel, stream.index + 1);
            tree.Add(s + rtp + ".address", group);
            // Ports step by 4 per stream, with room for three streams per channel. Channel 1,
            // stream 2 gives 5560 + 4 * (3 + 2) = 5580, so streams with index 0 to 2 never share a
            // port.
            tree.Add(s + rtp + ".port", std::to_string(5560 + 4 * (3 * channel + stream.index)), IntRange(1024, 65535));
        }
    }
}

// Every audio channel starts disabled at volume 128. A profile codec of "g711a" maps to "alaw",
// and any other codec maps to "ulaw".
void AddAudio(const Profile& profile, ParameterTree& tree) {
    tree.Add("AudioIn.nbrofchannel", std::to_string(profile.audioInputs.size()), "", false);
    for (std::size_t i = 0; i < profile.audioInputs.size(); ++i) {
        const std::string in = "AudioIn.Ch" + std::to_string(i);
        tree.Add(in + ".enable", "no", Choices({"yes", "no"}));
        tree.Add(in + ".standard", "mic-mono", Choices({"mic-mono", "line-mono"}));
        tree.Add(in + ".volume", "128", IntRange(0, 255));
        tree.Add(in + ".adc.frequency", "8000", Choices({"8000", "16000"}));
        tree.Add(in + ".adc.codec", profile.audioInputs[i].codec == "g711a" ? "alaw" : "ulaw",
                 Choices({"alaw", "ulaw"}));
    }
    tree.Add("AudioOut.nbrofchannel", std::to_string(profile.audioOutputs.size()), "", false);
    for (std::size_t i = 0; i < profile.audioOutputs.size(); ++i) {
        const std::string out = "AudioOut.Ch" + std::to_string(i);
        tree.Add(out + ".enable", "no", Choices({"yes", "no"}));
        tree.Add(out + ".standard", "line-mono", Choices({"line-mono", "speaker-mono"}));
        tree.Add(out + ".volume", "128", IntRange(0, 255));
        tree.Add(out + ".source", "rtsp", Choices({"rtsp", "tcp"}));
        tree.Add(out + ".codec", profile.audioOutputs[i].codec == "g711a" ? "alaw" : "ulaw", Choices({"alaw", "ulaw"}));
        // Starts at the profile's talkbackPort, in the range 0..65535.
        tree.Add(out + ".tcp.port", std::to_string(profile.talkbackPort), IntRange(0, 65535));
    }
}

// Input states are read-only, hence the literal "enum|ro|..." text instead of Choices, which
// always writes "rw".
void AddInputsOutputs(const Profile& profile, ParameterTree& tree) {
    tree.Add("DIDO.DI.nbrofchannel", std::to_string(profile.digitalInputs), "", false);
    for (unsigned i = 0; i < profile.digitalInputs; ++i) {
        tree.Add("DIDO.DI.Ch" + std::to_string(i) + ".trig", "open", "enum|ro|open,close", false);
    }
    tree.Add("DIDO.DO.nbrofchannel", std::to_string(profile.digitalOutputs), "", false);
    for (unsigned i = 0; i < profile.digitalOutputs; ++i) {
        tree.Add("DIDO.DO.Ch" + std::to_string(i) + ".trig", "off", Choices({"on", "off"}));
    }
    // Firmware ships with every input wired to an output; the driver unwires them.
    for (unsigned i = 1; i <= profile.digitalInputs; ++i) {
        // Rule names count from 1 (di1do, di2do, ...) although the DI channels count from 0.
        tree.Add("Event.Rule.di.di" + std::to_string(i) + "do", "1", Choices({"0", "1"}));
    }
}

// Writes the identity keys, then the System.Info group when the profile has one, then the
// recording keys that only the "ipn" series carries. A present memory card switches recording to
// "always", stored on the card.
void AddSystem(const Profile& profile, ParameterTree& tree) {
    tree.Add("Brand.brand", profile.brand, "", false);
    tree.Add("Brand.prodshortname", profile.productName, "", false);
    tree.Add("Brand.weburl", profile.webAddress, "", false);
    tree.Add("Version.firmware", profile.firmware, "", false);
    tree.Add("Network.eth0.mac", profile.mac, "", false);
    tree.Add("Network.eth0.ipaddress", "127.0.0.1", "", false);
    if (profile.systemInfo) {
        std::string aliases;
        // Precondition: the profile has a channel, and the first stream's current codec is one
        // that the stream offers, because front() and Find's result are used directly.
        const ChannelProfile& first = profile.channels.front();
        if (!first.streams.empty()) {
            const CodecOptions* codec = first.streams.front().Find(first.streams.front().codec);
            for (const std::string& resolution : codec->resolutions) {
                // Only aliases are listed: an entry that starts with a digit and holds an 'x' is a
                // "WxH" size, so {"hd720", "1280x720"} yields "hd720".
                if (resolution.find('x') != std::string::npos && isdigit(static_cast<unsigned char>(resolution[0])))
                    continue;
                aliases += (aliases.empty() ? "" : ",") + resolution;
            }
        }
        tree.Add("System.Info.resolution.alias", aliases, "", false);
        tree.Add("System.Info.nbrofaudioin", std::to_string(profile.audioInputs.size()), "", false);
        tree.Add("System.Info.nbrofaudioout", std::to_string(profile.audioOutputs.size()), "", false);
        tree.Add("System.Info.nbrofdi", std::to_string(profile.digitalInputs), "", false);
        tree.Add("System.Info.nbrofdo", std::to_string(profile.digitalOutputs), "", false);
        tree.Add("System.Info.option.ptzcam", profile.ptz.ptzcam, "", false);
        tree.Add("System.Info.option.uart1", profile.ptz.uart1, "", false);
        tree.Add("System.Info.option.uart2", profile.ptz.uart2, "", false);
    }
    if (profile.series == "ipn") {
        const bool card = profile.memoryCard.present;
        tree.Add("Record.Dat.source", "ch0", Choices({"ch0"}));
        tree.Add("Record.recmode", card ? "always" : "none", Choices({"none", "always", "event"}));
        tree.Add("Record.Storage.target", card ? "sdcard" : "none", Choices({"none", "sdcard"}));
    }
}

// The series picks the sync defaults and the name of the daylight-saving key: TZ.DST.enabled for
// "ipn" and TZ.enabledst otherwise.
void AddDateTime(const Profile& profile, ParameterTree& tree) {
    // The clock keys are refreshed from the device clock before every answer.
    tree.Add("System.DateTime.second", "0", IntRange(0, 59));
    tree.Add("System.DateTime.minute", "0", IntRange(0, 59));
    tree.Add("System.DateTime.hour", "0", IntRange(0, 23));
    tree.Add("System.DateTime.day", "1", IntRange(1, 31));
    tree.Add("System.DateTime.month", "1", IntRange(1, 12));
    tree.Add("System.DateTime.year", "2026", IntRange(2000, 2037));
    const bool newer = profile.series == "ipn";
    tree.Add("System.DateTime.syncsource", newer ? "ntp" : "rtc", Choices({"rtc", "ntp", "pc"}));
    tree.Add("System.DateTime.syncinterval", newer ? "1h" : "none", Choices({"none", "1h", "24h"}));
    std::vector<std::string> names;
    // TZ.name accepts the part of each entry before the comma, such as "Tokyo", while each
    // TZ<i>.name holds the whole entry.
    for (const std::string& entry : TimeZoneList())
        names.push_back(entry.substr(0, entry.find(',')));
    tree.Add("System.DateTime.TZ.name", "UTC", Choices(names));
    tree.Add("System.DateTime.TZ.nbroftimezone", std::to_string(TimeZoneList().size()), "", false);
    for (std::size_t i = 0; i < TimeZoneList().size(); ++i) {
        tree.Add("System.DateTime.TZ.TZ" + std::to_string(i) + ".name", TimeZoneList()[i], "", false);
    }
    if (newer) {
        tree.Add("System.DateTime.TZ.DST.enabled", "no", Choices({"yes", "no"}));
    } else {
        tree.Add("System.DateTime.TZ.enabledst", "no", Choices({"yes", "no"}));
    }
    tree.Add("System.Power.control", "none", Choices({"none", "warmboot"}));
}

}  // namespace

// Channel 2 of a multi-channel device gives "Server.RTSP.S0.Ch2". On a single-channel device the
// channel number goes into the S part.
std::string RtspKeyPrefix(const Profile& profile, unsigned channel) {
    if (profile.channels.size() > 1)
        return "Server.RTSP.S0.Ch" + std::to_string(channel);
    return "Server.RTSP.S" + std::to_string(channel);
}

// StreamPath(1, 2, true) gives "ch1_multicast_thirdstream".
std::string StreamPath(unsigned channel, unsigned streamIndex, bool multicast) {
    return "ch" + std::to_string(channel) + (multicast ? "_multicast_" : "_unicast_") +
           kStreamOrdinal[streamIndex > 2 ? 0 : streamIndex];
}

// Built once, on the first call, as a function-local static, and returned by reference.
const std::vector<std::string>& TimeZoneList() {
    // A device's own list: the city (or GMT form) before the comma is the zone
    // name that TZ.name takes; what follows "(" is only shown to a user.
    static const std::vector<std::string> list = {
        "GMT12,GMT-12:00(International Date Line West)",
        "Hawaii,GMT-10:00(Hawaii)",
        "Alaska,GMT-09:00(Alaska)",
        "Pacific,GMT-08:00(Pacific Time, US and Canada)",
        "Mountain,GMT-07:00(Mountain Time, US and Canada)",
        "Central,GMT-06:00(Central Time, US and Canada)",
        "Eastern,GMT-05:00(Eastern Time, US and Canada)",
        "Atlantic,GMT-04:00(Atlantic Time, Canada)",
        "Newfoundland,GMT-03:30(Newfoundland)",
        "Sao_Paulo,GMT-03:00(Brasilia)",
        "Azores,GMT-01:00(Azores)",
        "UTC,GMT+00:00(Coordinated Universal Time)",
        "London,GMT+00:00(Dublin, Edinburgh, Lisbon, London)",
        "Amsterdam,GMT+01:00(Amsterdam, Berlin, Rome, Stockholm, Vienna)",
        "Brussels,GMT+01:00(Brussels, Copenhagen, Madrid, Paris)",
        "Athens,GMT+02:00(Athens, Bucharest)",
        "Helsinki,GMT+02:00(Helsinki, Kyiv, Riga, Sofia, Tallinn, Vilnius)",
        "Cairo,GMT+02:00(Cairo)",
        "Moscow,GMT+03:00(Moscow, St. Petersburg)",
        "Tehran,GMT+03:30(Tehran)",
        "Dubai,GMT+04:00(Abu Dhabi, Muscat)",
        "Karachi,GMT+05:00(Islamabad, Karachi)",
        "Kolkata,GMT+05:30(Chennai, Kolkata, Mumbai, New Delhi)",
        "Bangkok,GMT+07:00(Bangkok, Hanoi, Jakarta)",
        "Beijing,GMT+08:00(Beijing, Chongqing, Hong Kong)",
        "Tokyo,GMT+09:00(Osaka, Sapporo, Tokyo)",
        "Seoul,GMT+09:00(Seoul)",
        "Sydney,GMT+10:00(Canberra, Melbourne, Sydney)",
        "Auckland,GMT+12:00(Auckland, Wellington)",
    };
    return list;
}

// Matches the whole name only: "Tok" fails against "Tokyo" because the comma must sit right after
// the name's length.
std::optional<int> TimeZoneOffset(const std::string& name) {
    for (const std::string& entry : TimeZoneList()) {
        const std::size_t comma = entry.find(',');
        if (entry.compare(0, comma, name) != 0 || comma != name.size())
            continue;
        // The nine characters after the comma are read at fixed positions: the sign at 3, the
        // hours at 4 and the minutes at 7. "Newfoundland,GMT-03:30" gives -(3 * 3600 + 30 * 60) =
        // -12600.
        const std::string gmt = entry.substr(comma + 1, 9);  // "GMT+hh:mm"
        const int sign = gmt[3] == '-' ? -1 : 1;
        const int hours = std::stoi(gmt.substr(4, 2));
        const int minutes = std::stoi(gmt.substr(7, 2));
        return sign * (hours * 3600 + minutes * 60);
    }
    return std::nullopt;
}

// Clears the tree first, so a rebuild, for example with another RTSP port, starts from an empty
// tree.
void BuildParameterTree(const Profile& profile, std::uint16_t rtspPort, ParameterTree& tree) {
    tree.Clear();
    AddSystem(profile, tree);
    AddVideo(profile, tree);
    AddRtsp(profile, rtspPort, tree);
    AddAudio(profile, tree);
    AddInputsOutputs(profile, tree);
    AddDateTime(profile, tree);
}

}  // namespace camsim
