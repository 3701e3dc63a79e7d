/*
 * Shared by the RTP receiver and TCP sender tests. It provides address builders, a UDP peer, a
 * mutex-and-condition Waiter that callbacks update and tests block on, and a builder for minimal
 * RTP packets.
 */
#pragma once
// Loopback sockets and waiting helpers for the RTP/RTCP network tests. Every
// wait is bounded; nothing here talks to anything but 127.0.0.x.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace norvane::test {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Converts the port to network byte order and parses the dotted address into sin_addr.
inline sockaddr_in Loopback(std::uint16_t port, const char* address = "127.0.0.1") {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &to.sin_addr);
    return to;
}

// Returns s_addr as inet_pton stores it, in network byte order, for comparison with addresses the
// receiver reports.
inline std::uint32_t Ipv4(const char* address) {
    in_addr value{};
    ::inet_pton(AF_INET, address, &value);
    return value.s_addr;
}

// A UDP socket bound to a loopback address, standing in for the device.
class LoopbackPeer {
public:
    explicit LoopbackPeer(const char* address = "127.0.0.1") {
        socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local = Loopback(0, address);
        ::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        timeval timeout{0, 200000};  // reads give up after 200 ms
        ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~LoopbackPeer() { ::close(socket_); }
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    int Handle() const { return socket_; }
    // Reads the bound port back on every call, because the constructor binds to port 0.
    std::uint16_t Port() const {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &length);
        return ntohs(local.sin_port);
    }
    // True only if the whole datagram went out in one call.
    bool SendTo(std::uint16_t port, const Bytes& bytes, const char* address = "127.0.0.1") const {
        const sockaddr_in to = Loopback(port, address);
        return ::sendto(socket_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
               static_cast<ssize_t>(bytes.size());
    }
    // One datagram, or empty after 200 ms.
    Bytes Receive(sockaddr_in* from = nullptr) const {
        // 65536 bytes hold the largest possible UDP datagram.
        Bytes buffer(65536);
        sockaddr_in sender{};
        socklen_t length = sizeof sender;
        const ssize_t got =
            ::recvfrom(socket_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&sender), &length);
        if (from != nullptr)
            *from = sender;
        // A timeout makes recvfrom return -1, which becomes an empty buffer.
        buffer.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return buffer;
    }

private:
    int socket_ = -1;
};

// Waits, for at most `limit`, until `done` holds; re-checked when notified.
class Waiter {
public:
    // Runs change under the lock and notifies after releasing it, so waiters re-check done against
    // the new state.
    template <typename Change>
    void Update(Change&& change) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            change();
        }
        changed_.notify_all();
    }
    // done is evaluated under the lock; the call returns its last value, so false means the limit
    // passed first.
    bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 3000ms) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, done);
    }
    // Lets a test read the guarded fields under the same lock after waiting.
    std::mutex& Mutex() { return mutex_; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

// An RTP packet with a payload of `payloadSize` bytes of `fill`.
inline Bytes RtpPacket(std::uint16_t sequence, std::uint32_t timeStamp = 0, std::size_t payloadSize = 4,
                       std::uint8_t fill = 0x55) {
    // A fixed 12-byte header: 0x80 is version 2 with no padding, extension or CSRCs, and 96 is the
    // payload type with the marker clear. Sequence and timestamp follow big-endian, then four
    // fixed SSRC bytes; for example sequence 0x0102 gives bytes 01 02, and the total size is 12 +
    // payloadSize.
    Bytes packet = {0x80,
                    96,
                    static_cast<std::uint8_t>(sequence >> 8),
                    static_cast<std::uint8_t>(sequence),
                    static_cast<std::uint8_t>(timeStamp >> 24),
                    static_cast<std::uint8_t>(timeStamp >> 16),
                    static_cast<std::uint8_t>(timeStamp >> 8),
                    static_cast<std::uint8_t>(timeStamp),
                    0x0A,
                    0x0B,
                    0x0C,
                    0x0D};
    packet.insert(packet.end(), payloadSize, fill);
    return packet;
}

}  // namespace norvane::test
