/*
 * Runs the RTSP server of an emulated device. An accept thread polls the listening socket, reaps
 * finished connections and expires idle sessions. Each accepted connection gets its own thread,
 * which parses requests and hands them to Handle. Sessions, connections, multicast feeds and the
 * request and sent-unit logs live in maps guarded by mutex_, while streams are stopped and threads
 * joined outside that lock. A multicast feed is shared by every session playing the same path and
 * track, and it stops when its last user ends.
 */
#include "camsim/media/media_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "camsim/media/media_server_internal.h"

namespace camsim {

std::string ReplayPath(const std::string& token) {
    return "replay/" + token;
}

std::string ReplayUri(const std::string& host, uint16_t port, const std::string& token) {
    return "rtsp://" + host + ":" + std::to_string(port) + "/" + ReplayPath(token);
}

// Loops because send may take only part of the buffer. MSG_NOSIGNAL turns a closed peer into a
// failed send rather than SIGPIPE. writeMutex keeps concurrent writers from interleaving bytes.
bool MediaServer::Connection::Write(const void* data, size_t size) {
    std::lock_guard lock(writeMutex);
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

// Frames the data as '$', channel, a 16-bit big-endian length and the bytes. That length field
// caps a frame at 65535 bytes, so larger input is refused.
bool MediaServer::Connection::WriteInterleaved(uint8_t channel, std::span<const uint8_t> bytes) {
    if (bytes.size() > 0xFFFF)
        return false;
    std::vector<uint8_t> frame{'$', channel, static_cast<uint8_t>(bytes.size() >> 8),
                               static_cast<uint8_t>(bytes.size())};
    frame.insert(frame.end(), bytes.begin(), bytes.end());
    return Write(frame.data(), frame.size());
}

MediaServer::MediaServer(MediaServerOptions options)
    : options_(std::move(options)),
      faults_(std::make_shared<MediaFaults>()),
      authenticator_(
          std::make_unique<RtspAuthenticator>(options_.auth, options_.user, options_.password, options_.realm)),
      port_(options_.port),
      replaySpeed_(options_.replaySpeed) {}

MediaServer::~MediaServer() {
    Stop();
}

bool MediaServer::Start(std::string* error) {
    if (running_)
        return true;
    // Closes a half-built socket so that a failed Start leaves listenFd_ at -1 and the server not
    // running. The reason includes the errno text.
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why + ": " + std::strerror(errno);
        if (listenFd_ >= 0)
            ::close(listenFd_);
        listenFd_ = -1;
        return false;
    };
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0)
        return fail("socket");
    const int yes = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in local = MakeAddress(options_.address, port_);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        return fail("bind RTSP port");
    if (::listen(listenFd_, 16) != 0)
        return fail("listen");
    socklen_t length = sizeof local;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&local), &length);
    // Port 0 makes the kernel pick a free port, so the real one is read back. Storing it in port_
    // makes a later Restart bind that same port.
    port_ = ntohs(local.sin_port);
    if (avoidPort_ != 0 && port_ == avoidPort_) {
        // The free port came out as the old one: take another while this one
        // is still held, so it cannot come out again.
        const int held = listenFd_;
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in other = MakeAddress(options_.address, 0);
        const bool rebound = listenFd_ >= 0 &&
                             ::bind(listenFd_, reinterpret_cast<sockaddr*>(&other), sizeof other) == 0 &&
                             ::listen(listenFd_, 16) == 0;
        ::close(held);
        if (!rebound)
            return fail("bind another RTSP port");
        length = sizeof other;
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&other), &length);
        port_ = ntohs(other.sin_port);
    }
    // The port to avoid applies to one Start only.
    avoidPort_ = 0;
    stopping_ = false;
    running_ = true;
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    return true;
}

// Has effect only while stopped. Port 0 means any free port except the current one, which is
// remembered in avoidPort_ for the next Start. A nonzero port is bound as given.
void MediaServer::MoveToPort(uint16_t port) {
    if (running_)
        return;
    avoidPort_ = port == 0 ? port_ : 0;
    port_ = port;
}

void MediaServer::Stop() {
    if (!running_)
        return;
    // The accept thread notices stopping_ within its 100 ms poll. It is joined before the socket
    // is closed so it never polls a closed descriptor.
    stopping_ = true;
    if (acceptThread_.joinable())
        acceptThread_.join();
    ::close(listenFd_);
    listenFd_ = -1;
    CloseAll();
    running_ = false;
}

bool MediaServer::Restart(std::string* error) {
    Stop();
    return Start(error);
}

void MediaServer::CloseAll() {
    // Connections are swapped out under the lock but shut down and joined outside it, because each
    // connection thread takes mutex_ while ending its sessions.
    std::map<uint64_t, std::shared_ptr<Connection>> connections;
    std::map<std::string, std::shared_ptr<Session>> sessions;
    {
        std::lock_guard lock(mutex_);
        connections.swap(connections_);
    }
    for (auto& [id, connection] : connections)
        connection->Shutdown();
    for (auto& [id, connection] : connections) {
        if (connection->thread.joinable())
            connection->thread.join();
    }
    {
        std::lock_guard lock(mutex_);
        // Takes a copy, because EndSession erases from sessions_ under the same mutex.
        sessions = sessions_;
    }
    for (auto& [id, session] : sessions)
        EndSession(session, true);
}

std::string MediaServer::Url(const std::string& path) const {
    return "rtsp://" + options_.address + ":" + std::to_string(port_) + "/" + path;
}

std::vector<std::string> MediaServer::Urls() const {
    std::vector<std::string> urls;
    std::lock_guard lock(mutex_);
    for (const auto& [path, mount] : options_.mounts)
        urls.push_back(Url(path));
    return urls;
}

void MediaServer::AddMount(const std::string& path, MediaMount mount) {
    std::lock_guard lock(mutex_);
    options_.mounts[path] = std::move(mount);
}

void MediaServer::SetForms(const RtspForms& forms) {
    std::lock_guard lock(mutex_);
    options_.forms = forms;
}

RtspForms MediaServer::Forms() const {
    std::lock_guard lock(mutex_);
    return options_.forms;
}

void MediaServer::SetReplaySpeed(double speed) {
    std::lock_guard lock(mutex_);
    // A zero or negative speed falls back to 1.0.
    replaySpeed_ = speed > 0 ? speed : 1.0;
}

std::vector<RtspLogEntry> MediaServer::Requests() const {
    std::lock_guard lock(mutex_);
    return log_;
}

void MediaServer::ClearRequests() {
    std::lock_guard lock(mutex_);
    log_.clear();
}

void MediaServer::Log(RtspLogEntry entry) {
    constexpr size_t kLogLimit = 10000;
    std::lock_guard lock(mutex_);
    // Once the log holds 10000 entries, the older 5000 are dropped before appending, so a full log
    // stays between 5001 and 10000 entries.
    if (log_.size() >= kLogLimit)
        log_.erase(log_.begin(), log_.begin() + kLogLimit / 2);
    log_.push_back(std::move(entry));
}

void MediaServer::CloseConnections() {
    std::lock_guard lock(mutex_);
    for (auto& [id, connection] : connections_)
        connection->Shutdown();
}

std::shared_ptr<SentUnitLog> MediaServer::SentLog(const std::string& path, size_t track) {
    std::lock_guard lock(mutex_);
    // Logs are keyed "path#track" and created on first use, so the sending stream and later
    // queries share one log object.
    auto& log = sentLogs_[path + "#" + std::to_string(track)];
    if (!log)
        log = std::make_shared<SentUnitLog>();
    return log;
}

std::vector<SentUnit> MediaServer::SentUnits(const std::string& path, size_t track) const {
    std::lock_guard lock(mutex_);
    auto it = sentLogs_.find(path + "#" + std::to_string(track));
    return it == sentLogs_.end() ? std::vector<SentUnit>{} : it->second->Snapshot();
}

std::map<std::string, uint64_t> MediaServer::SentTotals() const {
    std::lock_guard lock(mutex_);
    std::map<std::string, uint64_t> totals;
    for (const auto& [key, log] : sentLogs_)
        totals[key] = log->Total();
    return totals;
}

void MediaServer::ClearSentUnits() {
    std::lock_guard lock(mutex_);
    for (auto& [key, log] : sentLogs_)
        log->Clear();
}

size_t MediaServer::SessionCount() const {
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

size_t MediaServer::PlayingStreamCount() const {
    std::lock_guard lock(mutex_);
    size_t count = 0;
    // Counts each running stream of a session, plus one per multicast feed however many sessions
    // share it.
    for (const auto& [id, session] : sessions_) {
        for (const auto& stream : session->streams)
            count += stream && stream->Running();
    }
    for (const auto& [key, feed] : multicast_)
        count += feed->stream && feed->stream->Running();
    return count;
}

void MediaServer::AcceptLoop() {
    while (!stopping_) {
        pollfd waiting{listenFd_, POLLIN, 0};
        // The 100 ms timeout keeps session expiry and thread reaping going even when nobody
        // connects.
        const int ready = ::poll(&waiting, 1, 100);
        ExpireSessions();
        {
            // Reap the threads of connections that ended.
            std::vector<std::shared_ptr<Connection>> ended;
            {
                std::lock_guard lock(mutex_);
                for (auto it = connections_.begin(); it != connections_.end();) {
                    if (it->second->done) {
                        ended.push_back(it->second);
                        it = connections_.erase(it);
                    } else {
                        ++it;
                    }
                }
            }
            // Joined outside the lock. The done flag is set as ServeConnection's last step, so
            // these joins return promptly.
            for (auto& connection : ended)
                connection->thread.join();
        }
        if (ready <= 0)
            continue;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        auto connection = std::make_shared<Connection>();
        connection->fd = fd;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        connection->peerAddress = text;
        timeval sendLimit{3, 0};  // a peer that stops reading cannot hold a stream thread for ever
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
        std::lock_guard lock(mutex_);
        // Once maxConnections is reached, a newly accepted socket is closed at once without a
        // reply.
        if (connections_.size() >= options_.maxConnections) {
            ::close(fd);
            continue;
        }
        connection->id = nextConnection_++;
        connections_[connection->id] = connection;
        // The lambda holds its own shared_ptr, so the connection outlives its removal from
        // connections_.
        connection->thread = std::thread([this, connection] { ServeConnection(connection); });
    }
}

void MediaServer::ServeConnection(std::shared_ptr<Connection> connection) {
    std::string buffer;
    char chunk[4096];
    bool open = true;
    // Bytes pile up in buffer across reads, since one recv may hold part of a request, several
    // requests, or interleaved frames between them.
    while (open && !stopping_) {
        pollfd waiting{connection->fd, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, 200);
        if (ready == 0)
            continue;
        if (ready < 0)
            break;
        const ssize_t got = ::recv(connection->fd, chunk, sizeof chunk, 0);
        if (got <= 0)
            break;
        buffer.append(chunk, static_cast<size_t>(got));
        while (open && !buffer.empty()) {
            if (buffer[0] == '$') {
                // Interleaved RTCP from the client (receiver reports): skip the frame.
                if (buffer.size() < 4)
                    break;
                // A frame is the 4-byte header plus its big-endian length, so length bytes 0x00
                // 0x34 skip 4 + 52 = 56 bytes. A partial frame waits for more input.
                const size_t frame = 4 + ((static_cast<uint8_t>(buffer[2]) << 8) | static_cast<uint8_t>(buffer[3]));
                if (buffer.size() < frame)
                    break;
                buffer.erase(0, frame);
                continue;
            }
            RtspRequest request;
            size_t consumed = 0;
            const RtspParse result = ParseRtspRequest(buffer, request, consumed);
            if (result == RtspParse::Incomplete)
                break;
            // An unparsable request gets 400, its first 256 bytes go to the log, and the
            // connection closes.
            if (result == RtspParse::Malformed) {
                const std::string reply = "RTSP/1.0 400 Bad Request\r\n\r\n";
                connection->Write(reply.data(), reply.size());
                Log({connection->id, "", "", "", 400, buffer.substr(0, 256)});
                open = false;
                break;
            }
            buffer.erase(0, consumed);
            // Handle's result decides whether the connection stays open.
            open = Handle(connection, request);
        }
    }
    // Interleaved sessions die with their connection; UDP ones live on until they expire.
    std::vector<std::shared_ptr<Session>> bound;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, session] : sessions_) {
            if (session->interleavedConnection == connection->id)
                bound.push_back(session);
        }
    }
    for (auto& session : bound)
        EndSession(session, true);
    ::close(connection->fd);
    // Set last, so the accept loop reaps this thread only after its socket is closed and its
    // sessions have ended.
    connection->done = true;
}

void MediaServer::EndSession(const std::shared_ptr<Session>& session, bool sendBye) {
    {
        std::lock_guard lock(mutex_);
        // Erasing first means the rest runs once per session, even when expiry, connection end and
        // CloseAll all reach it. Streams are stopped outside the lock.
        if (sessions_.erase(session->id) == 0)
            return;
    }
    for (auto& stream : session->streams) {
        if (stream)
            stream->Stop(sendBye);
    }
    ReleaseMulticast(*session);
}

void MediaServer::ExpireSessions() {
    const auto now = std::chrono::steady_clock::now();
    const RtspForms forms = Forms();
    const auto limit = std::chrono::seconds(forms.sessionTimeoutSeconds);
    std::vector<std::shared_ptr<Session>> expired;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, session] : sessions_) {
            // With rtcpKeepsAlive on, any change in the receiver-report total across the session's
            // streams refreshes lastActivity.
            if (forms.rtcpKeepsAlive) {
                uint64_t reports = 0;
                for (auto& stream : session->streams)
                    reports += stream ? stream->ReceiverReports() : 0;
                if (reports != session->receiverReportsSeen) {
                    session->receiverReportsSeen = reports;
                    session->lastActivity = now;
                }
            }
            // A session whose media runs inside its RTSP connection lives as long as the connection.
            if (session->interleavedConnection == 0 && now - session->lastActivity > limit)
                expired.push_back(session);
        }
    }
    for (auto& session : expired)
        EndSession(session, true);
}

void MediaServer::StartMulticast(Session& session, size_t track) {
    // One feed per path and track, shared by every session that plays it. users counts the
    // sessions holding it.
    const std::string key = session.path + "#" + std::to_string(track);
    std::shared_ptr<MulticastFeed> feed;
    {
        std::lock_guard lock(mutex_);
        // A second PLAY of the same session keeps the one hold it has.
        for (const auto& held : session.multicastKeys) {
            if (held == key)
                return;
        }
        auto& slot = multicast_[key];
        if (!slot)
            slot = std::make_shared<MulticastFeed>();
        feed = slot;
        ++feed->users;
        session.multicastKeys.push_back(key);
        if (feed->stream)
            return;
    }
    // Only the first user reaches this point. The stream is built outside the lock and stored in
    // the feed afterwards.
    RtpStreamSettings settings;
    settings.clip = session.clips[track];
    settings.payloadType = session.mount.tracks[track].payloadType.value_or(DefaultPayloadType(settings.clip->codec));
    settings.packetizer = options_.packetizer;
    settings.sourceAddress = options_.address;
    settings.senderReportInterval = options_.senderReportInterval;
    settings.faults = faults_;
    settings.sentLog = SentLog(session.path, track);
    settings.live = true;
    if (options_.recordLive)
        settings.recorder = options_.recordLive(session.path, track, settings.clip);
    auto stream = RtpStream::Create(settings);
    if (!stream)
        return;
    RtpDestination destination;
    destination.kind = RtpDestination::Kind::Multicast;
    // Each track takes a pair of ports from the mount's base port: RTP at base + 2 × track and
    // RTCP one above. With base 5000, track 1 uses 5002 and 5003.
    const uint16_t port = static_cast<uint16_t>(session.mount.port + 2 * track);
    destination.rtp = MakeAddress(session.mount.group, port);
    destination.rtcp = MakeAddress(session.mount.group, static_cast<uint16_t>(port + 1));
    destination.ttl = session.mount.ttl;
    stream->SetDestination(destination);
    stream->Start();
    std::lock_guard lock(mutex_);
    feed->stream = std::move(stream);
}

void MediaServer::ReleaseMulticast(Session& session) {
    std::vector<std::unique_ptr<RtpStream>> stopping;
    {
        std::lock_guard lock(mutex_);
        for (const auto& key : session.multicastKeys) {
            auto it = multicast_.find(key);
            if (it == multicast_.end())
                continue;
            // The last user removes the feed. Its stream is moved out and stopped with BYE after
            // the lock is released.
            if (--it->second->users <= 0) {
                if (it->second->stream)
                    stopping.push_back(std::move(it->second->stream));
                multicast_.erase(it);
            }
        }
        session.multicastKeys.clear();
    }
    for (auto& stream : stopping)
        stream->Stop(true);
}

}  // namespace camsim
