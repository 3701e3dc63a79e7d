#pragma once
// UDP sockets for the media code: bind, multicast membership, a readiness
// wait that also wakes on an event descriptor, and datagram receive that
// reports an oversized datagram instead of silently truncating it.

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "platform/socket_error.h"

namespace norvane::platform {

using SocketHandle = int;
inline constexpr SocketHandle kInvalidSocket = -1;

struct UdpSocketOptions {
    std::uint16_t port = 0;              // 0: any free port
    bool reuseAddress = false;           // needed when several receivers join one group
    int receiveBufferBytes = 65535;      // kernel buffer; 0 means 65535
    std::uint32_t receiveTimeoutMs = 0;  // 0: leave the system default
    std::uint32_t sendTimeoutMs = 0;
};

// A UDP socket bound to INADDR_ANY at the port, or kInvalidSocket.
SocketHandle OpenUdpSocket(const UdpSocketOptions& options, SocketError& error);
// `group` in network byte order; membership on any interface.
bool JoinMulticastGroup(SocketHandle socket, std::uint32_t group, SocketError& error);
void LeaveMulticastGroup(SocketHandle socket, std::uint32_t group);
// The port the socket is bound to (host order), 0 on failure.
std::uint16_t LocalPort(SocketHandle socket);
void ShutdownSocket(SocketHandle socket);
void CloseSocket(SocketHandle socket);

enum class WaitOutcome { Readable, TimedOut, Woken, Failed };
// Waits until the socket is readable or `wakeDescriptor` (an event's poll
// descriptor, -1 for none) is. Woken wins when both are ready. A descriptor
// closed under the wait gives Failed with SocketError::NotSocket.
WaitOutcome WaitReadable(SocketHandle socket, int wakeDescriptor, std::uint32_t timeoutMs, SocketError& error);

// Receives one datagram. Returns its length (0 for an empty datagram or a
// shut-down socket), or -1 with `error` set. A datagram longer than `capacity`
// is consumed and lost, reported as SocketError::MessageTooLong with its real
// length in `fullLength`.
long ReceiveDatagram(SocketHandle socket, std::uint8_t* buffer, std::size_t capacity, sockaddr_in& sender,
                     bool dontWait, std::size_t& fullLength, SocketError& error);

// Sends one datagram; returns the bytes sent or -1 with `error` set.
long SendDatagram(SocketHandle socket, const std::uint8_t* bytes, std::size_t length, const sockaddr_in& to,
                  SocketError& error);

}  // namespace norvane::platform
