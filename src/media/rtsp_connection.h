#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace norvane {

// The RTSP client's TCP connection: a blocking socket whose reads wait with
// poll(), so that a read can also be woken by an event (the client thread's
// stop event) and its time-out can be shortened while another thread is
// blocked in it.
class CRtspConnection {
public:
    struct Options {
        std::uint32_t connectTimeoutMs = 5000;
        std::uint32_t receiveTimeoutMs = 5000;
        std::uint32_t receiveBufferSize = 65536;
        std::uint32_t sendTimeoutMs = 1000;
    };

    CRtspConnection() = default;
    ~CRtspConnection() { Close(); }
    CRtspConnection(const CRtspConnection&) = delete;
    CRtspConnection& operator=(const CRtspConnection&) = delete;

    // Resolves the host (first IPv4 address) and connects. A connect that
    // does not complete at once is polled every 100 ms, connectTimeoutMs / 100
    // times; below 100 ms nothing is polled.
    bool Connect(const std::string& host, std::uint16_t port, const Options& options);
    void Close();
    bool IsOpen() const { return socket_.load() >= 0; }

    // One send call that must take every byte.
    bool Send(std::string_view bytes);

    enum class ReadResult { Data, Closed, TimedOut, Woken, Failed };
    // Waits at most min(waitMs, the current receive time-out; 0 = none) for data, or
    // until `wakeDescriptor` (-1: none) is readable, then reads once.
    ReadResult Read(std::uint8_t* buffer, std::size_t capacity, std::uint32_t waitMs, int wakeDescriptor,
                    std::size_t& received);

    // Takes effect for reads already waiting, too (they wait in slices).
    void SetReceiveTimeout(std::uint32_t milliseconds);
    std::uint32_t ReceiveTimeout() const { return receiveTimeoutMs_.load(); }

private:
    std::atomic<int> socket_{-1};
    std::atomic<std::uint32_t> receiveTimeoutMs_{5000};
};

}  // namespace norvane
