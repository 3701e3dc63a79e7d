/*
 * Maps the simulated device's profile and parameters onto media-server mounts. ResolveDeviceMount
 * turns a requested RTSP path into tracks. A replay path is served from a memory-card recording in
 * the profile or from a clip held by the card, and any other path is matched against the device's
 * configured stream URLs to get video, optional audio and multicast settings. DeviceMedia builds a
 * MediaServer whose resolver, live-recording hook and clip source all call back into the Device
 * held by reference, so the Device must outlive it. Start launches the server and talkback
 * receivers and writes their ports back into the device.
 */
#include "camsim/media/device_media.h"

#include "camsim/device.h"
#include "camsim/tree_builder.h"

namespace camsim {
namespace {

std::optional<MediaCodec> VideoCodec(const std::string& name) {
    if (name == "h264")
        return MediaCodec::H264;
    if (name == "mjpeg")
        return MediaCodec::Jpeg;
    if (name == "mpeg4")
        return MediaCodec::Mpeg4;
    return std::nullopt;
}

// The driver-set parameter VideoCodec.Ch<c>.St<s>.standard overrides the profile codec. Codec
// options are looked up under that effective name, so switching codec also switches the clip
// options, and an unknown name yields no track.
std::optional<MediaTrackDescription> VideoTrack(Device& device, unsigned channel, unsigned streamIndex) {
    const Profile& profile = device.GetProfile();
    if (channel >= profile.channels.size())
        return std::nullopt;
    const std::string key = "VideoCodec.Ch" + std::to_string(channel) + ".St" + std::to_string(streamIndex);
    for (const StreamProfile& stream : profile.channels[channel].streams) {
        if (stream.index != streamIndex)
            continue;
        const std::string name = device.GetParameter(key + ".standard").value_or(stream.codec);
        const auto codec = VideoCodec(name);
        const CodecOptions* options = stream.Find(name);
        if (!codec)
            return std::nullopt;
        MediaTrackDescription track;
        track.codec = *codec;
        track.clip = options && !options->clip.empty() ? ClipPath(options->clip).string()
                                                       : ClipPath(DefaultClipFile(*codec)).string();
        track.frameRate = options && options->clipFrameRate > 0 ? options->clipFrameRate : DefaultClipFrameRate(*codec);
        return track;
    }
    return std::nullopt;
}

std::optional<MediaTrackDescription> AudioTrack(Device& device, unsigned input) {
    const Profile& profile = device.GetProfile();
    if (input >= profile.audioInputs.size())
        return std::nullopt;
    // Any value other than "alaw", including a missing parameter, which defaults to "ulaw",
    // selects Pcmu.
    const std::string codec = device.GetParameter("AudioIn.Ch" + std::to_string(input) + ".adc.codec").value_or("ulaw");
    MediaTrackDescription track;
    track.codec = codec == "alaw" ? MediaCodec::Pcma : MediaCodec::Pcmu;
    const std::string& clip = profile.audioInputs[input].clip;
    // The profile's clip is in the codec the profile names; another codec set by the driver plays its own clip.
    const bool clipMatches =
        !clip.empty() && (profile.audioInputs[input].codec == "g711a") == (track.codec == MediaCodec::Pcma);
    track.clip = ClipPath(clipMatches ? clip : DefaultClipFile(track.codec)).string();
    return track;
}

struct PathKey {
    unsigned channel = 0;
    unsigned stream = 0;
    bool multicast = false;
    std::string prefix;  // Server.RTSP.S0 or Server.RTSP.S0.Ch<c>
};

// Unicast keys carry a ".Unicast" infix. Per stream the unicast URL is checked first, and the
// first URL whose path matches wins.
std::optional<PathKey> FindPath(Device& device, const std::string& path) {
    const Profile& profile = device.GetProfile();
    for (unsigned channel = 0; channel < profile.channels.size(); ++channel) {
        const std::string prefix = RtspKeyPrefix(profile, channel);
        for (const StreamProfile& stream : profile.channels[channel].streams) {
            for (bool multicast : {false, true}) {
                const std::string key =
                    prefix + (multicast ? "" : ".Unicast") + ".RTP" + std::to_string(stream.index) + ".url";
                const auto url = device.GetParameter(key);
                if (url && UriPath(*url) == path)
                    return PathKey{channel, stream.index, multicast, prefix};
            }
        }
    }
    return std::nullopt;
}

}  // namespace

namespace {

// The clip name under which a card recording is served.
std::string CardClipName(const std::string& token) {
    return "card:" + token;
}

}  // namespace

std::optional<MediaMount> ResolveDeviceMount(Device& device, const std::string& path) {
    const Profile& profile = device.GetProfile();
    // ReplayPath("") yields the shared prefix of every replay path. Whatever follows that prefix
    // is taken as the recording token.
    const std::string replayPrefix = ReplayPath("");
    if (path.rfind(replayPrefix, 0) == 0) {
        const std::string token = path.substr(replayPrefix.size());
        for (const RecordingProfile& recording : profile.memoryCard.recordings) {
            if (recording.token != token)
                continue;
            // The video settings come from stream 0 of the recording's channel, or from stream 1
            // when stream 0 has no usable track.
            auto video = VideoTrack(device, recording.channel, 0);
            if (!video)
                video = VideoTrack(device, recording.channel, 1);
            if (!video)
                return std::nullopt;
            if (!recording.clip.empty()) {
                video->clip = ClipPath(recording.clip).string();
                // Without a dot, rfind gives npos and npos + 1 is 0, so the whole name becomes the
                // extension. An unknown extension keeps the stream's codec.
                const std::string ext = recording.clip.substr(recording.clip.rfind('.') + 1);
                if (ext == "h264")
                    video->codec = MediaCodec::H264;
                else if (ext == "mjpeg")
                    video->codec = MediaCodec::Jpeg;
                else if (ext == "m4v")
                    video->codec = MediaCodec::Mpeg4;
                video->frameRate = DefaultClipFrameRate(video->codec);
            }
            MediaMount mount;
            mount.tracks.push_back(*video);
            // The to minus from span is taken as seconds and clamped to at least 1.
            mount.durationSeconds = static_cast<double>(std::max<int64_t>(recording.to - recording.from, 1));
            return mount;
        }
        std::size_t units = 0;
        // Tokens not listed in the profile fall back to recordings the card made itself.
        if (auto clip = device.Card().ReplayClip(token, &units)) {
            MediaTrackDescription track;
            track.codec = clip->codec;
            track.clip = CardClipName(token);
            // At 3600 ticks per unit this gives 25 fps, and a zero tick step falls back to 25.
            track.frameRate = clip->ticksPerUnit != 0 ? 90000.0 / clip->ticksPerUnit : 25;
            MediaMount mount;
            mount.tracks.push_back(track);
            // For example, 250 units at 3600 ticks give 10 seconds.
            mount.durationSeconds = static_cast<double>(units) * clip->ticksPerUnit / 90000.0;
            return mount;
        }
        return std::nullopt;
    }
    const auto key = FindPath(device, path);
    if (!key)
        return std::nullopt;
    auto video = VideoTrack(device, key->channel, key->stream);
    if (!video)
        return std::nullopt;
    MediaMount mount;
    mount.tracks.push_back(*video);
    const std::string rtp = key->prefix + ".RTP" + std::to_string(key->stream);
    // Multicast audio follows the stream's includeaudio flag, while unicast audio follows the
    // channel's audio input enable. The audio input index is the channel number.
    const bool audio =
        key->multicast
            ? device.GetParameter(rtp + ".includeaudio").value_or("no") == "yes"
            : device.GetParameter("AudioIn.Ch" + std::to_string(key->channel) + ".enable").value_or("no") == "yes";
    if (audio) {
        // A channel with no matching audio input gets a video-only mount.
        if (auto track = AudioTrack(device, key->channel))
            mount.tracks.push_back(*track);
    }
    if (key->multicast) {
        mount.multicast = true;
        mount.group = device.GetParameter(rtp + ".address").value_or("239.0.0.1");
        // std::stoi throws on a non-numeric port value, and the exception leaves the resolver.
        mount.port = static_cast<uint16_t>(std::stoi(device.GetParameter(rtp + ".port").value_or("5560")));
        mount.ttl = 1;
    }
    return mount;
}

std::vector<std::string> DevicePaths(Device& device) {
    std::vector<std::string> paths;
    const Profile& profile = device.GetProfile();
    for (unsigned channel = 0; channel < profile.channels.size(); ++channel) {
        const std::string prefix = RtspKeyPrefix(profile, channel);
        for (const StreamProfile& stream : profile.channels[channel].streams) {
            for (bool multicast : {false, true}) {
                const std::string key =
                    prefix + (multicast ? "" : ".Unicast") + ".RTP" + std::to_string(stream.index) + ".url";
                if (auto url = device.GetParameter(key))
                    paths.push_back(UriPath(*url));
            }
        }
    }
    return paths;
}

DeviceMedia::DeviceMedia(Device& device) : device_(device) {
    MediaServerOptions options;
    options.auth = device.Auth();
    options.user = device.User();
    options.password = device.Password();
    options.realm = device.GetProfile().credentials.realm;
    // Each callback captures the Device by reference.
    options.resolver = [&device](const std::string& path) {
        return ResolveDeviceMount(device, path);
    };
    if (device.GetProfile().memoryCard.present) {
        // The card records the recording stream (stream 0) of each channel,
        // as the device sends it.
        options.recordLive = [&device](const std::string& path, size_t track,
                                       const std::shared_ptr<const Clip>& clip) -> std::shared_ptr<UnitRecorder> {
            // Only unicast stream 0 and only its first track are recorded. Any other request
            // returns nullptr, so nothing is recorded.
            const auto key = FindPath(device, path);
            if (!key || key->stream != 0 || key->multicast || track != 0)
                return nullptr;
            return device.Card().Open(path, key->channel, clip);
        };
    }
    options.clipSource = [&device](const std::string& name) -> std::shared_ptr<const Clip> {
        // Only names carrying the card prefix are served, and every other clip name returns
        // nullptr.
        if (name.rfind(CardClipName(""), 0) != 0)
            return nullptr;
        return device.Card().ReplayClip(name.substr(CardClipName("").size()));
    };
    server_ = std::make_unique<MediaServer>(std::move(options));
    const Profile& profile = device.GetProfile();
    // Receivers exist only when the profile sets a talkback port, with one receiver per audio
    // output.
    if (profile.talkbackPort != 0) {
        for (size_t i = 0; i < profile.audioOutputs.size(); ++i)
            talkback_.push_back(std::make_unique<TalkbackReceiver>());
    }
}

DeviceMedia::~DeviceMedia() {
    Stop();
}

bool DeviceMedia::Start(std::string* error) {
    if (!server_->Start(error))
        return false;
    // The server must start first so its bound port is known before it is published to the device.
    device_.SetRtspPort(server_->Port());
    for (size_t i = 0; i < talkback_.size(); ++i) {
        if (!talkback_[i]->Start(error)) {
            // A failing receiver stops the server and every receiver, including those already
            // started, and its message is left in error.
            Stop();
            return false;
        }
        // Each audio output's parameter receives the port its receiver actually bound.
        device_.SetParameter("AudioOut.Ch" + std::to_string(i) + ".tcp.port", std::to_string(talkback_[i]->Port()));
    }
    return true;
}

void DeviceMedia::Stop() {
    // Receivers are stopped before the server.
    for (auto& receiver : talkback_)
        receiver->Stop();
    server_->Stop();
}

TalkbackReceiver* DeviceMedia::Talkback(size_t output) {
    return output < talkback_.size() ? talkback_[output].get() : nullptr;
}

// Live stream URLs come first, followed by one replay URI per profile recording. Replays the card
// holds outside the profile are not listed.
std::vector<std::string> DeviceMedia::Urls() {
    std::vector<std::string> urls;
    for (const auto& path : DevicePaths(device_))
        urls.push_back(server_->Url(path));
    for (const RecordingProfile& recording : device_.GetProfile().memoryCard.recordings) {
        urls.push_back(ReplayUri(device_.Address(), server_->Port(), recording.token));
    }
    return urls;
}

}  // namespace camsim
