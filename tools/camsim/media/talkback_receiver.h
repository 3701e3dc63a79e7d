#pragma once
// The device's talk-back input: a TCP port that takes frames of sound, each
// behind a 64-byte header, and keeps them for tests. Faults: drop the
// connection after a number of frames (optionally refusing new ones for a
// while), or refuse connections altogether.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace camsim {

struct TalkbackFrame {
    uint32_t outputNumber = 0;  // header offset 40
    uint32_t connection = 0;    // 1 for the first connection accepted
    std::array<uint8_t, 64> header{};
    std::vector<uint8_t> data;
};

// One talker connection, as the device saw it.
struct TalkbackConnection {
    uint32_t number = 0;
    uint64_t bytes = 0;   // everything received
    uint64_t frames = 0;  // complete frames
    // Bytes of an unfinished frame when the connection ended.
    uint64_t leftover = 0;
    bool open = true;
    std::string closedBy;  // "sender", "fault", "bad header", "stop"
};

// Checks a header and returns the number of data bytes that follow it; nothing
// for a header the device would refuse (wrong length field, magic, or a size
// beyond maxData).
std::optional<size_t> TalkbackDataSize(const uint8_t* header, size_t maxData);

struct TalkbackFaults {
    // Close the connection right after its n-th complete frame (once);
    // bytes behind that frame are discarded. -1: never.
    int dropAfterFrames = -1;
    // After such a drop, refuse connections for this long.
    std::chrono::milliseconds refuseAfterDrop{0};
    // Refuse connections (nothing listens on the port) until cleared.
    bool refuse = false;
};

class TalkbackReceiver {
public:
    static constexpr size_t kMaxFrameData = 1 << 20;
    static constexpr size_t kMaxFramesKept = 10000;
    static constexpr size_t kMaxConnections = 8;
    static constexpr size_t kMaxConnectionsLogged = 1000;

    explicit TalkbackReceiver(std::string address = "127.0.0.1", uint16_t port = 0);
    ~TalkbackReceiver();
    TalkbackReceiver(const TalkbackReceiver&) = delete;
    TalkbackReceiver& operator=(const TalkbackReceiver&) = delete;

    bool Start(std::string* error = nullptr);
    void Stop();
    uint16_t Port() const { return port_.load(); }

    std::vector<TalkbackFrame> Frames() const;
    // The kept frames as they came over the wire, header and data, in order.
    std::vector<uint8_t> Stream() const;
    std::vector<TalkbackConnection> Connections() const;
    void Clear();
    bool WaitForFrames(size_t count, std::chrono::milliseconds limit) const;
    size_t ConnectionsAccepted() const { return accepted_; }
    size_t BadHeaders() const { return badHeaders_; }
    // Drops the open connections (the sender must reconnect).
    void CloseConnections() { closeRequested_ = true; }

    void SetFaults(const TalkbackFaults& faults);
    TalkbackFaults Faults() const;
    // Told about connections and faults, on the receiver's thread.
    void SetObserver(std::function<void(const std::string&)> observer);

private:
    void Run();
    bool Listen(std::string* error);
    void CloseListener();
    void Note(const std::string& text);

    std::string address_;
    // Written by the listening thread when it binds port 0, read by the test
    // or the emulator on another.
    std::atomic<uint16_t> port_;
    int listenFd_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> closeRequested_{false};
    std::atomic<size_t> accepted_{0};
    std::atomic<size_t> badHeaders_{0};
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::deque<TalkbackFrame> frames_;
    std::deque<TalkbackConnection> connections_;
    TalkbackFaults faults_;
    std::chrono::steady_clock::time_point refuseUntil_{};
    std::function<void(const std::string&)> observer_;
};

}  // namespace camsim
