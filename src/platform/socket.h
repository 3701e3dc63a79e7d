#pragma once
// Sockets for the code above the platform layer: one owning type for TCP
// streams and UDP datagrams, IPv4 endpoints as plain numbers, name
// resolution, and a readiness wait that an event can cut short. Nothing above
// this layer sees a system socket structure.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/event.h"
#include "platform/socket_error.h"

namespace norvane::platform {

// An IPv4 endpoint. The address is kept in network byte order, the order in
// which it travels and is compared; the port in host order.
struct SocketAddress {
    std::uint32_t address = 0;
    std::uint16_t port = 0;

    friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

// Network byte order of a dotted IPv4 text; false when it is not one.
bool ParseIpv4(const std::string& text, std::uint32_t& address);
// A dotted text, or a host name looked up (first IPv4 address). 0 when
// neither works.
std::uint32_t ResolveIpv4(const std::string& host);
// "a.b.c.d" of an address in network byte order.
std::string FormatIpv4(std::uint32_t address);
// The endpoint `address`:`port` (address in dotted form only).
SocketAddress MakeSocketAddress(const char* dottedAddress, std::uint16_t port);

struct UdpSocketOptions {
    std::uint16_t port = 0;              // 0: any free port
    bool reuseAddress = false;           // needed when several receivers join one group
    int receiveBufferBytes = 65535;      // kernel buffer; 0 means 65535
    std::uint32_t receiveTimeoutMs = 0;  // 0: leave the system default
    std::uint32_t sendTimeoutMs = 0;
};

struct TcpSocketOptions {
    std::uint32_t connectTimeoutMs = 5000;  // one wait, ended once connected; 0: no wait at all
    std::uint32_t receiveTimeoutMs = 0;     // 0: none
    std::uint32_t sendTimeoutMs = 0;        // 0: none
    int receiveBufferBytes = 0;             // 0: the system default
    bool noDelay = false;                   // send small requests at once
};

enum class WaitOutcome { Readable, TimedOut, Woken, Failed };

// One datagram of a batch receive: the caller's buffer goes in, the datagram
// comes out.
struct DatagramSlot {
    std::uint8_t* buffer = nullptr;
    std::size_t capacity = 0;
    // The datagram's real length. More than `capacity` means it did not fit
    // and is lost (what ReceiveFrom reports as MessageTooLong).
    std::size_t length = 0;
    SocketAddress sender;
};

// Owns one socket; closing is the destructor's job. Moving hands the socket
// over. The calls are safe from several threads as long as none of them
// closes or replaces the socket meanwhile (owners stop their threads first).
class Socket {
public:
    Socket() = default;
    ~Socket() { Close(); }
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Resolves `host` (first IPv4 address) and connects; an invalid socket
    // with `error` set on any failure.
    static Socket ConnectTcp(const std::string& host, std::uint16_t port, const TcpSocketOptions& options,
                             SocketError& error);
    // A UDP socket bound to any local address at the port.
    static Socket OpenUdp(const UdpSocketOptions& options, SocketError& error);

    bool IsOpen() const { return handle_ >= 0; }
    void Close();
    // Ends the traffic both ways; a thread blocked in a wait or receive on
    // this socket wakes up. The socket stays owned until Close.
    void Shutdown();

    // The port the socket is bound to (host order), 0 on failure.
    std::uint16_t LocalPort() const;
    bool SetReceiveTimeout(std::uint32_t milliseconds);
    bool SetSendTimeout(std::uint32_t milliseconds);

    // `group` in network byte order; membership on any interface.
    bool JoinMulticastGroup(std::uint32_t group, SocketError& error);
    void LeaveMulticastGroup(std::uint32_t group);

    // Waits until the socket is readable (or closed by the peer) or `wake`
    // (none when null) is signalled; the event is not consumed. Woken wins
    // when both are ready. A signal arriving meanwhile does not end the wait
    // early. A descriptor closed under the wait gives Failed with NotSocket.
    WaitOutcome WaitReadable(const Event* wake, std::uint32_t timeoutMs, SocketError& error) const;

    // Stream sends and receives. Send never raises SIGPIPE and returns the
    // bytes taken or -1; Receive returns the bytes read, 0 when the peer
    // closed, -1 with `error` set (WouldBlock when `dontWait` found nothing).
    long Send(const void* bytes, std::size_t length, SocketError& error) const;
    long Receive(void* buffer, std::size_t capacity, bool dontWait, SocketError& error) const;

    // Receives one datagram. Returns its length (0 for an empty datagram or a
    // shut-down socket), or -1 with `error` set. A datagram longer than
    // `capacity` is consumed and lost, reported as MessageTooLong with its
    // real length in `fullLength`.
    long ReceiveFrom(std::uint8_t* buffer, std::size_t capacity, SocketAddress& sender, bool dontWait,
                     std::size_t& fullLength, SocketError& error) const;
    // Receives up to `count` datagrams (at most kMaxBatch) with one system
    // call where the system has one: waits for the first unless `dontWait`,
    // then takes only what is already queued. Returns how many slots were
    // filled (at least 1), or -1 with `error` set (WouldBlock when `dontWait`
    // found nothing). The bytes of a datagram longer than its slot continue
    // in `overflow` (when given), each such datagram overwriting the one
    // before: the last of them in a batch can still be read whole when it
    // fits its slot and the overflow together.
    static constexpr std::size_t kMaxBatch = 64;
    long ReceiveBatch(DatagramSlot* slots, std::size_t count, std::uint8_t* overflow, std::size_t overflowCapacity,
                      bool dontWait, SocketError& error) const;
    // Sends one datagram; returns the bytes sent or -1 with `error` set.
    long SendTo(const std::uint8_t* bytes, std::size_t length, const SocketAddress& to, SocketError& error) const;

private:
    explicit Socket(std::intptr_t handle) : handle_(handle) {}

    // The descriptor on POSIX, the SOCKET on Win32; -1 (INVALID_SOCKET) when none.
    std::intptr_t handle_ = -1;
};

}  // namespace norvane::platform
