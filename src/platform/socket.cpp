/*
 * Wraps IPv4 POSIX sockets: parsing and resolving addresses, a TCP connect bounded by its own
 * timeout, UDP sockets bound to a port with multicast membership, and send and receive calls that
 * report failures as SocketError. Per-socket timeouts are set as SO_RCVTIMEO and SO_SNDTIMEO, so
 * blocking send and recv honour them. The connect and WaitReadable use poll against a steady-clock
 * deadline instead. WaitReadable can also watch an Event, so another thread can wake a waiting
 * reader; Shutdown is the other way to wake one. Datagram receives pass MSG_TRUNC, so callers
 * learn a datagram's full length.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

namespace norvane::platform {
namespace {

using Clock = std::chrono::steady_clock;

// The address is copied as is because it is already in network byte order; only the port is
// converted.
sockaddr_in ToSystem(const SocketAddress& endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = endpoint.address;
    address.sin_port = htons(endpoint.port);
    return address;
}

bool SetTimeoutOption(int handle, int option, std::uint32_t milliseconds) {
    timeval value{};
    // 2500 ms becomes 2 s and 500000 µs. A zero timeval means no limit at all, which is why
    // callers skip a 0.
    value.tv_sec = static_cast<time_t>(milliseconds / 1000);
    value.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
    return ::setsockopt(handle, SOL_SOCKET, option, &value, sizeof value) == 0;
}

// Clamped to 0, so a passed deadline gives poll a non-blocking check rather than a negative,
// endless wait.
int MillisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// poll() that a signal does not cut short: an interrupted wait goes on for
// the time that is left.
int PollFor(pollfd* descriptors, nfds_t count, std::uint32_t timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int ready = ::poll(descriptors, count, MillisecondsLeft(deadline));
        if (ready >= 0 || errno != EINTR)
            return ready;
        // After EINTR the loop stops once the deadline has passed, and reports it as a timeout
        // (0).
        if (Clock::now() >= deadline)
            return 0;
    }
}

}  // namespace

// Accepts only dotted-quad text and stores the result in network byte order; host names return
// false.
bool ParseIpv4(const std::string& text, std::uint32_t& address) {
    in_addr parsed{};
    if (text.empty() || ::inet_pton(AF_INET, text.c_str(), &parsed) != 1)
        return false;
    address = parsed.s_addr;
    return true;
}

std::uint32_t ResolveIpv4(const std::string& host) {
    std::uint32_t address = 0;
    if (ParseIpv4(host, address))
        return address;
    if (host.empty())
        return 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* results = nullptr;
    // Only the first IPv4 result is used. getaddrinfo blocks here without any of the connect
    // timeouts applying.
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &results) != 0 || results == nullptr)
        return 0;
    address = reinterpret_cast<const sockaddr_in*>(results->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(results);
    return address;
}

std::string FormatIpv4(std::uint32_t address) {
    in_addr value{};
    value.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    return ::inet_ntop(AF_INET, &value, text, sizeof text) != nullptr ? std::string(text) : std::string();
}

// The handle is set to -1 before close, so a second Close does nothing.
void Socket::Close() {
    if (handle_ >= 0)
        (void)::close(static_cast<int>(std::exchange(handle_, -1)));
}

// Shutdown leaves the descriptor open, so Close is still needed to free it.
void Socket::Shutdown() {
    // On Linux this also wakes a thread blocked in poll() or recv() on it.
    if (handle_ >= 0)
        (void)::shutdown(static_cast<int>(handle_), SHUT_RDWR);
}

Socket Socket::ConnectTcp(const std::string& host, std::uint16_t port, const TcpSocketOptions& options,
                          SocketError& error) {
    const std::uint32_t address = ResolveIpv4(host);
    if (address == 0) {
        error = SocketError::Other;
        return Socket();
    }
    Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!socket.IsOpen()) {
        error = LastSocketError();
        return Socket();
    }
    const int handle = static_cast<int>(socket.handle_);
    // Timeouts and buffer size are set before connecting. A 0 leaves the system default in place.
    if ((options.receiveTimeoutMs != 0 && !SetTimeoutOption(handle, SO_RCVTIMEO, options.receiveTimeoutMs)) ||
        (options.sendTimeoutMs != 0 && !SetTimeoutOption(handle, SO_SNDTIMEO, options.sendTimeoutMs)) ||
        (options.receiveBufferBytes > 0 && ::setsockopt(handle, SOL_SOCKET, SO_RCVBUF, &options.receiveBufferBytes,
                                                        sizeof options.receiveBufferBytes) != 0)) {
        error = LastSocketError();
        return Socket();
    }

    // Non-blocking only for the connect, so the wait can be bounded by poll; blocking mode is
    // restored below.
    const int flags = ::fcntl(handle, F_GETFL, 0);
    if (flags < 0 || ::fcntl(handle, F_SETFL, flags | O_NONBLOCK) != 0) {
        error = LastSocketError();
        return Socket();
    }
    const sockaddr_in target = ToSystem(SocketAddress{address, port});
    bool connected = ::connect(handle, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0;
    error = connected ? SocketError::None : LastSocketError();
    // A connectTimeoutMs of 0 means no wait, so a connect still in progress (reported as
    // WouldBlock) counts as timed out.
    if (!connected && error == SocketError::WouldBlock && options.connectTimeoutMs == 0) {
        error = SocketError::TimedOut;
    } else if (!connected && error == SocketError::WouldBlock) {
        // One wait that ends as soon as the connection is made, instead of
        // waking every so often to look.
        pollfd descriptor{handle, POLLOUT, 0};
        // PollFor keeps waiting through signals until the deadline, so the timeout is not
        // shortened.
        const int ready = PollFor(&descriptor, 1, options.connectTimeoutMs);
        if (ready <= 0) {
            error = ready == 0 ? SocketError::TimedOut : LastSocketError();
        } else {
            // Writable also means "failed" on POSIX; the verdict is in SO_ERROR.
            int socketError = 0;
            socklen_t length = sizeof socketError;
            (void)::getsockopt(handle, SOL_SOCKET, SO_ERROR, &socketError, &length);
            error = SocketErrorFromErrno(socketError);
            connected = socketError == 0;
        }
    }
    // Back to blocking, so Send and Receive block under the SO_RCVTIMEO and SO_SNDTIMEO limits. If
    // restoring fails, the error comes from errno.
    if (!connected || ::fcntl(handle, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        if (connected)
            error = LastSocketError();
        return Socket();
    }
    // A failure to turn off Nagle is ignored; the connection is usable either way.
    if (options.noDelay) {
        const int one = 1;
        (void)::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    error = SocketError::None;
    return socket;
}

Socket Socket::OpenUdp(const UdpSocketOptions& options, SocketError& error) {
    error = SocketError::None;
    Socket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    if (!socket.IsOpen()) {
        error = LastSocketError();
        return Socket();
    }
    const int handle = static_cast<int>(socket.handle_);
    const int one = 1;
    // A receiveBufferBytes of 0 means a 65535-byte receive buffer, not the system default.
    const int receiveBuffer = options.receiveBufferBytes == 0 ? 65535 : options.receiveBufferBytes;
    // SO_REUSEADDR is set before bind, where it must be for the port to be shared.
    bool ok = (!options.reuseAddress || ::setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0) &&
              ::setsockopt(handle, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer) == 0 &&
              (options.receiveTimeoutMs == 0 || SetTimeoutOption(handle, SO_RCVTIMEO, options.receiveTimeoutMs)) &&
              (options.sendTimeoutMs == 0 || SetTimeoutOption(handle, SO_SNDTIMEO, options.sendTimeoutMs));
    if (ok) {
        // Binds on every interface. Port 0 lets the kernel choose one, which LocalPort then
        // reports.
        const sockaddr_in local = ToSystem(SocketAddress{htonl(INADDR_ANY), options.port});
        ok = ::bind(handle, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
    }
    if (!ok) {
        error = LastSocketError();
        return Socket();
    }
    return socket;
}

// Returns 0 for a closed socket or when getsockname fails.
std::uint16_t Socket::LocalPort() const {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (handle_ < 0 || ::getsockname(static_cast<int>(handle_), reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return 0;
    return ntohs(local.sin_port);
}

bool Socket::SetReceiveTimeout(std::uint32_t milliseconds) {
    return handle_ >= 0 && SetTimeoutOption(static_cast<int>(handle_), SO_RCVTIMEO, milliseconds);
}

bool Socket::SetSendTimeout(std::uint32_t milliseconds) {
    return handle_ >= 0 && SetTimeoutOption(static_cast<int>(handle_), SO_SNDTIMEO, milliseconds);
}

// `group` is in network byte order; the kernel picks the interface because imr_interface is
// INADDR_ANY.
bool Socket::JoinMulticastGroup(std::uint32_t group, SocketError& error) {
    ip_mreq request{};
    request.imr_multiaddr.s_addr = group;
    request.imr_interface.s_addr = htonl(INADDR_ANY);
    if (::setsockopt(static_cast<int>(handle_), IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0) {
        error = LastSocketError();
        return false;
    }
    error = SocketError::None;
    return true;
}

// Errors are ignored, so leaving a group never joined is harmless to the caller.
void Socket::LeaveMulticastGroup(std::uint32_t group) {
    ip_mreq request{};
    request.imr_multiaddr.s_addr = group;
    request.imr_interface.s_addr = htonl(INADDR_ANY);
    (void)::setsockopt(static_cast<int>(handle_), IPPROTO_IP, IP_DROP_MEMBERSHIP, &request, sizeof request);
}

WaitOutcome Socket::WaitReadable(const Event* wake, std::uint32_t timeoutMs, SocketError& error) const {
    // The event's descriptor is made on the first wait that watches it.
    // Without one (the process is out of descriptors) the wait looks at the
    // event between short slices instead.
    const int wakeDescriptor = wake != nullptr ? static_cast<int>(wake->NativeHandle()) : -1;
    const bool sliced = wake != nullptr && wakeDescriptor < 0;
    constexpr int kSliceMs = 50;
    pollfd descriptors[2] = {{wakeDescriptor, POLLIN, 0}, {static_cast<int>(handle_), POLLIN, 0}};
    // descriptors[0] is the event and descriptors[1] the socket. Without an event descriptor,
    // polling starts at index 1, so only the socket is watched.
    const nfds_t first = wakeDescriptor >= 0 ? 0 : 1;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int ready = 0;
    // Unsliced, this runs once for the whole timeoutMs. Sliced, each 50 ms poll is followed by a
    // look at the event until the deadline.
    do {
        if (sliced && wake->IsSignalled())
            break;
        const std::uint32_t slice =
            sliced ? static_cast<std::uint32_t>(std::min(MillisecondsLeft(deadline), kSliceMs)) : timeoutMs;
        ready = PollFor(descriptors + first, 2 - first, slice);
    } while (sliced && ready == 0 && MillisecondsLeft(deadline) > 0);
    if (ready < 0) {
        error = LastSocketError();
        return WaitOutcome::Failed;
    }
    error = SocketError::None;
    // A wake is checked before readability, so a signalled event wins even when data is also
    // waiting.
    if ((first == 0 && (descriptors[0].revents & POLLIN)) || (sliced && wake->IsSignalled()))
        return WaitOutcome::Woken;
    if (ready == 0)
        return WaitOutcome::TimedOut;
    // POLLNVAL means the handle is not an open descriptor, for example after Close.
    if (descriptors[1].revents & POLLNVAL) {
        error = SocketError::NotSocket;
        return WaitOutcome::Failed;
    }
    return WaitOutcome::Readable;
}

// Retries only on Interrupted, and may send fewer than `length` bytes; the count tells how many
// went.
long Socket::Send(const void* bytes, std::size_t length, SocketError& error) const {
    for (;;) {
        const ssize_t sent = ::send(static_cast<int>(handle_), bytes, length, MSG_NOSIGNAL);
        if (sent >= 0) {
            error = SocketError::None;
            return static_cast<long>(sent);
        }
        error = LastSocketError();
        if (error != SocketError::Interrupted)
            return -1;
    }
}

// A return of 0 with no error means the peer closed the stream. MSG_DONTWAIT makes only this call
// non-blocking.
long Socket::Receive(void* buffer, std::size_t capacity, bool dontWait, SocketError& error) const {
    for (;;) {
        const ssize_t received = ::recv(static_cast<int>(handle_), buffer, capacity, dontWait ? MSG_DONTWAIT : 0);
        if (received >= 0) {
            error = SocketError::None;
            return static_cast<long>(received);
        }
        error = LastSocketError();
        if (error != SocketError::Interrupted)
            return -1;
    }
}

// With capacity 1500 and a 2000-byte datagram, the buffer holds the first 1500 bytes, fullLength
// is 2000, `sender` is filled and the call fails with MessageTooLong. Unlike Send, an interrupted
// call is not retried.
long Socket::ReceiveFrom(std::uint8_t* buffer, std::size_t capacity, SocketAddress& sender, bool dontWait,
                         std::size_t& fullLength, SocketError& error) const {
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    // MSG_TRUNC makes the kernel return the datagram's real length, which is
    // how an oversized datagram is told apart from one that fits exactly.
    const ssize_t received =
        ::recvfrom(static_cast<int>(handle_), buffer, capacity, MSG_TRUNC | (dontWait ? MSG_DONTWAIT : 0),
                   reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (received < 0) {
        error = LastSocketError();
        fullLength = 0;
        return -1;
    }
    sender.address = from.sin_addr.s_addr;
    sender.port = ntohs(from.sin_port);
    fullLength = static_cast<std::size_t>(received);
    if (fullLength > capacity) {
        error = SocketError::MessageTooLong;
        return -1;
    }
    error = SocketError::None;
    return static_cast<long>(received);
}

long Socket::ReceiveBatch(DatagramSlot* slots, std::size_t count, std::uint8_t* overflow, std::size_t overflowCapacity,
                          bool dontWait, SocketError& error) const {
    // count is capped at kMaxBatch, the size of the stack arrays below.
    count = std::min(count, kMaxBatch);
    if (slots == nullptr || count == 0) {
        error = SocketError::InvalidArgument;
        return -1;
    }
    mmsghdr messages[kMaxBatch];
    iovec vectors[kMaxBatch][2];
    sockaddr_in senders[kMaxBatch];
    const bool spills = overflow != nullptr && overflowCapacity != 0;
    // Field by field rather than zeroing whole structures: this runs for
    // every slot on every wake, and the kernel fills in the rest.
    for (std::size_t i = 0; i < count; ++i) {
        vectors[i][0].iov_base = slots[i].buffer;
        vectors[i][0].iov_len = slots[i].capacity;
        // Every datagram spills its bytes past the slot's capacity into the same overflow buffer,
        // so a later datagram overwrites an earlier one's spill.
        vectors[i][1].iov_base = overflow;
        vectors[i][1].iov_len = overflowCapacity;
        msghdr& header = messages[i].msg_hdr;
        header.msg_name = &senders[i];
        header.msg_namelen = sizeof senders[i];
        header.msg_iov = vectors[i];
        header.msg_iovlen = spills ? 2 : 1;
        header.msg_control = nullptr;
        header.msg_controllen = 0;
        header.msg_flags = 0;
        messages[i].msg_len = 0;
    }
    // MSG_TRUNC gives each datagram's real length, as in ReceiveFrom;
    // MSG_WAITFORONE blocks for the first datagram only.
    const int received = ::recvmmsg(static_cast<int>(handle_), messages, static_cast<unsigned>(count),
                                    MSG_TRUNC | (dontWait ? MSG_DONTWAIT : MSG_WAITFORONE), nullptr);
    // recvmmsg returning 0 is reported as WouldBlock.
    if (received <= 0) {
        error = received == 0 ? SocketError::WouldBlock : LastSocketError();
        return -1;
    }
    for (int i = 0; i < received; ++i) {
        if (messages[i].msg_hdr.msg_namelen < sizeof senders[i])
            senders[i] = sockaddr_in{};  // no sender told: report none rather than stale bytes
        // With MSG_TRUNC this length can exceed the slot's capacity plus the overflow; the caller
        // compares them.
        slots[i].length = messages[i].msg_len;
        slots[i].sender.address = senders[i].sin_addr.s_addr;
        slots[i].sender.port = ntohs(senders[i].sin_port);
    }
    error = SocketError::None;
    return received;
}

// Retries only while a signal interrupts the call. A datagram is sent whole or fails, so the count
// is all or nothing.
long Socket::SendTo(const std::uint8_t* bytes, std::size_t length, const SocketAddress& to, SocketError& error) const {
    const sockaddr_in target = ToSystem(to);
    ssize_t sent = -1;
    do {
        sent = ::sendto(static_cast<int>(handle_), bytes, length, MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr*>(&target), sizeof target);
    } while (sent < 0 && errno == EINTR);  // a signal on this thread is no failure
    if (sent < 0) {
        error = LastSocketError();
        return -1;
    }
    error = SocketError::None;
    return static_cast<long>(sent);
}

}  // namespace norvane::platform
