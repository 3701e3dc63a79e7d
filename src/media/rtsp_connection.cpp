/*
 * Wraps the RTSP client's TCP socket. Connect opens it with the caller's time-outs, and Send
 * writes one request in one call. Read waits for readiness in slices of at most 100 ms and then
 * receives once, so a wake event or a receive time-out shortened by another thread takes effect
 * within one slice. ReadNow receives without waiting, to drain data already queued. Close and
 * Shutdown clear the open flag first, so later reads and sends fail at once.
 */
#include "media/rtsp_connection.h"

#include <algorithm>
#include <chrono>

namespace norvane {

namespace {

constexpr std::uint32_t kConnectStepMs = 100;
// Reads wait in slices so that a shortened time-out reaches a waiting read.
constexpr std::uint32_t kReadSliceMs = 100;

}  // namespace

bool CRtspConnection::Connect(const std::string& host, std::uint16_t port, const Options& options) {
    Close();
    if (host.empty())
        return false;
    platform::TcpSocketOptions tcp;
    // Rounds down to whole steps: 2550 becomes 2500, and anything under 100 becomes 0.
    tcp.connectTimeoutMs = options.connectTimeoutMs / kConnectStepMs * kConnectStepMs;
    tcp.receiveTimeoutMs = options.receiveTimeoutMs;
    tcp.sendTimeoutMs = options.sendTimeoutMs;
    // Clamped so that a size above INT32_MAX cannot wrap negative in the int cast.
    tcp.receiveBufferBytes = int(std::min<std::uint32_t>(options.receiveBufferSize, INT32_MAX));
    tcp.noDelay = true;
    platform::SocketError error = platform::SocketError::None;
    platform::Socket socket = platform::Socket::ConnectTcp(host, port, tcp, error);
    if (!socket.IsOpen())
        return false;
    // The socket is moved in before the flag is raised, so a thread that sees the connection open
    // finds the socket already in place.
    receiveTimeoutMs_ = options.receiveTimeoutMs;
    socket_ = std::move(socket);
    open_ = true;
    return true;
}

void CRtspConnection::Close() {
    open_ = false;
    socket_.Close();
}

void CRtspConnection::Shutdown() {
    open_ = false;
    socket_.Shutdown();
}

bool CRtspConnection::Send(std::string_view bytes) {
    if (!open_.load() || bytes.empty())
        return false;
    platform::SocketError error = platform::SocketError::None;
    return socket_.Send(bytes.data(), bytes.size(), error) == long(bytes.size());
}

void CRtspConnection::SetReceiveTimeout(std::uint32_t milliseconds) {
    // Reads wait on their own clock in slices, so the new limit reaches a read
    // that is already waiting without touching the socket.
    receiveTimeoutMs_ = milliseconds;
}

CRtspConnection::ReadResult CRtspConnection::Read(std::uint8_t* buffer, std::size_t capacity, std::uint32_t waitMs,
                                                  const platform::Event* wake, std::size_t& received) {
    using platform::SocketError;
    using platform::WaitOutcome;

    received = 0;
    if (!open_.load())
        return ReadResult::Failed;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const auto elapsed = std::uint64_t(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        // A receive time-out of 0 means none, as it does for the socket option.
        const std::uint32_t timeout = receiveTimeoutMs_.load();
        // The receive time-out is re-read on every slice, so Close's shortened value applies to a
        // read already waiting. With waitMs 2000 the limit is 100 when the time-out is 100, and
        // 2000 when the time-out is 0.
        const std::uint64_t limit = timeout == 0 ? waitMs : std::min<std::uint64_t>(waitMs, timeout);
        if (elapsed >= limit)
            return ReadResult::TimedOut;
        // With a limit of 250 and 180 ms elapsed, the last slice is 70 ms.
        const auto slice = std::uint32_t(std::min<std::uint64_t>(limit - elapsed, kReadSliceMs));

        SocketError error = SocketError::None;
        const WaitOutcome outcome = socket_.WaitReadable(wake, slice, error);
        if (outcome == WaitOutcome::Woken)
            return ReadResult::Woken;
        if (outcome == WaitOutcome::Failed)
            return ReadResult::Failed;
        // Only this slice expired; the loop recomputes elapsed time and the limit before waiting
        // again.
        if (outcome == WaitOutcome::TimedOut)
            continue;

        const long count = socket_.Receive(buffer, capacity, true, error);
        if (count > 0) {
            received = std::size_t(count);
            return ReadResult::Data;
        }
        if (count == 0)
            return ReadResult::Closed;
        // Readiness without data to take is retried until the limit runs out.
        if (error == SocketError::WouldBlock)
            continue;
        return ReadResult::Failed;
    }
}

CRtspConnection::ReadResult CRtspConnection::ReadNow(std::uint8_t* buffer, std::size_t capacity,
                                                     std::size_t& received) {
    received = 0;
    if (!open_.load())
        return ReadResult::Failed;
    platform::SocketError error = platform::SocketError::None;
    const long count = socket_.Receive(buffer, capacity, true, error);
    if (count > 0) {
        received = std::size_t(count);
        return ReadResult::Data;
    }
    if (count == 0)
        return ReadResult::Closed;
    // An empty socket maps to TimedOut, so the interleaved loop falls back to a waiting Read.
    return error == platform::SocketError::WouldBlock ? ReadResult::TimedOut : ReadResult::Failed;
}

}  // namespace norvane
