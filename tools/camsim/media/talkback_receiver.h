#pragma once
// The device's talk-back input: a TCP port that takes frames of sound, each
// behind a 64-byte header, and keeps them for tests.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace camsim {

struct TalkbackFrame {
    uint32_t outputNumber = 0;  // header offset 40
    std::array<uint8_t, 64> header{};
    std::vector<uint8_t> data;
};

// Checks a header and returns the number of data bytes that follow it; nothing
// for a header the device would refuse (wrong length field, magic, or a size
// beyond maxData).
std::optional<size_t> TalkbackDataSize(const uint8_t* header, size_t maxData);

class TalkbackReceiver {
public:
    static constexpr size_t kMaxFrameData = 1 << 20;
    static constexpr size_t kMaxFramesKept = 10000;
    static constexpr size_t kMaxConnections = 8;

    explicit TalkbackReceiver(std::string address = "127.0.0.1", uint16_t port = 0);
    ~TalkbackReceiver();
    TalkbackReceiver(const TalkbackReceiver&) = delete;
    TalkbackReceiver& operator=(const TalkbackReceiver&) = delete;

    bool Start(std::string* error = nullptr);
    void Stop();
    uint16_t Port() const { return port_; }

    std::vector<TalkbackFrame> Frames() const;
    void Clear();
    bool WaitForFrames(size_t count, std::chrono::milliseconds limit) const;
    size_t ConnectionsAccepted() const { return accepted_; }
    size_t BadHeaders() const { return badHeaders_; }
    // Drops the open connections (the sender must reconnect).
    void CloseConnections() { closeRequested_ = true; }

private:
    void Run();

    std::string address_;
    uint16_t port_;
    int listenFd_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> closeRequested_{false};
    std::atomic<size_t> accepted_{0};
    std::atomic<size_t> badHeaders_{0};
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::deque<TalkbackFrame> frames_;
};

}  // namespace camsim
