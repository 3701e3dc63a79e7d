#pragma once
// The emulated device's RTSP 1.0 server: DESCRIBE/SETUP/PLAY/TEARDOWN with
// OPTIONS and GET_PARAMETER keep-alives, UDP unicast, TCP interleaved and
// multicast delivery from the committed clips, Basic/Digest credentials,
// session time-outs, replay of memory-card recordings, a request log and
// faults on demand. Everything binds to the configured loopback address.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "camsim/media/clip.h"
#include "camsim/media/media_faults.h"
#include "camsim/media/packetizer.h"
#include "camsim/media/rtp_stream.h"
#include "camsim/media/rtsp_auth.h"
#include "camsim/media/rtsp_message.h"
#include "camsim/profile.h"

namespace camsim {

struct MediaTrackDescription {
    MediaCodec codec = MediaCodec::H264;
    std::string clip;       // a path, or a file name in the clip directory
    double frameRate = 25;  // video only
    std::optional<uint8_t> payloadType;
};

// What one RTSP path serves.
struct MediaMount {
    std::vector<MediaTrackDescription> tracks;
    bool multicast = false;  // the SDP names a group; PLAY feeds one shared stream per track
    std::string group;       // multicast group, e.g. "239.1.1.1"
    uint16_t port = 0;       // first track's RTP port; track k uses port + 2k
    uint8_t ttl = 1;
    std::optional<double> durationSeconds;  // a replay: ends with BYE and closes the connection
};

using MountResolver = std::function<std::optional<MediaMount>(const std::string& path)>;

enum class ContentBaseForm {
    WithSlash,     // Content-Base: rtsp://host:port/path/
    WithoutSlash,  // Content-Base: rtsp://host:port/path
    Absent,        // no Content-Base; track URLs resolve against the request URL
};

enum class SessionHeaderForm {
    WithTimeout,     // Session: 1A2B3C4D;timeout=60
    WithoutTimeout,  // Session: 1A2B3C4D
};

// How the device words its replies and keeps sessions; a test may change them
// while the server runs (SetForms).
struct RtspForms {
    ContentBaseForm contentBase = ContentBaseForm::WithSlash;
    SessionHeaderForm sessionHeader = SessionHeaderForm::WithTimeout;
    unsigned sessionTimeoutSeconds = 60;
    bool rtcpKeepsAlive = false;   // receiver reports count as keep-alives
    bool absoluteControl = false;  // a=control carries whole URLs
};

struct MediaServerOptions {
    std::string address = "127.0.0.1";
    uint16_t port = 0;  // 0 = any free port (Port() tells which)
    AuthMode auth = AuthMode::None;
    std::string user = "admin";
    std::string password = "admin";
    std::string realm = "camsim";
    RtspForms forms;
    std::chrono::milliseconds senderReportInterval{5000};
    PacketizerOptions packetizer;
    double replaySpeed = 1.0;                  // media seconds per wall-clock second for replays
    std::string clipDirectory;                 // for clip names without a '/'
    std::map<std::string, MediaMount> mounts;  // fixed paths (no leading '/')
    MountResolver resolver;                    // consulted before mounts when set
    // Clips held in memory (the memory card's recordings), by the name a
    // track gives as its clip; consulted before the clip files.
    std::function<std::shared_ptr<const Clip>(const std::string& name)> clipSource;
    // Recorder of the units a live stream of `path` produces (the memory card); none when unset.
    std::function<std::shared_ptr<UnitRecorder>(const std::string& path, size_t track,
                                                const std::shared_ptr<const Clip>& clip)>
        recordLive;
    size_t maxConnections = 32;
    size_t maxSessions = 64;
};

struct RtspLogEntry {
    uint64_t connection = 0;
    std::string method;
    std::string uri;
    std::string session;  // the Session header sent, if any
    int status = 0;       // 0 = the connection was closed instead of answering
    std::string text;     // the request as received
};

// The path the replay of a memory-card recording is served on, and its URL.
std::string ReplayPath(const std::string& token);
std::string ReplayUri(const std::string& host, uint16_t port, const std::string& token);

class MediaServer {
public:
    explicit MediaServer(MediaServerOptions options);
    ~MediaServer();
    MediaServer(const MediaServer&) = delete;
    MediaServer& operator=(const MediaServer&) = delete;

    bool Start(std::string* error = nullptr);
    void Stop();
    // Drops every connection and session and listens again on the same port.
    bool Restart(std::string* error = nullptr);
    // The next Start listens on `port`; 0 = any free port other than the one
    // used so far. Only while stopped.
    void MoveToPort(uint16_t port);
    bool IsRunning() const { return running_; }

    uint16_t Port() const { return port_; }
    std::string Url(const std::string& path) const;
    // The fixed paths' URLs, for printing.
    std::vector<std::string> Urls() const;

    void AddMount(const std::string& path, MediaMount mount);
    void SetForms(const RtspForms& forms);
    RtspForms Forms() const;
    void SetReplaySpeed(double speed);

    std::vector<RtspLogEntry> Requests() const;
    void ClearRequests();
    MediaFaults& Faults() { return *faults_; }
    RtspAuthenticator& Authenticator() { return *authenticator_; }
    // Closes every RTSP connection now (sessions over UDP stay until they expire).
    void CloseConnections();

    // Units sent on a path's track (0-based), by every session, most recent last.
    std::vector<SentUnit> SentUnits(const std::string& path, size_t track = 0) const;
    // Units sent so far by all sessions, keyed "path#track"; unbounded by the log's limit.
    std::map<std::string, uint64_t> SentTotals() const;
    void ClearSentUnits();
    size_t SessionCount() const;
    size_t PlayingStreamCount() const;

private:
    struct Connection;
    struct Session;
    struct MulticastFeed;
    struct Reply;

    void AcceptLoop();
    void ServeConnection(std::shared_ptr<Connection> connection);
    bool Handle(const std::shared_ptr<Connection>& connection, const RtspRequest& request);
    Reply Describe(const RtspRequest& request);
    Reply Setup(const std::shared_ptr<Connection>& connection, const RtspRequest& request);
    Reply Play(const std::shared_ptr<Connection>& connection, const RtspRequest& request);
    Reply Teardown(const RtspRequest& request);
    Reply KeepAlive(const RtspRequest& request, bool sessionRequired);
    std::string SessionHeader(const Session& session) const;

    std::optional<MediaMount> FindMount(const std::string& path) const;
    std::shared_ptr<const Clip> ClipFor(const MediaTrackDescription& track);
    std::shared_ptr<SentUnitLog> SentLog(const std::string& path, size_t track);
    std::shared_ptr<Session> FindSession(const RtspRequest& request);
    void EndSession(const std::shared_ptr<Session>& session, bool sendBye);
    void ExpireSessions();
    void StartMulticast(Session& session, size_t track);
    void ReleaseMulticast(Session& session);
    void Log(RtspLogEntry entry);
    void CloseAll();

    MediaServerOptions options_;
    std::shared_ptr<MediaFaults> faults_;
    std::unique_ptr<RtspAuthenticator> authenticator_;

    std::atomic<bool> running_{false};
    std::atomic<bool> stopping_{false};
    int listenFd_ = -1;
    uint16_t port_ = 0;
    uint16_t avoidPort_ = 0;  // set by MoveToPort(0)
    std::thread acceptThread_;

    mutable std::mutex mutex_;  // everything below
    std::map<uint64_t, std::shared_ptr<Connection>> connections_;
    std::map<std::string, std::shared_ptr<Session>> sessions_;
    std::map<std::string, std::shared_ptr<MulticastFeed>> multicast_;
    std::map<std::string, std::shared_ptr<const Clip>> clips_;
    std::map<std::string, std::shared_ptr<SentUnitLog>> sentLogs_;
    std::vector<RtspLogEntry> log_;
    uint64_t nextConnection_ = 1;
    double replaySpeed_ = 1.0;
};

}  // namespace camsim
