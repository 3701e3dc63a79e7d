/*
 * Opens outgoing IPv4 TCP connections and sends on them. ConnectTcp resolves the host, creates a
 * close-on-exec socket and applies the time-outs. It then connects in non-blocking mode, so the
 * connect wait can be bounded by one poll, and hands the socket back in blocking mode. SendSome is
 * one send that retries only when a signal interrupted it.
 */
#include "platform/socket_tcp.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

namespace norvane::platform {
namespace {

// Takes only the first IPv4 result and writes the port into it. The resolver is asked without a
// service, so the port in the result would otherwise be 0.
bool ResolveIpv4(const std::string& host, std::uint16_t port, sockaddr_in& address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &results) != 0 || results == nullptr)
        return false;
    address = *reinterpret_cast<const sockaddr_in*>(results->ai_addr);
    address.sin_port = htons(port);
    ::freeaddrinfo(results);
    return true;
}

}  // namespace

SocketHandle ConnectTcp(const std::string& host, std::uint16_t port, std::uint32_t connectTimeoutMs,
                        std::uint32_t receiveTimeoutMs, std::uint32_t sendTimeoutMs, SocketError& error) {
    sockaddr_in address{};
    if (!ResolveIpv4(host, port, address)) {
        error = SocketError::Other;
        return kInvalidSocket;
    }
    const SocketHandle handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (handle < 0) {
        error = LastSocketError();
        return kInvalidSocket;
    }
    // A zero time-out skips the option and keeps the system default. For example, 2500 ms becomes
    // tv_sec 2 and tv_usec 500000. A failure to set the option is ignored.
    for (const auto& [option, milliseconds] :
         {std::pair{SO_RCVTIMEO, receiveTimeoutMs}, std::pair{SO_SNDTIMEO, sendTimeoutMs}}) {
        if (milliseconds == 0)
            continue;
        timeval timeout{};
        timeout.tv_sec = static_cast<time_t>(milliseconds / 1000);
        timeout.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
        (void)::setsockopt(handle, SOL_SOCKET, option, &timeout, sizeof timeout);
    }

    // The socket is non-blocking only for the connect. An immediate WouldBlock (from EINPROGRESS)
    // starts the poll wait below, and blocking mode is restored once connected.
    const int flags = ::fcntl(handle, F_GETFL, 0);
    (void)::fcntl(handle, F_SETFL, flags | O_NONBLOCK);
    bool connected = ::connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    error = connected ? SocketError::None : LastSocketError();
    if (!connected && error == SocketError::WouldBlock) {
        // One wait that ends as soon as the connection is made, instead of
        // waking every 100 ms to look.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(connectTimeoutMs);
        // The time left is recomputed on each pass, so a poll cut short by a signal resumes with
        // only the remaining time. Once nothing is left, poll runs with zero wait, and an
        // interruption then counts as a failure.
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            pollfd descriptor{handle, POLLOUT, 0};
            const int ready = ::poll(&descriptor, 1, left > 0 ? static_cast<int>(left) : 0);
            if (ready < 0 && errno == EINTR && left > 0)
                continue;
            // A zero return is the deadline passing, so with connectTimeoutMs 0 a connect that did
            // not finish at once ends as TimedOut.
            if (ready <= 0) {
                error = ready == 0 ? SocketError::TimedOut : LastSocketError();
                break;
            }
            // Writable also means "failed" on POSIX; the verdict is in SO_ERROR.
            int socketError = 0;
            socklen_t length = sizeof socketError;
            (void)::getsockopt(handle, SOL_SOCKET, SO_ERROR, &socketError, &length);
            error = SocketErrorFromErrno(socketError);
            connected = socketError == 0;
            break;
        }
    }
    // Every failure path arrives here with error already set, and the socket is closed before
    // returning.
    if (!connected) {
        ::close(handle);
        return kInvalidSocket;
    }
    (void)::fcntl(handle, F_SETFL, flags & ~O_NONBLOCK);
    error = SocketError::None;
    return handle;
}

long SendSome(SocketHandle socket, const std::uint8_t* bytes, std::size_t length, SocketError& error) {
    ssize_t sent = -1;
    do {
        sent = ::send(socket, bytes, length, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);  // a host thread's signal is no failure
    if (sent < 0) {
        error = LastSocketError();
        return -1;
    }
    error = SocketError::None;
    return static_cast<long>(sent);
}

}  // namespace norvane::platform
