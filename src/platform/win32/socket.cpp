/*
 * Wraps Winsock IPv4 sockets for TCP clients and UDP endpoints in Socket, which holds the SOCKET
 * as an intptr_t with -1 meaning none. Winsock is started on first use. Addresses are kept in
 * network byte order and ports in host order, converted in ToSystem. Sockets are created for
 * overlapped use so that time-outs work, and are left blocking after set-up. Non-blocking
 * receives, batch receives and event-woken waits are built from select, scratch buffers and
 * WSAEventSelect. Errors go out through a SocketError argument.
 */
#include "platform/socket.h"

#include <mswsock.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace norvane::platform {
namespace {

// Winsock is started once for the process on first use and left running:
// the host may unload and reload us while its own code uses sockets.
bool EnsureWinsock() {
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        WSADATA data{};
        started = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return started;
}

SOCKET ToSocket(std::intptr_t handle) {
    return static_cast<SOCKET>(handle);
}

sockaddr_in ToSystem(const SocketAddress& endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = endpoint.address;
    // The address is already in network byte order; only the port is converted.
    address.sin_port = htons(endpoint.port);
    return address;
}

// Winsock takes its time-outs as a DWORD of milliseconds.
bool SetTimeoutOption(SOCKET handle, int option, std::uint32_t milliseconds) {
    const DWORD value = milliseconds;
    // Winsock reads a value of 0 as no time-out.
    return ::setsockopt(handle, SOL_SOCKET, option, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

bool SetBlocking(SOCKET handle, bool blocking) {
    // FIONBIO takes the opposite sense of the flag: a value of 1 turns non-blocking mode on.
    u_long nonBlocking = blocking ? 0 : 1;
    return ::ioctlsocket(handle, FIONBIO, &nonBlocking) == 0;
}

// Receive and send time-outs work only on sockets created for overlapped
// use (the default of socket(), not of WSASocket).
constexpr DWORD kSocketFlags = WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT;

// A new socket of `type`, with Winsock started; INVALID_SOCKET with `error`
// set when either fails.
SOCKET CreateSocket(int type, int protocol, SocketError& error) {
    // Start-up is checked first, so a failed WSAStartup shows as NetworkDown rather than as a
    // Winsock error.
    if (!EnsureWinsock()) {
        error = SocketError::NetworkDown;
        return INVALID_SOCKET;
    }
    const SOCKET created = ::WSASocketW(AF_INET, type, protocol, nullptr, 0, kSocketFlags);
    // `error` is written only on failure; callers set None themselves.
    if (created == INVALID_SOCKET)
        error = LastSocketError();
    return created;
}

// Winsock has no per-call "don't wait": a receive that must not wait looks
// first. 1 when data (or the peer's close) is there, 0 when not, -1 on failure.
int ReadableNow(SOCKET handle) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(handle, &readable);
    timeval none{};
    // Winsock ignores select's first argument; the zeroed timeval makes it return at once.
    return ::select(0, &readable, nullptr, nullptr, &none);
}

// Largest datagram IPv4 can carry; a receive into a smaller buffer goes
// through one this size so that the real length of an oversized datagram is
// known (Winsock only says it did not fit).
constexpr std::size_t kLargestDatagram = 65536;

}  // namespace

bool ParseIpv4(const std::string& text, std::uint32_t& address) {
    in_addr parsed{};
    // Empty text is refused before inet_pton. The result is in network byte order, as stored in
    // s_addr.
    if (text.empty() || ::inet_pton(AF_INET, text.c_str(), &parsed) != 1)
        return false;
    address = parsed.s_addr;
    return true;
}

std::uint32_t ResolveIpv4(const std::string& host) {
    std::uint32_t address = 0;
    // Dotted text is used as it stands, with no lookup; otherwise only the first IPv4 result of
    // getaddrinfo is taken. On either path, 0 is the failure result.
    if (ParseIpv4(host, address))
        return address;
    if (host.empty() || !EnsureWinsock())
        return 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* results = nullptr;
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

void Socket::Close() {
    // The exchange stores -1 before closing, so a second Close does nothing.
    if (handle_ >= 0)
        (void)::closesocket(ToSocket(std::exchange(handle_, -1)));
}

void Socket::Shutdown() {
    // Ends both directions but leaves the handle open until Close.
    if (handle_ >= 0)
        (void)::shutdown(ToSocket(handle_), SD_BOTH);
}

Socket Socket::ConnectTcp(const std::string& host, std::uint16_t port, const TcpSocketOptions& options,
                          SocketError& error) {
    if (!EnsureWinsock()) {
        error = SocketError::NetworkDown;
        return Socket();
    }
    // A host that neither parses nor resolves gives SocketError::Other.
    const std::uint32_t address = ResolveIpv4(host);
    if (address == 0) {
        error = SocketError::Other;
        return Socket();
    }
    const SOCKET handle = CreateSocket(SOCK_STREAM, IPPROTO_TCP, error);
    if (handle == INVALID_SOCKET)
        return Socket();
    Socket socket(static_cast<std::intptr_t>(handle));
    // Zero time-outs and a non-positive buffer size leave the system defaults in place.
    if ((options.receiveTimeoutMs != 0 && !SetTimeoutOption(handle, SO_RCVTIMEO, options.receiveTimeoutMs)) ||
        (options.sendTimeoutMs != 0 && !SetTimeoutOption(handle, SO_SNDTIMEO, options.sendTimeoutMs)) ||
        (options.receiveBufferBytes > 0 &&
         ::setsockopt(handle, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&options.receiveBufferBytes),
                      sizeof options.receiveBufferBytes) != 0)) {
        error = LastSocketError();
        return Socket();
    }
    // The socket is non-blocking only for the connect, so that the wait below can enforce
    // connectTimeoutMs; blocking mode is restored once connected.
    if (!SetBlocking(handle, false)) {
        error = LastSocketError();
        return Socket();
    }
    const sockaddr_in target = ToSystem(SocketAddress{address, port});
    bool connected = ::connect(handle, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0;
    error = connected ? SocketError::None : LastSocketError();
    // With a zero connect limit, a connect still in progress counts as timed out at once.
    if (!connected && error == SocketError::WouldBlock && options.connectTimeoutMs == 0) {
        error = SocketError::TimedOut;
    } else if (!connected && error == SocketError::WouldBlock) {
        // One wait that ends as soon as the connection is made or refused.
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(handle, &writable);
        FD_SET(handle, &failed);
        timeval limit{};
        // Splits the limit for select: 2500 ms becomes 2 s and 500000 µs.
        limit.tv_sec = static_cast<long>(options.connectTimeoutMs / 1000);
        limit.tv_usec = static_cast<long>((options.connectTimeoutMs % 1000) * 1000);
        const int ready = ::select(0, nullptr, &writable, &failed, &limit);
        if (ready <= 0) {
            error = ready == 0 ? SocketError::TimedOut : LastSocketError();
        } else {
            int socketError = 0;
            int length = sizeof socketError;
            (void)::getsockopt(handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&socketError), &length);
            // Winsock reports a failed connect in the exception set. A socket that is ready but
            // not writable, with no SO_ERROR, is reported as a refusal.
            connected = FD_ISSET(handle, &writable) && socketError == 0;
            error =
                connected ? SocketError::None : SocketErrorFromErrno(socketError != 0 ? socketError : WSAECONNREFUSED);
        }
    }
    // A socket that connected but cannot return to blocking mode is reported with that call's
    // error.
    if (!connected || !SetBlocking(handle, true)) {
        if (connected)
            error = LastSocketError();
        return Socket();
    }
    if (options.noDelay) {
        // A failure to set TCP_NODELAY is ignored, and the connection is still returned.
        const BOOL one = TRUE;
        (void)::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    }
    error = SocketError::None;
    return socket;
}

Socket Socket::OpenUdp(const UdpSocketOptions& options, SocketError& error) {
    error = SocketError::None;
    const SOCKET handle = CreateSocket(SOCK_DGRAM, IPPROTO_UDP, error);
    if (handle == INVALID_SOCKET)
        return Socket();
    Socket socket(static_cast<std::intptr_t>(handle));
    const BOOL one = TRUE;
    // A value of 0 asks for a 65535-byte receive buffer, not for the system default.
    const int receiveBuffer = options.receiveBufferBytes == 0 ? 65535 : options.receiveBufferBytes;
    // Each option is tried only if the ones before it succeeded. The first failure leaves ok
    // false, and its Winsock error is reported below.
    bool ok = (!options.reuseAddress ||
               ::setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one) == 0) &&
              ::setsockopt(handle, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer),
                           sizeof receiveBuffer) == 0 &&
              (options.receiveTimeoutMs == 0 || SetTimeoutOption(handle, SO_RCVTIMEO, options.receiveTimeoutMs)) &&
              (options.sendTimeoutMs == 0 || SetTimeoutOption(handle, SO_SNDTIMEO, options.sendTimeoutMs));
    if (ok) {
        // A datagram sent to a closed port must not make the next receive
        // fail with a reset, as Winsock does by default.
        BOOL reportReset = FALSE;
        DWORD returned = 0;
        (void)::WSAIoctl(handle, SIO_UDP_CONNRESET, &reportReset, sizeof reportReset, nullptr, 0, &returned, nullptr,
                         nullptr);
        // Binds all interfaces on options.port; port 0 lets the system pick one, which LocalPort
        // reads back.
        const sockaddr_in local = ToSystem(SocketAddress{htonl(INADDR_ANY), options.port});
        ok = ::bind(handle, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
    }
    if (!ok) {
        error = LastSocketError();
        return Socket();
    }
    return socket;
}

std::uint16_t Socket::LocalPort() const {
    sockaddr_in local{};
    int length = sizeof local;
    // Returns 0 for a closed socket or a failed getsockname.
    if (handle_ < 0 || ::getsockname(ToSocket(handle_), reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return 0;
    return ntohs(local.sin_port);
}

bool Socket::SetReceiveTimeout(std::uint32_t milliseconds) {
    return handle_ >= 0 && SetTimeoutOption(ToSocket(handle_), SO_RCVTIMEO, milliseconds);
}

bool Socket::SetSendTimeout(std::uint32_t milliseconds) {
    return handle_ >= 0 && SetTimeoutOption(ToSocket(handle_), SO_SNDTIMEO, milliseconds);
}

bool Socket::JoinMulticastGroup(std::uint32_t group, SocketError& error) {
    ip_mreq request{};
    request.imr_multiaddr.s_addr = group;
    // INADDR_ANY leaves the choice of interface to the system.
    request.imr_interface.s_addr = htonl(INADDR_ANY);
    if (::setsockopt(ToSocket(handle_), IPPROTO_IP, IP_ADD_MEMBERSHIP, reinterpret_cast<const char*>(&request),
                     sizeof request) != 0) {
        error = LastSocketError();
        return false;
    }
    error = SocketError::None;
    return true;
}

void Socket::LeaveMulticastGroup(std::uint32_t group) {
    // Any failure to leave the group is ignored.
    ip_mreq request{};
    request.imr_multiaddr.s_addr = group;
    request.imr_interface.s_addr = htonl(INADDR_ANY);
    (void)::setsockopt(ToSocket(handle_), IPPROTO_IP, IP_DROP_MEMBERSHIP, reinterpret_cast<const char*>(&request),
                       sizeof request);
}

WaitOutcome Socket::WaitReadable(const Event* wake, std::uint32_t timeoutMs, SocketError& error) const {
    const SOCKET handle = ToSocket(handle_);
    if (handle_ < 0) {
        error = SocketError::NotSocket;
        return WaitOutcome::Failed;
    }
    // Without a usable wake event, a plain select does the wait; for example, 1500 ms becomes 1 s
    // and 500000 µs.
    if (wake == nullptr || !wake->IsValid()) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(handle, &readable);
        timeval limit{};
        limit.tv_sec = static_cast<long>(timeoutMs / 1000);
        limit.tv_usec = static_cast<long>((timeoutMs % 1000) * 1000);
        const int ready = ::select(0, &readable, nullptr, nullptr, &limit);
        if (ready < 0) {
            error = LastSocketError();
            return WaitOutcome::Failed;
        }
        error = SocketError::None;
        return ready == 0 ? WaitOutcome::TimedOut : WaitOutcome::Readable;
    }
    // A wake event that is already signalled returns at once, before the socket's mode is touched.
    if (wake->IsSignalled()) {
        error = SocketError::None;
        return WaitOutcome::Woken;
    }
    // The socket's readiness as an event object, waited on together with the
    // wake event. Selecting events makes the socket non-blocking; it is put
    // back before returning, so blocking receives keep their time-outs.
    WSAEVENT readiness = ::WSACreateEvent();
    if (readiness == WSA_INVALID_EVENT) {
        error = LastSocketError();
        return WaitOutcome::Failed;
    }
    if (::WSAEventSelect(handle, readiness, FD_READ | FD_CLOSE) != 0) {
        error = LastSocketError();
        ::WSACloseEvent(readiness);
        return WaitOutcome::Failed;
    }
    HANDLE handles[2] = {reinterpret_cast<HANDLE>(wake->NativeHandle()), readiness};
    // When both objects are ready, WaitForMultipleObjects reports the lower index, so the wake
    // event wins. timeoutMs goes straight to Windows as milliseconds.
    const DWORD result = ::WaitForMultipleObjects(2, handles, FALSE, timeoutMs);
    (void)::WSAEventSelect(handle, nullptr, 0);
    (void)SetBlocking(handle, true);
    ::WSACloseEvent(readiness);
    error = SocketError::None;
    if (result == WAIT_OBJECT_0)
        return WaitOutcome::Woken;
    if (result == WAIT_OBJECT_0 + 1)
        return wake->IsSignalled() ? WaitOutcome::Woken : WaitOutcome::Readable;
    if (result == WAIT_TIMEOUT)
        return WaitOutcome::TimedOut;
    // Any other result, WAIT_FAILED included, is reported as NotSocket.
    error = SocketError::NotSocket;
    return WaitOutcome::Failed;
}

long Socket::Send(const void* bytes, std::size_t length, SocketError& error) const {
    // The count sent can be less than length; sending the rest is left to the caller.
    const int sent = ::send(ToSocket(handle_), static_cast<const char*>(bytes), static_cast<int>(length), 0);
    if (sent == SOCKET_ERROR) {
        error = LastSocketError();
        return -1;
    }
    error = SocketError::None;
    return static_cast<long>(sent);
}

long Socket::Receive(void* buffer, std::size_t capacity, bool dontWait, SocketError& error) const {
    const SOCKET handle = ToSocket(handle_);
    if (dontWait) {
        const int ready = ReadableNow(handle);
        if (ready == 0) {
            error = SocketError::WouldBlock;
            return -1;
        }
        if (ready < 0) {
            error = LastSocketError();
            return -1;
        }
    }
    // recv returns 0 when the peer has closed, and that 0 is passed on with no error.
    const int received = ::recv(handle, static_cast<char*>(buffer), static_cast<int>(capacity), 0);
    if (received == SOCKET_ERROR) {
        error = LastSocketError();
        return -1;
    }
    error = SocketError::None;
    return static_cast<long>(received);
}

long Socket::ReceiveFrom(std::uint8_t* buffer, std::size_t capacity, SocketAddress& sender, bool dontWait,
                         std::size_t& fullLength, SocketError& error) const {
    const SOCKET handle = ToSocket(handle_);
    fullLength = 0;
    if (dontWait) {
        const int ready = ReadableNow(handle);
        // A result of 0 ready becomes WouldBlock; -1 passes on select's error.
        if (ready <= 0) {
            error = ready == 0 ? SocketError::WouldBlock : LastSocketError();
            return -1;
        }
    }
    thread_local std::vector<std::uint8_t> scratch;
    std::uint8_t* target = buffer;
    std::size_t room = capacity;
    // A buffer smaller than 65536 bytes is read through the thread's scratch buffer, so a single
    // call sees a datagram's full size. With capacity 512 and a 1400-byte datagram, fullLength
    // becomes 1400, the result is -1 with MessageTooLong, and nothing is copied into buffer.
    if (capacity < kLargestDatagram) {
        scratch.resize(kLargestDatagram);
        target = scratch.data();
        room = scratch.size();
    }
    sockaddr_in from{};
    int fromLength = sizeof from;
    const int received = ::recvfrom(handle, reinterpret_cast<char*>(target), static_cast<int>(room), 0,
                                    reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (received == SOCKET_ERROR) {
        error = LastSocketError();
        return -1;
    }
    // sender is filled in even when the datagram turns out to be too long.
    sender.address = from.sin_addr.s_addr;
    sender.port = ntohs(from.sin_port);
    fullLength = static_cast<std::size_t>(received);
    if (fullLength > capacity) {
        error = SocketError::MessageTooLong;
        return -1;
    }
    // Only the datagram's own bytes are copied out of scratch; a zero-length datagram copies
    // nothing and returns 0.
    if (target != buffer && received > 0)
        std::copy(target, target + received, buffer);
    error = SocketError::None;
    return static_cast<long>(received);
}

long Socket::ReceiveBatch(DatagramSlot* slots, std::size_t count, std::uint8_t* overflow, std::size_t overflowCapacity,
                          bool dontWait, SocketError& error) const {
    // count is clamped to kMaxBatch before the checks, so an oversized count is not an error.
    count = std::min(count, kMaxBatch);
    if (slots == nullptr || count == 0) {
        error = SocketError::InvalidArgument;
        return -1;
    }
    // Winsock has no batch receive: the first receive may wait, the others
    // take only what is queued, until the socket would block. Each datagram
    // lands whole in a scratch buffer, then is split into slot and overflow.
    thread_local std::vector<std::uint8_t> scratch;
    // The scratch buffer holds 65536 bytes, so the ReceiveFrom calls below read straight into it
    // without their own scratch copy.
    scratch.resize(kLargestDatagram);
    long filled = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t fullLength = 0;
        SocketError one = SocketError::None;
        const long received =
            ReceiveFrom(scratch.data(), scratch.size(), slots[i].sender, dontWait || i > 0, fullLength, one);
        if (received < 0) {
            // An error after at least one datagram is dropped, and the count received so far is
            // returned: two queued datagrams followed by WouldBlock give 2.
            if (filled == 0) {
                error = one;
                return -1;
            }
            break;
        }
        const std::size_t length = static_cast<std::size_t>(received);
        // length is the datagram's full size, even when it exceeds the slot. The bytes beyond the
        // slot's capacity go to overflow, capped at overflowCapacity.
        slots[i].length = length;
        std::copy(scratch.data(), scratch.data() + std::min(length, slots[i].capacity), slots[i].buffer);
        if (length > slots[i].capacity && overflow != nullptr)
            std::copy(scratch.data() + slots[i].capacity,
                      scratch.data() + std::min(length, slots[i].capacity + overflowCapacity), overflow);
        ++filled;
    }
    error = SocketError::None;
    return filled;
}

long Socket::SendTo(const std::uint8_t* bytes, std::size_t length, const SocketAddress& to, SocketError& error) const {
    // Uses the same conversion as ConnectTcp: the address in network order, the port in host
    // order.
    const sockaddr_in target = ToSystem(to);
    const int sent = ::sendto(ToSocket(handle_), reinterpret_cast<const char*>(bytes), static_cast<int>(length), 0,
                              reinterpret_cast<const sockaddr*>(&target), sizeof target);
    if (sent == SOCKET_ERROR) {
        error = LastSocketError();
        return -1;
    }
    error = SocketError::None;
    return static_cast<long>(sent);
}

}  // namespace norvane::platform
