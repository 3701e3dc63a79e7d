#pragma once
// The media side of an emulated Device: its RTSP server, serving the paths the
// device's Server.RTSP parameters announce with the codecs its parameters
// currently select, the replays of its memory card, and its talk-back ports.

#include <memory>
#include <string>
#include <vector>

#include "camsim/media/media_server.h"
#include "camsim/media/talkback_receiver.h"

namespace camsim {

class Device;

// What a path of the device serves right now (the tree decides codec, audio and group).
std::optional<MediaMount> ResolveDeviceMount(Device& device, const std::string& path);
// Every live path the device announces (unicast and multicast), without replays.
std::vector<std::string> DevicePaths(Device& device);

class DeviceMedia {
public:
    explicit DeviceMedia(Device& device);
    ~DeviceMedia();

    // Starts the RTSP server and the talk-back ports (same ports again after a
    // restart) and publishes them in the device's parameter tree.
    bool Start(std::string* error);
    void Stop();

    MediaServer& Server() { return *server_; }
    // Talk-back receiver of a device audio output (0-based); null when the device has none.
    TalkbackReceiver* Talkback(size_t output);
    // rtsp:// URLs of every live path, then of every recording's replay.
    std::vector<std::string> Urls();

private:
    Device& device_;
    std::unique_ptr<MediaServer> server_;
    std::vector<std::unique_ptr<TalkbackReceiver>> talkback_;
};

}  // namespace camsim
