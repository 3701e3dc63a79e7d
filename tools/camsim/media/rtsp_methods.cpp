// MediaServer's answers to each RTSP method.

#include <cstdio>
#include <filesystem>
#include <random>

#include "camsim/media/media_server.h"
#include "camsim/media/media_server_internal.h"
#include "camsim/media/sdp_builder.h"

namespace camsim {
namespace {

// "a/b/track2" -> ("a/b", 1); "a/b" -> ("a/b", nothing).
std::pair<std::string, std::optional<size_t>> SplitTrack(const std::string& path) {
    // Only a last segment of "track" plus one to three digits, numbered from 1, is split off.
    // "cam/track2" gives ("cam", 1) and "track1" gives ("", 0), while "track0" or "track1234" stay
    // part of the path.
    const size_t slash = path.rfind('/');
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    if (last.size() > 5 && last.compare(0, 5, "track") == 0) {
        const std::string digits = last.substr(5);
        if (digits.find_first_not_of("0123456789") == std::string::npos && digits.size() <= 3) {
            const size_t number = std::stoul(digits);
            if (number >= 1)
                return {slash == std::string::npos ? std::string{} : path.substr(0, slash), number - 1};
        }
    }
    return {path, std::nullopt};
}

std::string NewSessionId() {
    static std::mt19937_64 random{std::random_device{}()};
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    char text[20];
    // The generator is shared by all callers, hence the mutex. Only 32 of its 64 bits are used,
    // giving eight uppercase hex digits.
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(random()));
    return text;
}

}  // namespace

std::optional<MediaMount> MediaServer::FindMount(const std::string& path) const {
    // A resolver answer takes precedence over the configured mounts, and the mount table is read
    // under the mutex.
    if (options_.resolver) {
        if (auto mount = options_.resolver(path))
            return mount;
    }
    std::lock_guard lock(mutex_);
    auto it = options_.mounts.find(path);
    if (it == options_.mounts.end())
        return std::nullopt;
    return it->second;
}

std::shared_ptr<const Clip> MediaServer::ClipFor(const MediaTrackDescription& track) {
    // A clip from clipSource bypasses both the file lookup and the cache.
    if (options_.clipSource) {
        if (auto clip = options_.clipSource(track.clip))
            return clip;
    }
    std::string file = track.clip.empty() ? DefaultClipFile(track.codec) : track.clip;
    // A bare file name is looked up in clipDirectory; names containing a '/' are used as given.
    if (file.find('/') == std::string::npos && !options_.clipDirectory.empty())
        file = options_.clipDirectory + "/" + file;
    // Loaded clips are cached per file, codec and frame rate, so the same file used with another
    // codec or rate is loaded separately.
    const std::string key = file + "|" + CodecName(track.codec) + "|" + std::to_string(track.frameRate);
    {
        std::lock_guard lock(mutex_);
        if (auto it = clips_.find(key); it != clips_.end())
            return it->second;
    }
    std::shared_ptr<const Clip> clip;
    // Loading runs outside the lock. If two requests miss at once, both load and the later store
    // replaces the earlier entry.
    try {
        clip = std::make_shared<const Clip>(LoadClip(file, track.codec, track.frameRate));
    } catch (const std::exception&) {
        // A load failure gives nullptr, which Describe and Setup answer with 500.
        return nullptr;
    }
    std::lock_guard lock(mutex_);
    clips_[key] = clip;
    return clip;
}

std::shared_ptr<MediaServer::Session> MediaServer::FindSession(const RtspRequest& request) {
    auto header = request.Header("Session");
    if (!header)
        return nullptr;
    // The Session header may carry ";timeout=...", so only the id before the first ';' is looked
    // up.
    const std::string id = Trim(header->substr(0, header->find(';')));
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end())
        return nullptr;
    // Every request naming a known session refreshes its activity time, keep-alives included.
    it->second->lastActivity = std::chrono::steady_clock::now();
    return it->second;
}

std::string MediaServer::SessionHeader(const Session& session) const {
    const RtspForms forms = Forms();
    if (forms.sessionHeader == SessionHeaderForm::WithoutTimeout)
        return "Session: " + session.id + "\r\n";
    return "Session: " + session.id + ";timeout=" + std::to_string(forms.sessionTimeoutSeconds) + "\r\n";
}

bool MediaServer::Handle(const std::shared_ptr<Connection>& connection, const RtspRequest& request) {
    RtspLogEntry entry{connection->id, request.method, request.uri, "", 0, request.text};
    // An injected close for this method logs the request and returns false without writing any
    // reply.
    if (faults_->TakeClose(request.method)) {
        Log(std::move(entry));
        return false;
    }
    Reply reply;
    // Injected failures take effect before authentication. OPTIONS is exempt from authentication,
    // and any other method gets 401 with a fresh challenge.
    if (auto status = faults_->TakeFailure(request.method)) {
        reply.status = *status;
    } else if (request.method != "OPTIONS" && !authenticator_->Check(request)) {
        reply.status = 401;
        reply.headers = authenticator_->Challenge();
    } else if (request.method == "OPTIONS") {
        reply = KeepAlive(request, false);
        reply.headers += "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER\r\n";
    } else if (request.method == "DESCRIBE") {
        reply = Describe(request);
    } else if (request.method == "SETUP") {
        reply = Setup(connection, request);
    } else if (request.method == "PLAY") {
        reply = Play(connection, request);
    } else if (request.method == "TEARDOWN") {
        reply = Teardown(request);
    } else if (request.method == "GET_PARAMETER") {
        reply = KeepAlive(request, true);
    } else {
        reply.status = 501;
    }

    // Reply layout: status line, CSeq echoed when present, Server, the handler's headers,
    // Content-Length only for a non-empty body, then the blank line and the body.
    std::string text = "RTSP/1.0 " + std::to_string(reply.status) + " " + RtspReason(reply.status) + "\r\n";
    if (auto cseq = request.Header("CSeq"))
        text += "CSeq: " + *cseq + "\r\n";
    text += "Server: camsim\r\n" + reply.headers;
    if (!reply.body.empty())
        text += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    text += "\r\n" + reply.body;

    // The log takes the session from the reply's own Session header, so it includes any
    // ";timeout=" suffix.
    if (const size_t at = reply.headers.find("Session: "); at != std::string::npos) {
        entry.session = reply.headers.substr(at + 9, reply.headers.find("\r\n", at) - at - 9);
    }
    entry.status = reply.status;
    Log(std::move(entry));
    const bool written = connection->Write(text.data(), text.size());

    // Media starts after the PLAY reply so that it never overtakes it on an interleaved connection.
    if (written && request.method == "PLAY" && reply.status == 200) {
        auto session = FindSession(request);
        if (!session)
            return written;
        // The counter covers every set-up stream, and each stream started here decrements it from
        // its completion callback.
        size_t remaining = 0;
        for (auto& stream : session->streams)
            remaining += stream != nullptr;
        auto left = std::make_shared<std::atomic<size_t>>(remaining);
        std::weak_ptr<Connection> weak = connection;
        for (auto& stream : session->streams) {
            if (!stream || stream->Running() || stream->Finished())
                continue;
            // The callback holds the connection weakly so that a running stream does not keep it
            // alive. Only sessions bound to an interleaved connection hang up when the count
            // reaches zero.
            stream->Start([left, weak, bound = session->interleavedConnection != 0] {
                // A replay that ran to its end hangs up, as the device does.
                if (--*left == 0 && bound) {
                    if (auto alive = weak.lock())
                        alive->Shutdown();
                }
            });
        }
        // Multicast tracks are started here too, one by one, after the reply has gone out.
        for (size_t track = 0; track < session->multicastTracks.size(); ++track) {
            if (session->multicastTracks[track])
                StartMulticast(*session, track);
        }
    }
    return written;
}

MediaServer::Reply MediaServer::Describe(const RtspRequest& request) {
    Reply reply;
    const std::string path = UriPath(request.uri);
    auto mount = FindMount(path);
    // The path must name a mount with at least one track.
    if (!mount || mount->tracks.empty())
        return {404, "", ""};
    std::string base = request.uri;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    const RtspForms forms = Forms();
    std::vector<std::shared_ptr<const Clip>> clips;
    std::vector<SdpTrack> tracks;
    for (size_t i = 0; i < mount->tracks.size(); ++i) {
        const auto& description = mount->tracks[i];
        auto clip = ClipFor(description);
        if (!clip)
            return {500, "", ""};
        clips.push_back(clip);
        SdpTrack track;
        track.codec = description.codec;
        track.payloadType = description.payloadType.value_or(DefaultPayloadType(description.codec));
        // Control names are 1-based, matching SplitTrack in SETUP: the first track is "track1", or
        // "<base>/track1" in the absolute form.
        track.control = "track" + std::to_string(i + 1);
        if (forms.absoluteControl)
            track.control = base + "/" + track.control;
        track.clip = clip.get();
        if (mount->multicast) {
            track.multicastGroup = mount->group;
            // Each track takes an RTP/RTCP port pair, so with port 5000, track index 1 gets 5002.
            track.multicastPort = static_cast<uint16_t>(mount->port + 2 * i);
            track.multicastTtl = mount->ttl;
        }
        tracks.push_back(track);
    }
    SdpOptions sdp;
    sdp.durationSeconds = mount->durationSeconds;
    sdp.malformed = faults_->MalformedSdp();
    sdp.origin = options_.address;
    reply.body = BuildSdp(tracks, sdp);
    // Content-Base is sent with or without a trailing slash, or left out, as the configured RTSP
    // forms say.
    switch (forms.contentBase) {
        case ContentBaseForm::WithSlash:
            reply.headers += "Content-Base: " + base + "/\r\n";
            break;
        case ContentBaseForm::WithoutSlash:
            reply.headers += "Content-Base: " + base + "\r\n";
            break;
        case ContentBaseForm::Absent:
            break;
    }
    reply.headers += "Content-Type: application/sdp\r\n";
    return reply;
}

MediaServer::Reply MediaServer::Setup(const std::shared_ptr<Connection>& connection, const RtspRequest& request) {
    // A URI without a trackN suffix sets up the first track.
    const auto [path, trackNumber] = SplitTrack(UriPath(request.uri));
    const size_t track = trackNumber.value_or(0);
    auto transportHeader = request.Header("Transport");
    auto transport = transportHeader ? ParseTransport(*transportHeader) : std::nullopt;
    if (!transport)
        return {461, "", ""};

    std::shared_ptr<Session> session;
    // A SETUP carrying a Session header adds a track to that session, which must exist (else 454)
    // and belong to the same mount path (else 459).
    if (request.Header("Session")) {
        session = FindSession(request);
        if (!session)
            return {454, "", ""};
        if (session->path != path)
            return {459, "", ""};
    } else {
        auto mount = FindMount(path);
        if (!mount || mount->tracks.empty())
            return {404, "", ""};
        // A new session gets a copy of its mount and has all its clips loaded up front. It is
        // registered only at the end, once a stream or multicast track is set up.
        session = std::make_shared<Session>();
        session->path = path;
        session->mount = *mount;
        for (const auto& description : mount->tracks) {
            auto clip = ClipFor(description);
            if (!clip)
                return {500, "", ""};
            session->clips.push_back(clip);
        }
        session->streams.resize(mount->tracks.size());
        session->multicastTracks.resize(mount->tracks.size());
    }
    if (track >= session->mount.tracks.size())
        return {404, "", ""};
    // Each track can be set up once per session; a repeat gets 455.
    if (session->streams[track] || session->multicastTracks[track])
        return {455, "", ""};

    Reply reply;
    const auto& mount = session->mount;
    // A multicast mount answers every transport with its group and the track's port pair, while a
    // multicast request on a unicast mount gets 461.
    if (mount.multicast || transport->mode == TransportRequest::Mode::Multicast) {
        if (!mount.multicast)
            return {461, "", ""};
        // A device streaming to a group answers any SETUP with the group: the
        // client joins what the SDP and this header name.
        const uint16_t port = static_cast<uint16_t>(mount.port + 2 * track);
        session->multicastTracks[track] = true;
        reply.headers = "Transport: RTP/AVP;multicast;destination=" + mount.group + ";port=" + std::to_string(port) +
                        "-" + std::to_string(port + 1) + ";ttl=" + std::to_string(mount.ttl) + "\r\n";
    } else {
        // All interleaved tracks of a session must use one connection, so a SETUP from another
        // connection gets 455.
        if (transport->mode == TransportRequest::Mode::Interleaved && session->interleavedConnection != 0 &&
            session->interleavedConnection != connection->id) {
            return {455, "", ""};
        }
        RtpStreamSettings settings;
        settings.clip = session->clips[track];
        settings.payloadType = mount.tracks[track].payloadType.value_or(DefaultPayloadType(settings.clip->codec));
        settings.packetizer = options_.packetizer;
        settings.sourceAddress = options_.address;
        settings.senderReportInterval = options_.senderReportInterval;
        settings.faults = faults_;
        settings.sentLog = SentLog(path, track);
        settings.durationSeconds = mount.durationSeconds;
        // A mount without a duration is live, and only replays take the replay speed, which is
        // read under the mutex.
        settings.live = !mount.durationSeconds;
        if (settings.live && options_.recordLive)
            settings.recorder = options_.recordLive(path, track, settings.clip);
        if (mount.durationSeconds) {
            std::lock_guard lock(mutex_);
            settings.speed = replaySpeed_;
        }
        auto stream = RtpStream::Create(std::move(settings));
        // A failure to create the stream is reported as 453.
        if (!stream)
            return {453, "", ""};
        RtpDestination destination;
        char ssrc[16];
        std::snprintf(ssrc, sizeof ssrc, "%08X", stream->Ssrc());
        if (transport->mode == TransportRequest::Mode::Interleaved) {
            destination.kind = RtpDestination::Kind::Interleaved;
            destination.rtpChannel =
                static_cast<uint8_t>(transport->interleavedRtp >= 0 ? transport->interleavedRtp : 2 * track);
            destination.rtcpChannel = static_cast<uint8_t>(
                transport->interleavedRtcp >= 0 ? transport->interleavedRtcp : destination.rtpChannel + 1);
            std::weak_ptr<Connection> weak = connection;
            // The writer holds the connection weakly, and once the connection is gone, writes
            // report false.
            destination.write = [weak](uint8_t channel, std::span<const uint8_t> bytes) {
                auto alive = weak.lock();
                return alive && alive->WriteInterleaved(channel, bytes);
            };
            session->interleavedConnection = connection->id;
            reply.headers = "Transport: RTP/AVP/TCP;unicast;interleaved=" + std::to_string(destination.rtpChannel) +
                            "-" + std::to_string(destination.rtcpChannel) + ";ssrc=" + ssrc + "\r\n";
        } else {
            destination.kind = RtpDestination::Kind::Udp;
            // UDP media goes to the RTSP peer's address on the client's ports.
            destination.rtp = MakeAddress(connection->peerAddress, transport->clientRtpPort);
            destination.rtcp = MakeAddress(connection->peerAddress, transport->clientRtcpPort);
            reply.headers = "Transport: RTP/AVP;unicast;client_port=" + std::to_string(transport->clientRtpPort) + "-" +
                            std::to_string(transport->clientRtcpPort) +
                            ";server_port=" + std::to_string(stream->ServerRtpPort()) + "-" +
                            std::to_string(stream->ServerRtcpPort()) + ";ssrc=" + ssrc + "\r\n";
        }
        stream->SetDestination(std::move(destination));
        std::lock_guard lock(mutex_);
        session->streams[track] = std::move(stream);
    }

    if (session->id.empty()) {
        std::lock_guard lock(mutex_);
        // The session limit is checked only when registering a new session, and ids are drawn
        // until one is not in use.
        if (sessions_.size() >= options_.maxSessions)
            return {453, "", ""};
        do {
            session->id = NewSessionId();
        } while (sessions_.count(session->id));
        sessions_[session->id] = session;
    }
    reply.headers += SessionHeader(*session);
    return reply;
}

MediaServer::Reply MediaServer::Play(const std::shared_ptr<Connection>&, const RtspRequest& request) {
    auto session = FindSession(request);
    if (!session)
        return {454, "", ""};
    Reply reply;
    reply.headers = SessionHeader(*session);
    char range[64];
    // Replays advertise their length, as in "npt=0.000-12.500", while live mounts leave the end
    // open.
    if (session->mount.durationSeconds) {
        std::snprintf(range, sizeof range, "Range: npt=0.000-%.3f\r\n", *session->mount.durationSeconds);
    } else {
        std::snprintf(range, sizeof range, "Range: npt=0.000-\r\n");
    }
    reply.headers += range;
    std::string base = request.uri;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    std::string info;
    for (size_t track = 0; track < session->streams.size(); ++track) {
        const auto& stream = session->streams[track];
        // RTP-Info lists only set-up streams that are not yet running. Each entry carries a URL
        // built from this request's URI and the stream's next sequence number and RTP timestamp.
        if (!stream || stream->Running())
            continue;
        if (!info.empty())
            info += ",";
        info += "url=" + base + "/track" + std::to_string(track + 1) +
                ";seq=" + std::to_string(stream->NextSequence()) +
                ";rtptime=" + std::to_string(stream->NextTimestamp());
    }
    if (!info.empty())
        reply.headers += "RTP-Info: " + info + "\r\n";
    // The media itself starts in Handle, after this reply is written.
    session->playing = true;
    return reply;
}

MediaServer::Reply MediaServer::Teardown(const RtspRequest& request) {
    // TEARDOWN needs a known session id; an unknown one gets 454.
    auto session = FindSession(request);
    if (!session)
        return {454, "", ""};
    EndSession(session, true);
    return {};
}

MediaServer::Reply MediaServer::KeepAlive(const RtspRequest& request, bool sessionRequired) {
    Reply reply;
    // OPTIONS passes sessionRequired as false, so an unknown Session id is ignored there.
    // GET_PARAMETER with an unknown id gets 454, and one without a Session header succeeds.
    auto session = FindSession(request);
    if (session) {
        reply.headers = SessionHeader(*session);
    } else if (sessionRequired && request.Header("Session")) {
        reply.status = 454;
    }
    return reply;
}

}  // namespace camsim
