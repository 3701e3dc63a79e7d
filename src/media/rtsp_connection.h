#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/socket.h"

namespace norvane {

// The RTSP client's TCP connection: a blocking socket whose reads wait for
// readiness first, so that a read can also be woken by an event (the client
// thread's stop event) and its time-out can be shortened while another thread
// is blocked in it.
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

    // Resolves the host (first IPv4 address) and connects, waiting at most
    // connectTimeoutMs rounded down to whole tenths of a second.
    bool Connect(const std::string& host, std::uint16_t port, const Options& options);
    void Close();
    // Ends the traffic both ways and wakes a read under way; the socket is
    // closed later, by Close, the next Connect or the destructor.
    void Shutdown();
    bool IsOpen() const { return open_.load(); }

    // One send call that must take every byte.
    bool Send(std::string_view bytes);

    enum class ReadResult { Data, Closed, TimedOut, Woken, Failed };
    // Waits at most min(waitMs, the current receive time-out; 0 = none) for data, or
    // until `wake` (null: none) is signalled, then reads once.
    ReadResult Read(std::uint8_t* buffer, std::size_t capacity, std::uint32_t waitMs, const platform::Event* wake,
                    std::size_t& received);

    // Reads what is there without waiting: Data, or TimedOut when nothing
    // is, Closed or Failed.
    ReadResult ReadNow(std::uint8_t* buffer, std::size_t capacity, std::size_t& received);

    // Takes effect for reads already waiting, too (they wait in slices).
    void SetReceiveTimeout(std::uint32_t milliseconds);
    std::uint32_t ReceiveTimeout() const { return receiveTimeoutMs_.load(); }

private:
    // Replaced only by Connect and Close, which the client calls with its
    // thread stopped; other threads only look at the flag.
    platform::Socket socket_;
    std::atomic<bool> open_{false};
    std::atomic<std::uint32_t> receiveTimeoutMs_{5000};
};

}  // namespace norvane
