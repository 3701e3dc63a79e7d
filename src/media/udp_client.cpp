#include "media/udp_client.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace norvane {
namespace {

constexpr int kDatagramsPerWake = 64;
constexpr std::uint32_t kMinimumWaitMs = 10;

} // namespace

CUDPClient::CUDPClient(IDriver* driver) : CBaseThread(driver) {}

CUDPClient::~CUDPClient()
{
    // The user may already be gone while its client is destroyed.
    m_user.store(nullptr);
    Close();
}

bool CUDPClient::Open(IRTPClientUser* user, std::uint16_t port)
{
    Settings settings;
    settings.port = port;
    return OpenWith(user, settings);
}

bool CUDPClient::OpenMulticast(IRTPClientUser* user, const char* groupAddress, std::uint16_t port)
{
    in_addr group{};
    if (groupAddress == nullptr || *groupAddress == '\0' || ::inet_pton(AF_INET, groupAddress, &group) != 1 ||
        group.s_addr == 0) {
        Close();
        return false;
    }
    Settings settings;
    settings.group = group.s_addr;
    settings.port = port;
    return OpenWith(user, settings);
}

bool CUDPClient::OpenWith(IRTPClientUser* user, const Settings& settings)
{
    bool opened = false;
    {
        CSpinLockGuard guard(m_lock);
        m_user.store(user);
        if (m_socket != platform::kInvalidSocket)
            return false;

        platform::UdpSocketOptions options;
        options.port = settings.port;
        options.reuseAddress = settings.group != 0;
        options.receiveBufferBytes = settings.receiveBuffer;
        options.receiveTimeoutMs = settings.receiveTimeoutMs;
        options.sendTimeoutMs = settings.sendTimeoutMs;
        platform::SocketError error = platform::SocketError::None;
        const platform::SocketHandle socket = platform::OpenUdpSocket(options, error);
        if (socket != platform::kInvalidSocket) {
            m_socket = socket;
            m_threadSocket = socket;
            m_port = settings.port != 0 ? settings.port : platform::LocalPort(socket);
            m_open = true;
            m_stopTimeoutMs = std::max(settings.receiveTimeoutMs, settings.sendTimeoutMs);
            opened = settings.group == 0 || platform::JoinMulticastGroup(socket, settings.group, error);
            if (opened) {
                m_group = settings.group;
                char name[64];
                std::snprintf(name, sizeof name, "UDP client thread, port %u", static_cast<unsigned>(m_port.load()));
                opened = StartThread(name);
            }
        }
    }
    if (!opened)
        Close();
    return opened;
}

void CUDPClient::Close()
{
    StopEvent().Set();
    platform::SocketHandle closing = platform::kInvalidSocket;
    {
        CSpinLockGuard guard(m_lock);
        if (m_socket != platform::kInvalidSocket) {
            if (m_group != 0)
                platform::LeaveMulticastGroup(m_socket, m_group);
            platform::ShutdownSocket(m_socket);
            closing = m_socket;
            m_socket = platform::kInvalidSocket;
            m_group = 0;
            m_port = 0;
            m_open = false;
        }
        // The receive thread never takes this lock, so joining under it is safe.
        const std::uint32_t waitMs = m_waitTimeoutMs.load();
        JoinThread(std::max(std::max(waitMs, m_stopTimeoutMs) + 1000, 5000u));
    }
    if (closing == platform::kInvalidSocket)
        return;

    std::uint8_t discard[1500];
    for (int i = 0; i < 100; ++i) {
        sockaddr_in sender{};
        std::size_t fullLength = 0;
        platform::SocketError error = platform::SocketError::None;
        if (platform::ReceiveDatagram(closing, discard, sizeof discard, sender, true, fullLength, error) <= 0 &&
            error != platform::SocketError::MessageTooLong)
            break;
    }
    platform::CloseSocket(closing);
    if (IRTPClientUser* user = m_user.load())
        user->OnClosed(this);
}

void CUDPClient::SetBufferSize(std::uint32_t bytes)
{
    m_bufferSize.store(std::min(bytes, kMaxDatagram));
}

void CUDPClient::SetTimeout(std::uint32_t milliseconds)
{
    // A zero wait would turn the idle receive loop into a busy one.
    m_waitTimeoutMs.store(std::max(milliseconds, kMinimumWaitMs));
}

std::uint16_t CUDPClient::GetPort()
{
    return m_port.load();
}

bool CUDPClient::IsOpen()
{
    return m_open.load();
}

bool CUDPClient::SendTo(const sockaddr_in& to, const std::uint8_t* bytes, std::uint32_t length)
{
    CSpinLockGuard guard(m_lock);
    if (m_socket == platform::kInvalidSocket)
        return false;
    std::uint32_t sentTotal = 0;
    while (sentTotal < length) {
        platform::SocketError error = platform::SocketError::None;
        const long sent = platform::SendDatagram(m_socket, bytes + sentTotal, length - sentTotal, to, error);
        if (sent <= 0)
            break;
        sentTotal += static_cast<std::uint32_t>(sent);
    }
    return sentTotal == length;
}

void CUDPClient::GrowBuffer(std::size_t datagramLength)
{
    // Grow in the usual steps, but far enough at once for the datagram just
    // lost, so a stream of large datagrams costs one datagram, not several.
    std::uint32_t size = m_bufferSize.load();
    do {
        size = std::min(size + kBufferGrowth, kMaxDatagram);
    } while (size < datagramLength && size < kMaxDatagram);
    m_bufferSize.store(size);
}

void CUDPClient::Run()
{
    using platform::SocketError;
    using platform::WaitOutcome;

    const platform::SocketHandle socket = m_threadSocket;
    const int wakeDescriptor = StopEvent().Handle()->PollDescriptor();
    std::vector<std::uint8_t> buffer;
    while (!Stopping()) {
        SocketError error = SocketError::None;
        const WaitOutcome outcome = platform::WaitReadable(socket, wakeDescriptor, m_waitTimeoutMs.load(), error);
        if (outcome == WaitOutcome::Woken)
            return;
        if (outcome == WaitOutcome::TimedOut) {
            IRTPClientUser* user = m_user.load();
            if (user != nullptr && !Stopping())
                user->OnTimeout(this);
            continue;
        }
        if (outcome == WaitOutcome::Failed) {
            if (error == SocketError::Fault || error == SocketError::NetworkDown) {
                if (IRTPClientUser* user = m_user.load())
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
            const std::uint32_t capacity = std::max<std::uint32_t>(m_bufferSize.load(), 1);
            if (buffer.size() != capacity)
                buffer.resize(capacity);
            sockaddr_in sender{};
            std::size_t fullLength = 0;
            const long received =
                platform::ReceiveDatagram(socket, buffer.data(), buffer.size(), sender, true, fullLength, error);
            if (received > 0) {
                IRTPClientUser* user = m_user.load();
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

} // namespace norvane
