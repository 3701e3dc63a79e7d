// The whole emulated device: parameter tree, HTTP(S) interface, device clock,
// digital I/O, PTZ log, memory card, request log and fault knobs. Tests run it
// in-process; fennocap-camsim is a command line around it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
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
    // Clock and zone settings the device starts with, instead of the profile's.
    std::optional<std::string> timeZone;      // a TZ.name of the device's list, applied from the start
    std::optional<bool> daylightSaving;       // TZ.enabledst or TZ.DST.enabled, whichever the firmware has
    std::optional<std::string> syncSource;    // rtc, ntp or pc
    std::optional<std::string> syncInterval;  // none, 1h or 24h
    // true: older firmware (TZ.enabledst, no timezone.cgi: a new zone applies
    // at a warm boot); false: newer (TZ.DST.enabled, timezone.cgi applies it).
    std::optional<bool> olderZoneForm;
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

// Where a PTZ head points. Every move request advances it by its speeds
// (one step per request), so tests can see that a preset recall brings it
// back to the stored place.
struct PtzPosition {
    long pan = 0;    // -18000..18000
    long tilt = 0;   // -9000..9000
    long zoom = 0;   // 0..10000
    long focus = 0;  // 0..10000
    bool operator==(const PtzPosition&) const = default;
};

// One PTZ request as the device received it.
struct PtzRecord {
    unsigned ptzId = 0;
    std::string command;   // "cpantiltmove", "czoommove", "gotodevicepreset", ...
    std::string argument;  // "-10,0", "3", ...
    std::string reply;     // "#200|OK|ptz" or the device error line
    PtzPosition position;  // after the request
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
    // The same warm boot, after which the RTSP server listens on `rtspPort`
    // (0 = any free port other than the old one) and every Server.RTSP value
    // announces it, as a device does that takes its port afresh at boot.
    void RestartOnNewRtspPort(std::uint16_t rtspPort = 0);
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
    // The head of PTZ channel `ptzId` (1-based) and its stored presets by number.
    PtzPosition GetPtzPosition(unsigned ptzId) const;
    std::map<unsigned, PtzPosition> PtzPresets(unsigned ptzId) const;
    // Called with every PTZ record as it is made (the program prints them).
    void SetPtzObserver(std::function<void(const PtzRecord&)> observer);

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
    // DeviceOptions' clock and zone settings; false (and a reason) for a value
    // the device would not take.
    bool ApplyClockOptions(std::string* error);
    // Rewrites every Server.RTSP port and url; an empty path keeps each url's own.
    void AnnounceRtsp(const RtspLocation& location);
    void BeginRestart(std::optional<std::uint16_t> newRtspPort);
    bool StartInterfaces(std::string* error);
    void StopInterfaces();
    // Applies one valid PTZ command (moves, presets) and records it; the
    // device's reply line.
    std::string ApplyPtz(PtzRecord record);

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
    std::string optionsError_;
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
    std::map<unsigned, PtzPosition> ptzPositions_;                    // by ptzId
    std::map<unsigned, std::map<unsigned, PtzPosition>> ptzPresets_;  // by ptzId, then number
    std::function<void(const PtzRecord&)> ptzObserver_;

    std::atomic<std::int64_t> clockOffsetSeconds_{0};
    std::string appliedZone_;  // guarded by stateMutex_
};

}  // namespace camsim
