/*
 * Holds the POSIX side of the UDP calls: open and bind, multicast membership, a poll on two
 * descriptors that lets an event cut a wait short, and datagram send and receive. Each function
 * works on a bare descriptor the caller keeps. Only CloseSocket releases it, and ShutdownSocket is
 * the way to wake a blocked thread before closing.
 */
#include "platform/socket_udp.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace norvane::platform {
namespace {

// Splits milliseconds into a timeval; for example, 1250 becomes 1 s and 250000 µs.
bool SetTimeoutOption(SocketHandle socket, int option, std::uint32_t milliseconds) {
    timeval value{};
    value.tv_sec = static_cast<time_t>(milliseconds / 1000);
    value.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
    return ::setsockopt(socket, SOL_SOCKET, option, &value, sizeof value) == 0;
}

}  // namespace

SocketHandle OpenUdpSocket(const UdpSocketOptions& options, SocketError& error) {
    error = SocketError::None;
    const SocketHandle handle = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (handle < 0) {
        error = LastSocketError();
        return kInvalidSocket;
    }
    const int one = 1;
    // A value of 0 falls back to 65535, the same as the default in UdpSocketOptions.
    const int receiveBuffer = options.receiveBufferBytes == 0 ? 65535 : options.receiveBufferBytes;
    // The chain stops at the first failing setsockopt, so errno still belongs to that call when it
    // is read below. Options that are off (reuseAddress false, time-outs 0) count as success
    // without a call.
    bool ok = (!options.reuseAddress || ::setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0) &&
              ::setsockopt(handle, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer) == 0 &&
              (options.receiveTimeoutMs == 0 || SetTimeoutOption(handle, SO_RCVTIMEO, options.receiveTimeoutMs)) &&
              (options.sendTimeoutMs == 0 || SetTimeoutOption(handle, SO_SNDTIMEO, options.sendTimeoutMs));
    if (ok) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        local.sin_port = htons(options.port);
        ok = ::bind(handle, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
    }
    // The error is read before close, which could overwrite errno.
    if (!ok) {
        error = LastSocketError();
        ::close(handle);
        return kInvalidSocket;
    }
    return handle;
}

bool JoinMulticastGroup(SocketHandle socket, std::uint32_t group, SocketError& error) {
    ip_mreq request{};
    // The group is stored as given, so it must already be in network byte order.
    request.imr_multiaddr.s_addr = group;
    request.imr_interface.s_addr = htonl(INADDR_ANY);
    if (::setsockopt(socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0) {
        error = LastSocketError();
        return false;
    }
    error = SocketError::None;
    return true;
}

void LeaveMulticastGroup(SocketHandle socket, std::uint32_t group) {
    ip_mreq request{};
    request.imr_multiaddr.s_addr = group;
    request.imr_interface.s_addr = htonl(INADDR_ANY);
    (void)::setsockopt(socket, IPPROTO_IP, IP_DROP_MEMBERSHIP, &request, sizeof request);
}

std::uint16_t LocalPort(SocketHandle socket) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return 0;
    return ntohs(local.sin_port);
}

void ShutdownSocket(SocketHandle socket) {
    // On Linux this also wakes a thread blocked in poll() or recvfrom() on it.
    (void)::shutdown(socket, SHUT_RDWR);
}

void CloseSocket(SocketHandle socket) {
    if (socket != kInvalidSocket)
        (void)::close(socket);
}

// The wake descriptor sits at index 0, so with -1 the poll starts at index 1 and watches the
// socket alone. The outcome checks below still use fixed indices.
WaitOutcome WaitReadable(SocketHandle socket, int wakeDescriptor, std::uint32_t timeoutMs, SocketError& error) {
    pollfd descriptors[2] = {{wakeDescriptor, POLLIN, 0}, {socket, POLLIN, 0}};
    const nfds_t first = wakeDescriptor >= 0 ? 0 : 1;
    const int ready = ::poll(descriptors + first, 2 - first, static_cast<int>(timeoutMs));
    if (ready < 0) {
        error = LastSocketError();
        return WaitOutcome::Failed;
    }
    error = SocketError::None;
    if (ready == 0)
        return WaitOutcome::TimedOut;
    // Woken is checked first, so a set event wins even when the socket is also readable.
    if (first == 0 && (descriptors[0].revents & POLLIN))
        return WaitOutcome::Woken;
    // POLLNVAL marks a descriptor that was closed under the wait. POLLHUP or POLLERR fall through
    // to Readable, so the next receive reports that state.
    if (descriptors[1].revents & POLLNVAL) {
        error = SocketError::NotSocket;
        return WaitOutcome::Failed;
    }
    return WaitOutcome::Readable;
}

long ReceiveDatagram(SocketHandle socket, std::uint8_t* buffer, std::size_t capacity, sockaddr_in& sender,
                     bool dontWait, std::size_t& fullLength, SocketError& error) {
    socklen_t senderLength = sizeof sender;
    // MSG_TRUNC makes the kernel return the datagram's real length, which is
    // how an oversized datagram is told apart from one that fits exactly.
    const ssize_t received = ::recvfrom(socket, buffer, capacity, MSG_TRUNC | (dontWait ? MSG_DONTWAIT : 0),
                                        reinterpret_cast<sockaddr*>(&sender), &senderLength);
    if (received < 0) {
        error = LastSocketError();
        fullLength = 0;
        return -1;
    }
    // With MSG_TRUNC the return value is the datagram's full length. For example, a 1500-byte
    // datagram into a 1024-byte buffer returns 1500: 1024 bytes are filled and the call reports
    // MessageTooLong.
    fullLength = static_cast<std::size_t>(received);
    if (fullLength > capacity) {
        error = SocketError::MessageTooLong;
        return -1;
    }
    error = SocketError::None;
    return static_cast<long>(received);
}

long SendDatagram(SocketHandle socket, const std::uint8_t* bytes, std::size_t length, const sockaddr_in& to,
                  SocketError& error) {
    // MSG_NOSIGNAL keeps a send error from raising SIGPIPE.
    const ssize_t sent =
        ::sendto(socket, bytes, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (sent < 0) {
        error = LastSocketError();
        return -1;
    }
    error = SocketError::None;
    return static_cast<long>(sent);
}

}  // namespace norvane::platform
