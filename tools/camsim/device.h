// The whole emulated device: parameter tree, HTTP(S) interface, device clock,
// digital I/O, PTZ log, memory card, request log and fault knobs. Tests run it
// in-process; fennocap-camsim is a command line around it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "camsim/card_ring.h"
#include "camsim/faults.h"
#include "camsim/parameter_tree.h"
#include "camsim/profile.h"
#include "camsim/request_log.h"

namespace camsim {

class HttpServer;
class DeviceHandlers;
class DeviceMedia;

struct DeviceOptions {
    std::uint16_t httpPort = 0;       // 0 = any free port
    bool https = false;               // also serve HTTPS with a self-signed certificate
    std::uint16_t httpsPort = 0;      // 0 = any free port
    std::optional<AuthMode> auth;     // overrides the profile's mode
    std::optional<std::string> user;  // override the profile's credentials
    std::optional<std::string> password;
    std::chrono::milliseconds restartOutage{1500};  // how long a warm boot keeps every interface down
    // "rtsp://host[:port][/path]": the Server.RTSP values announce this server
    // instead of the device's own media side (which still runs for replays and
    // talk-back). With a path, every stream points at it; without one, each
    // stream keeps its own path on that server.
    std::optional<std::string> externalRtsp;
    // How much of its live output the memory card keeps, in recordings of
    // at most `segmentSeconds`.
    CardRingOptions cardRing;
};

// An RTSP server named by DeviceOptions::externalRtsp.
struct RtspLocation {
    std::string host;
    std::uint16_t port = 554;
    std::string path;  // "" or "/..."
};
// nullopt when the text is not "rtsp://host[:port][/path]" with a port in
// 1..65535 and no space or control character (the values go into reply lines).
std::optional<RtspLocation> ParseRtspLocation(const std::string& url);

// One PTZ request as the device received it.
struct PtzRecord {
    unsigned ptzId = 0;
    std::string command;   // "cpantiltmove", "czoommove", "gotodevicepreset", ...
    std::string argument;  // "-10,0", "3", ...
};

class Device {
public:
    explicit Device(Profile profile, DeviceOptions options = {});
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Binds every interface on 127.0.0.1; false (and a reason) when a port is taken.
    bool Start(std::string* error = nullptr);
    void Stop();
    bool IsRunning() const;

    // A warm boot: every interface goes down for the restart outage and comes
    // back on the same ports with the same tree. Returns at once; the outage
    // runs on its own thread.
    void Restart();
    // Waits until no restart is in progress; false on time-out.
    bool WaitRestarted(std::chrono::milliseconds limit) const;
    unsigned RestartCount() const { return restarts_.load(); }

    const Profile& GetProfile() const { return profile_; }
    std::string Address() const { return "127.0.0.1"; }
    std::uint16_t HttpPort() const { return httpPort_; }
    std::uint16_t HttpsPort() const { return httpsPort_; }
    std::uint16_t RtspPort() const { return rtspPort_; }
    std::string HttpUrl() const;  // "http://127.0.0.1:port"

    // Credentials the device currently expects.
    AuthMode Auth() const { return auth_; }
    const std::string& User() const { return user_; }
    const std::string& Password() const { return password_; }

    ParameterTree& Parameters() { return tree_; }
    std::optional<std::string> GetParameter(const std::string& name) const { return tree_.Get(name); }
    bool SetParameter(const std::string& name, const std::string& value) { return tree_.Set(name, value); }
    // Writes the RTSP port into every Server.RTSP port key (the media side calls
    // it once it listens); with an external RTSP server the keys keep announcing that one.
    void SetRtspPort(std::uint16_t port);

    RequestLog& Requests() { return requests_; }
    Faults& GetFaults() { return faults_; }

    // Digital I/O: 0-based indexes; inputs as a test or a command sets them.
    bool SetDigitalInput(unsigned index, bool closed);
    std::optional<bool> DigitalOutput(unsigned index) const;  // true = "on"

    std::vector<PtzRecord> PtzCommands() const;
    void ClearPtzCommands();

    // The device clock: host UTC plus an offset that System.DateTime updates
    // change. The local time it reports is that UTC time in the zone the device
    // applied last: a new TZ.name takes effect at a warm boot or timezone.cgi.
    std::chrono::system_clock::time_point DeviceTime() const;
    void SetClockOffset(std::chrono::seconds offset);
    std::chrono::seconds ClockOffset() const;
    std::string AppliedTimeZone() const;
    int ZoneOffsetSeconds() const;
    void ApplyTimeZone();

    // Memory-card search paging: at most `pageSize` recordings per result page
    // (0 = all), after `searchingPages` empty "Searching" pages.
    void SetSearchPaging(unsigned pageSize, unsigned searchingPages);
    // The card's recordings of the live streams (when the profile has a card).
    CardRing& Card() { return *card_; }

    // ---- media side (camsim-media) -------------------------------------------
    // The RTSP server, replays and talk-back ports (media/device_media.h); they
    // start and stop with the other interfaces and keep their ports over restarts.
    DeviceMedia& Media() { return *media_; }
    // ---------------------------------------------------------------------------

private:
    friend class DeviceHandlers;

    void BuildTree();
    // Rewrites every Server.RTSP port and url; an empty path keeps each url's own.
    void AnnounceRtsp(const RtspLocation& location);
    bool StartInterfaces(std::string* error);
    void StopInterfaces();
    void RecordPtz(PtzRecord record);

    Profile profile_;
    DeviceOptions options_;
    AuthMode auth_;
    std::string user_;
    std::string password_;

    ParameterTree tree_;
    RequestLog requests_;
    Faults faults_;

    std::unique_ptr<DeviceHandlers> handlers_;
    std::unique_ptr<HttpServer> http_;
    std::unique_ptr<HttpServer> https_;
    std::uint16_t httpPort_ = 0;
    std::uint16_t httpsPort_ = 0;
    std::uint16_t rtspPort_ = 554;
    std::optional<RtspLocation> externalRtsp_;
    std::unique_ptr<CardRing> card_;
    std::unique_ptr<DeviceMedia> media_;

    mutable std::mutex stateMutex_;
    mutable std::condition_variable restartDone_;
    bool running_ = false;
    bool restarting_ = false;
    std::thread restartThread_;
    std::atomic<unsigned> restarts_{0};

    mutable std::mutex ptzMutex_;
    std::vector<PtzRecord> ptz_;

    std::atomic<std::int64_t> clockOffsetSeconds_{0};
    std::string appliedZone_;  // guarded by stateMutex_
};

}  // namespace camsim
