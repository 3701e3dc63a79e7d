#include "media/rtsp_connection.h"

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
#include <cstring>

namespace norvane {

namespace {

constexpr std::uint32_t kConnectPollMs = 100;
// Reads wait in slices so that a shortened time-out reaches a waiting read.
constexpr std::uint32_t kReadSliceMs = 100;

bool SetTimeout(int socket, int option, std::uint32_t milliseconds) {
    timeval value{};
    value.tv_sec = milliseconds / 1000;
    value.tv_usec = (milliseconds % 1000) * 1000;
    return setsockopt(socket, SOL_SOCKET, option, &value, sizeof value) == 0;
}

bool SetBlocking(int socket, bool blocking) {
    const int flags = fcntl(socket, F_GETFL, 0);
    if (flags < 0)
        return false;
    return fcntl(socket, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

bool ResolveIPv4(const std::string& host, in_addr& address) {
    if (host.empty())
        return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &results) != 0 || results == nullptr)
        return false;
    address = reinterpret_cast<sockaddr_in*>(results->ai_addr)->sin_addr;
    freeaddrinfo(results);
    return true;
}

}  // namespace

bool CRtspConnection::Connect(const std::string& host, std::uint16_t port, const Options& options) {
    Close();
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return false;
    auto fail = [socket] {
        ::close(socket);
        return false;
    };
    const int bufferSize = int(std::min<std::uint32_t>(options.receiveBufferSize, INT32_MAX));
    if (setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize) != 0 ||
        !SetTimeout(socket, SO_RCVTIMEO, options.receiveTimeoutMs) ||
        !SetTimeout(socket, SO_SNDTIMEO, options.sendTimeoutMs)) {
        return fail();
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (!ResolveIPv4(host, address.sin_addr))
        return fail();
    if (!SetBlocking(socket, false))
        return fail();

    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS && errno != EWOULDBLOCK)
            return fail();
        bool connected = false;
        for (std::uint32_t round = 0; round < options.connectTimeoutMs / kConnectPollMs; ++round) {
            pollfd entry{socket, POLLOUT, 0};
            const int ready = ::poll(&entry, 1, int(kConnectPollMs));
            if (ready < 0 && errno != EINTR)
                return fail();
            if (ready > 0) {
                int error = 0;
                socklen_t length = sizeof error;
                if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
                    return fail();
                connected = true;
                break;
            }
        }
        if (!connected)
            return fail();
    }
    if (!SetBlocking(socket, true))
        return fail();
    const int noDelay = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    receiveTimeoutMs_ = options.receiveTimeoutMs;
    socket_ = socket;
    return true;
}

void CRtspConnection::Close() {
    const int socket = socket_.exchange(-1);
    if (socket >= 0)
        ::close(socket);
}

bool CRtspConnection::Send(std::string_view bytes) {
    const int socket = socket_.load();
    if (socket < 0 || bytes.empty())
        return false;
    const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    return sent == ssize_t(bytes.size());
}

void CRtspConnection::SetReceiveTimeout(std::uint32_t milliseconds) {
    receiveTimeoutMs_ = milliseconds;
    const int socket = socket_.load();
    if (socket >= 0)
        SetTimeout(socket, SO_RCVTIMEO, milliseconds);
}

CRtspConnection::ReadResult CRtspConnection::Read(std::uint8_t* buffer, std::size_t capacity, std::uint32_t waitMs,
                                                  int wakeDescriptor, std::size_t& received) {
    received = 0;
    const int socket = socket_.load();
    if (socket < 0)
        return ReadResult::Failed;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const auto elapsed = std::uint64_t(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        // A receive time-out of 0 means none, as it does for the socket option.
        const std::uint32_t timeout = receiveTimeoutMs_.load();
        const std::uint64_t limit = timeout == 0 ? waitMs : std::min<std::uint64_t>(waitMs, timeout);
        if (elapsed >= limit)
            return ReadResult::TimedOut;
        const int slice = int(std::min<std::uint64_t>(limit - elapsed, kReadSliceMs));

        pollfd entries[2] = {{socket, POLLIN, 0}, {wakeDescriptor, POLLIN, 0}};
        const int ready = ::poll(entries, wakeDescriptor >= 0 ? 2 : 1, slice);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return ReadResult::Failed;
        }
        if (ready == 0)
            continue;
        if (wakeDescriptor >= 0 && (entries[1].revents & POLLIN) != 0)
            return ReadResult::Woken;
        if ((entries[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            continue;

        const ssize_t count = ::recv(socket, buffer, capacity, MSG_DONTWAIT);
        if (count > 0) {
            received = std::size_t(count);
            return ReadResult::Data;
        }
        if (count == 0)
            return ReadResult::Closed;
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
            continue;
        return ReadResult::Failed;
    }
}

}  // namespace norvane
