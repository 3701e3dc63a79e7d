/*
 * Simulates a networked camera made of a parameter tree built from a profile, HTTP and optional
 * HTTPS servers, a media side and a memory card ring, and runs their lifecycle. The constructor
 * builds the tree and applies option overrides. Start brings the interfaces up once. Restart uses
 * a background thread that stops the interfaces, waits out the outage and brings them back unless
 * Stop intervenes. stateMutex_ guards the running and restart flags and the applied zone, and
 * restartDone_ wakes waiters. PTZ state has its own mutex, and the clock offset is atomic.
 */
#include "camsim/device.h"

#include <cstdlib>

#include <algorithm>

#include <string>

#include "camsim/device_handlers.h"
#include "camsim/http_server.h"
#include "camsim/media/device_media.h"
#include "camsim/tree_builder.h"

namespace camsim {

// Each option overrides its profile credential field separately. The tree is built before
// AnnounceRtsp and the clock options edit it, and handlers, card and media are created after that.
// A clock-option error is kept in optionsError_ for Start to report.
Device::Device(Profile profile, DeviceOptions options)
    : profile_(std::move(profile)),
      options_(std::move(options)),
      auth_(options_.auth.value_or(profile_.credentials.mode)),
      user_(options_.user.value_or(profile_.credentials.user)),
      password_(options_.password.value_or(profile_.credentials.password)) {
    BuildTree();
    // An unparsable URL leaves externalRtsp_ empty, and Start then refuses to run.
    if (options_.externalRtsp) {
        externalRtsp_ = ParseRtspLocation(*options_.externalRtsp);
        if (externalRtsp_)
            AnnounceRtsp(*externalRtsp_);
    }
    ApplyClockOptions(&optionsError_);
    appliedZone_ = tree_.Get("System.DateTime.TZ.name").value_or("UTC");
    handlers_ = std::make_unique<DeviceHandlers>(*this);
    card_ = std::make_unique<CardRing>(options_.cardRing);
    // The card stamps its recordings with the device's own clock.
    card_->SetClockOffset([this] { return clockOffsetSeconds_.load() * 1000000; });
    media_ = std::make_unique<DeviceMedia>(*this);
}

Device::~Device() {
    Stop();
}

void Device::BuildTree() {
    BuildParameterTree(profile_, rtspPort_, tree_);
}

// Applies the options in order and stops at the first invalid one; earlier changes are not rolled
// back. olderZoneForm renames the daylight-saving parameter while keeping its value, so
// daylightSaving afterwards sets whichever name now exists.
bool Device::ApplyClockOptions(std::string* error) {
    auto fail = [error](const std::string& reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (options_.olderZoneForm) {
        const bool older = *options_.olderZoneForm;
        // Reads the current value from either form, defaulting to "no".
        const std::string dst = tree_.Get("System.DateTime.TZ.enabledst")
                                    .value_or(tree_.Get("System.DateTime.TZ.DST.enabled").value_or("no"));
        tree_.Remove("System.DateTime.TZ.enabledst");
        tree_.Remove("System.DateTime.TZ.DST.enabled");
        tree_.Add(older ? "System.DateTime.TZ.enabledst" : "System.DateTime.TZ.DST.enabled", dst, "enum|rw|yes,no");
    }
    if (options_.daylightSaving) {
        const std::string value = *options_.daylightSaving ? "yes" : "no";
        if (!tree_.Set("System.DateTime.TZ.enabledst", value))
            tree_.Set("System.DateTime.TZ.DST.enabled", value);
    }
    if (options_.timeZone &&
        (!TimeZoneOffset(*options_.timeZone) || !tree_.Set("System.DateTime.TZ.name", *options_.timeZone)))
        return fail("time zone \"" + *options_.timeZone + "\" is not in the device's list");
    if (options_.syncSource) {
        const std::string& value = *options_.syncSource;
        if ((value != "rtc" && value != "ntp" && value != "pc") || !tree_.Set("System.DateTime.syncsource", value))
            return fail("sync source \"" + value + "\" is not rtc, ntp or pc");
    }
    if (options_.syncInterval) {
        const std::string& value = *options_.syncInterval;
        if ((value != "none" && value != "1h" && value != "24h") || !tree_.Set("System.DateTime.syncinterval", value))
            return fail("sync interval \"" + value + "\" is not none, 1h or 24h");
    }
    return true;
}

// Calling Start while running does nothing. An options error or an unparsable external RTSP URL
// blocks the start.
bool Device::Start(std::string* error) {
    std::lock_guard lock(stateMutex_);
    if (running_)
        return true;
    if (!optionsError_.empty()) {
        if (error)
            *error = optionsError_;
        return false;
    }
    if (options_.externalRtsp && !externalRtsp_) {
        if (error)
            *error = "external RTSP URL \"" + *options_.externalRtsp + "\" is not rtsp://host[:port][/path]";
        return false;
    }
    if (!StartInterfaces(error))
        return false;
    running_ = true;
    return true;
}

// running_ is cleared and waiters notified before the join, so a restart thread waiting out its
// outage wakes, sees the stop and skips bringing up. The join happens outside the lock because
// that thread takes stateMutex_ again.
void Device::Stop() {
    bool wasRunning;
    {
        std::lock_guard lock(stateMutex_);
        wasRunning = running_;
        running_ = false;
        restartDone_.notify_all();
    }
    // A restart thread may outlive a failed restart that already left running_ false.
    if (restartThread_.joinable())
        restartThread_.join();
    if (wasRunning)
        StopInterfaces();
}

bool Device::IsRunning() const {
    std::lock_guard lock(stateMutex_);
    return running_;
}

// Once ports are known (non-zero), they are reused, so a restart comes back on the same ports. If
// any step fails, servers already started are stopped and released, so nothing is left up.
bool Device::StartInterfaces(std::string* error) {
    auto handler = [this](const HttpRequest& request) {
        return handlers_->Handle(request);
    };
    http_ = std::make_unique<HttpServer>(handler, HttpServer::Options{httpPort_ ? httpPort_ : options_.httpPort});
    if (!http_->Start(error)) {
        http_.reset();
        return false;
    }
    httpPort_ = http_->Port();
    if (options_.https) {
        HttpServer::Options tls{httpsPort_ ? httpsPort_ : options_.httpsPort};
        tls.tls = true;
        https_ = std::make_unique<HttpServer>(handler, tls);
        if (!https_->Start(error)) {
            https_.reset();
            http_->Stop();
            http_.reset();
            return false;
        }
        httpsPort_ = https_->Port();
    }
    // ---- media side (camsim-media): the RTSP server publishes its port in the tree.
    if (!media_->Start(error)) {
        if (https_)
            https_->Stop();
        http_->Stop();
        https_.reset();
        http_.reset();
        return false;
    }
    return true;
}

// Media stops first, then HTTPS and HTTP. Releasing the servers makes StartInterfaces create fresh
// ones.
void Device::StopInterfaces() {
    // ---- media side (camsim-media)
    media_->Stop();
    if (https_)
        https_->Stop();
    if (http_)
        http_->Stop();
    https_.reset();
    http_.reset();
}

void Device::Restart() {
    BeginRestart(std::nullopt);
}

void Device::RestartOnNewRtspPort(std::uint16_t rtspPort) {
    BeginRestart(rtspPort);
}

// Does nothing while stopped or already restarting, so at most one restart thread exists at a
// time.
void Device::BeginRestart(std::optional<std::uint16_t> newRtspPort) {
    std::lock_guard lock(stateMutex_);
    if (!running_ || restarting_)
        return;
    restarting_ = true;
    ++restarts_;
    // The previous restart thread has finished (restarting_ was false).
    if (restartThread_.joinable())
        restartThread_.join();
    restartThread_ = std::thread([this, newRtspPort] {
        StopInterfaces();
        if (newRtspPort)
            media_->Server().MoveToPort(*newRtspPort);
        std::unique_lock wait(stateMutex_);
        // The outage ends early only when Stop clears running_; bringUp is then false and nothing
        // is started.
        restartDone_.wait_for(wait, options_.restartOutage, [this] { return !running_; });
        // A rebooted device runs with the zone it was given before the reboot.
        appliedZone_ = tree_.Get("System.DateTime.TZ.name").value_or(appliedZone_);
        const bool bringUp = running_;
        // The lock is released while servers start so that IsRunning and Stop are not blocked for
        // that time.
        wait.unlock();
        std::string error;
        // The ports were ours a moment ago; if one is taken now the device stays down.
        const bool up = bringUp && StartInterfaces(&error);
        wait.lock();
        // A failed bring-up leaves the device stopped. restarting_ is cleared and waiters are
        // woken in every case.
        if (bringUp && !up)
            running_ = false;
        restarting_ = false;
        restartDone_.notify_all();
    });
}

// True once no restart is pending, false if the limit passes first; true at once if none was
// started.
bool Device::WaitRestarted(std::chrono::milliseconds limit) const {
    std::unique_lock lock(stateMutex_);
    return restartDone_.wait_for(lock, limit, [this] { return !restarting_; });
}

std::string Device::HttpUrl() const {
    return "http://127.0.0.1:" + std::to_string(httpPort_);
}

// An external location, when configured, is announced instead of the local address.
void Device::SetRtspPort(std::uint16_t port) {
    rtspPort_ = port;
    AnnounceRtsp(externalRtsp_.value_or(RtspLocation{"127.0.0.1", port, ""}));
}

void Device::AnnounceRtsp(const RtspLocation& location) {
    const std::string port = std::to_string(location.port);
    const std::string server = "rtsp://" + location.host + ":" + port;
    auto endsWith = [](const std::string& name, const char* suffix) {
        const std::size_t length = std::char_traits<char>::length(suffix);
        return name.size() >= length && name.compare(name.size() - length, length, suffix) == 0;
    };
    for (const Parameter& parameter : tree_.All()) {
        if (parameter.name.rfind("Server.RTSP.", 0) != 0)
            continue;
        // RTP<n>.port is a multicast group's port, not the server's.
        if (endsWith(parameter.name, ".port") && parameter.name.find(".RTP") == std::string::npos) {
            tree_.Set(parameter.name, port);
        } else if (endsWith(parameter.name, ".url")) {
            if (!location.path.empty()) {
                tree_.Set(parameter.name, server + location.path);
                continue;
            }
            const std::size_t hostEnd = parameter.value.find('/', 7);
            if (hostEnd != std::string::npos)
                tree_.Set(parameter.name, server + parameter.value.substr(hostEnd));
        }
    }
}

std::optional<RtspLocation> ParseRtspLocation(const std::string& url) {
    static constexpr char kScheme[] = "rtsp://";
    if (url.rfind(kScheme, 0) != 0 || url.size() > 1024)
        return std::nullopt;
    for (const char c : url) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
            return std::nullopt;
    }
    const std::size_t authority = sizeof kScheme - 1;
    const std::size_t slash = url.find('/', authority);
    const std::string hostPort =
        url.substr(authority, slash == std::string::npos ? std::string::npos : slash - authority);
    RtspLocation location;
    location.path = slash == std::string::npos ? "" : url.substr(slash);
    if (location.path == "/")
        location.path.clear();
    const std::size_t colon = hostPort.rfind(':');
    location.host = hostPort.substr(0, colon);
    if (location.host.empty() || location.host.find_first_of("@:?#") != std::string::npos)
        return std::nullopt;
    if (colon != std::string::npos) {
        const std::string digits = hostPort.substr(colon + 1);
        if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) {
            return std::nullopt;
        }
        const unsigned long value = std::stoul(digits);
        if (value == 0 || value > 65535)
            return std::nullopt;
        location.port = static_cast<std::uint16_t>(value);
    }
    return location;
}

bool Device::SetDigitalInput(unsigned index, bool closed) {
    return tree_.Set("DIDO.DI.Ch" + std::to_string(index) + ".trig", closed ? "close" : "open");
}

std::optional<bool> Device::DigitalOutput(unsigned index) const {
    auto value = tree_.Get("DIDO.DO.Ch" + std::to_string(index) + ".trig");
    if (!value)
        return std::nullopt;
    // Only "on" counts as on; an unknown channel gives nothing.
    return *value == "on";
}

std::vector<PtzRecord> Device::PtzCommands() const {
    std::lock_guard lock(ptzMutex_);
    return ptz_;
}

void Device::ClearPtzCommands() {
    std::lock_guard lock(ptzMutex_);
    ptz_.clear();
}

PtzPosition Device::GetPtzPosition(unsigned ptzId) const {
    std::lock_guard lock(ptzMutex_);
    auto found = ptzPositions_.find(ptzId);
    // An unknown id returns a default position without creating an entry.
    return found != ptzPositions_.end() ? found->second : PtzPosition{};
}

std::map<unsigned, PtzPosition> Device::PtzPresets(unsigned ptzId) const {
    std::lock_guard lock(ptzMutex_);
    auto found = ptzPresets_.find(ptzId);
    return found != ptzPresets_.end() ? found->second : std::map<unsigned, PtzPosition>{};
}

void Device::SetPtzObserver(std::function<void(const PtzRecord&)> observer) {
    std::lock_guard lock(ptzMutex_);
    ptzObserver_ = std::move(observer);
}

// Moves are relative and clamped: pan to −18000..18000, tilt to −9000..9000, zoom and focus to
// 0..10000. With pan at 17950, "100,0" leaves pan at 18000. first is the argument's leading
// integer, or 0 if there is none. Unknown commands reply OK with no change. The observer runs with
// ptzMutex_ held, so it must not call the PTZ methods, because std::mutex is not recursive.
std::string Device::ApplyPtz(PtzRecord record) {
    std::lock_guard lock(ptzMutex_);
    // These create the position and preset entries on a new id's first command.
    PtzPosition& position = ptzPositions_[record.ptzId];
    std::map<unsigned, PtzPosition>& presets = ptzPresets_[record.ptzId];
    auto advance = [](long& axis, long by, long low, long high) {
        axis = std::clamp(axis + by, low, high);
    };
    const long first = std::strtol(record.argument.c_str(), nullptr, 10);
    record.reply = "#200|OK|ptz";
    if (record.command == "cpantiltmove") {
        const std::size_t comma = record.argument.find(',');
        advance(position.pan, first, -18000, 18000);
        advance(position.tilt, std::strtol(record.argument.c_str() + comma + 1, nullptr, 10), -9000, 9000);
    } else if (record.command == "czoommove") {
        advance(position.zoom, first, 0, 10000);
    } else if (record.command == "cfocusmove") {
        advance(position.focus, first, 0, 10000);
    } else if (record.command == "storedevicepreset") {
        presets[static_cast<unsigned>(first)] = position;
    } else if (record.command == "gotodevicepreset" || record.command == "removedevicepreset") {
        auto found = presets.find(static_cast<unsigned>(first));
        if (found == presets.end()) {
            record.reply = "#401|BAD REQUEST|ptz|preset not found|";
        } else if (record.command == "gotodevicepreset") {
            position = found->second;
        } else {
            presets.erase(found);
        }
    }
    record.position = position;
    std::string reply = record.reply;
    if (ptzObserver_)
        ptzObserver_(record);
    // Keeps the newest 10000 commands, dropping the oldest first.
    if (ptz_.size() >= 10000)
        ptz_.erase(ptz_.begin());
    ptz_.push_back(std::move(record));
    return reply;
}

std::chrono::system_clock::time_point Device::DeviceTime() const {
    // Adds the whole-second offset to the host clock.
    return std::chrono::system_clock::now() + std::chrono::seconds(clockOffsetSeconds_.load());
}

void Device::SetClockOffset(std::chrono::seconds offset) {
    clockOffsetSeconds_ = offset.count();
}

std::chrono::seconds Device::ClockOffset() const {
    return std::chrono::seconds(clockOffsetSeconds_.load());
}

std::string Device::AppliedTimeZone() const {
    std::lock_guard lock(stateMutex_);
    return appliedZone_;
}

int Device::ZoneOffsetSeconds() const {
    // A zone that TimeZoneOffset does not know counts as offset 0.
    return TimeZoneOffset(AppliedTimeZone()).value_or(0);
}

void Device::ApplyTimeZone() {
    // Reads the tree before taking stateMutex_, so only the store is done under the lock.
    const std::string zone = tree_.Get("System.DateTime.TZ.name").value_or("UTC");
    std::lock_guard lock(stateMutex_);
    appliedZone_ = zone;
}

void Device::SetSearchPaging(unsigned pageSize, unsigned searchingPages) {
    handlers_->SetSearchPaging(pageSize, searchingPages);
}

}  // namespace camsim
