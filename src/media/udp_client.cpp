#include "media/udp_client.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace norvane {
namespace {

constexpr int kDatagramsPerWake = 64;
constexpr std::uint32_t kMinimumWaitMs = 10;

}  // namespace

CUDPClient::CUDPClient(IDriver* driver) : CBaseThread(driver) {}

CUDPClient::~CUDPClient() {
    // The user may already be gone while its client is destroyed.
    user_.store(nullptr);
    Close();
}

bool CUDPClient::Open(IRTPClientUser* user, std::uint16_t port) {
    Settings settings;
    settings.port = port;
    return OpenWith(user, settings);
}

bool CUDPClient::OpenMulticast(IRTPClientUser* user, const char* groupAddress, std::uint16_t port) {
    std::uint32_t group = 0;
    if (groupAddress == nullptr || !platform::ParseIpv4(groupAddress, group) || group == 0) {
        Close();
        return false;
    }
    Settings settings;
    settings.group = group;
    settings.port = port;
    return OpenWith(user, settings);
}

bool CUDPClient::OpenWith(IRTPClientUser* user, const Settings& settings) {
    bool opened = false;
    {
        CSpinLockGuard guard(lock_);
        user_.store(user);
        if (socket_.IsOpen())
            return false;

        platform::UdpSocketOptions options;
        options.port = settings.port;
        options.reuseAddress = settings.group != 0;
        options.receiveBufferBytes = settings.receiveBuffer;
        options.receiveTimeoutMs = settings.receiveTimeoutMs;
        options.sendTimeoutMs = settings.sendTimeoutMs;
        platform::SocketError error = platform::SocketError::None;
        socket_ = platform::Socket::OpenUdp(options, error);
        if (socket_.IsOpen()) {
            port_ = settings.port != 0 ? settings.port : socket_.LocalPort();
            open_ = true;
            stopTimeoutMs_ = std::max(settings.receiveTimeoutMs, settings.sendTimeoutMs);
            opened = settings.group == 0 || socket_.JoinMulticastGroup(settings.group, error);
            if (opened) {
                group_ = settings.group;
                char name[64];
                std::snprintf(name, sizeof name, "UDP client thread, port %u", static_cast<unsigned>(port_.load()));
                opened = StartThread(name);
            }
        }
    }
    if (!opened)
        Close();
    return opened;
}

void CUDPClient::Close() {
    StopEvent().Set();
    bool wasOpen = false;
    {
        CSpinLockGuard guard(lock_);
        if (socket_.IsOpen()) {
            if (group_ != 0)
                socket_.LeaveMulticastGroup(group_);
            socket_.Shutdown();
            wasOpen = true;
            group_ = 0;
            port_ = 0;
            open_ = false;
        }
        // The receive thread never takes this lock, so joining under it is safe.
        const std::uint32_t waitMs = waitTimeoutMs_.load();
        JoinThread(std::max(std::max(waitMs, stopTimeoutMs_) + 1000, 5000u));
        if (wasOpen) {
            std::uint8_t discard[1500];
            for (int i = 0; i < 100; ++i) {
                platform::SocketAddress sender;
                std::size_t fullLength = 0;
                platform::SocketError error = platform::SocketError::None;
                if (socket_.ReceiveFrom(discard, sizeof discard, sender, true, fullLength, error) <= 0 &&
                    error != platform::SocketError::MessageTooLong)
                    break;
            }
            socket_.Close();
        }
    }
    if (!wasOpen)
        return;
    if (IRTPClientUser* user = user_.load())
        user->OnClosed(this);
}

void CUDPClient::SetBufferSize(std::uint32_t bytes) {
    bufferSize_.store(std::min(bytes, kMaxDatagram));
}

void CUDPClient::SetTimeout(std::uint32_t milliseconds) {
    // A zero wait would turn the idle receive loop into a busy one.
    waitTimeoutMs_.store(std::max(milliseconds, kMinimumWaitMs));
}

std::uint16_t CUDPClient::GetPort() {
    return port_.load();
}

bool CUDPClient::IsOpen() {
    return open_.load();
}

bool CUDPClient::SendTo(const platform::SocketAddress& to, const std::uint8_t* bytes, std::uint32_t length) {
    CSpinLockGuard guard(lock_);
    if (!open_.load())
        return false;
    std::uint32_t sentTotal = 0;
    while (sentTotal < length) {
        platform::SocketError error = platform::SocketError::None;
        const long sent = socket_.SendTo(bytes + sentTotal, length - sentTotal, to, error);
        if (sent <= 0)
            break;
        sentTotal += static_cast<std::uint32_t>(sent);
    }
    return sentTotal == length;
}

void CUDPClient::GrowBuffer(std::size_t datagramLength) {
    // Grow in the usual steps, but far enough at once for the datagram just
    // lost, so a stream of large datagrams costs one datagram, not several.
    std::uint32_t size = bufferSize_.load();
    do {
        size = std::min(size + kBufferGrowth, kMaxDatagram);
    } while (size < datagramLength && size < kMaxDatagram);
    bufferSize_.store(size);
}

void CUDPClient::Run() {
    using platform::SocketError;
    using platform::WaitOutcome;

    const platform::Socket& socket = socket_;
    const platform::Event* wake = StopEvent().Handle();
    std::vector<std::uint8_t> buffer;
    while (!Stopping()) {
        SocketError error = SocketError::None;
        const WaitOutcome outcome = socket.WaitReadable(wake, waitTimeoutMs_.load(), error);
        if (outcome == WaitOutcome::Woken)
            return;
        if (outcome == WaitOutcome::TimedOut) {
            IRTPClientUser* user = user_.load();
            if (user != nullptr && !Stopping())
                user->OnTimeout(this);
            continue;
        }
        if (outcome == WaitOutcome::Failed) {
            if (error == SocketError::Fault || error == SocketError::NetworkDown) {
                if (IRTPClientUser* user = user_.load())
                    user->OnClosed(this);
                return;
            }
            if (error == SocketError::InvalidArgument || error == SocketError::NotSocket)
                return;
            continue;  // interrupted: wait again
        }
        if (Stopping())
            return;

        // A camera sends a frame as a burst: take every datagram already
        // queued before waiting again, one poll per burst instead of one per
        // datagram (bounded, so a flood cannot hold off the stop check).
        for (int taken = 0; taken < kDatagramsPerWake && !Stopping(); ++taken) {
            const std::uint32_t capacity = std::max<std::uint32_t>(bufferSize_.load(), 1);
            if (buffer.size() != capacity)
                buffer.resize(capacity);
            platform::SocketAddress sender;
            std::size_t fullLength = 0;
            const long received = socket.ReceiveFrom(buffer.data(), buffer.size(), sender, true, fullLength, error);
            if (received > 0) {
                IRTPClientUser* user = user_.load();
                if (user != nullptr && !Stopping())
                    user->OnData(this, sender, buffer.data(), static_cast<std::uint32_t>(received));
            } else if (received < 0 && error == SocketError::MessageTooLong) {
                GrowBuffer(fullLength);
            } else if (received < 0) {
                break;  // would block: the burst is over; other errors are ignored
            }
        }
    }
}

}  // namespace norvane
