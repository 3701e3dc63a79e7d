#include "media/tcp_sender.h"

#include "platform/socket_tcp.h"

namespace norvane {

CTcpSender::~CTcpSender()
{
    Close();
}

bool CTcpSender::Connect(const std::string& host, std::uint16_t port)
{
    Close();
    m_host = host;
    m_port = port;
    platform::SocketError error = platform::SocketError::None;
    m_socket = platform::ConnectTcp(host, port, kConnectTimeoutMs, kReceiveTimeoutMs, m_sendTimeoutMs, error);
    return m_socket != platform::kInvalidSocket;
}

bool CTcpSender::Send(const std::uint8_t* bytes, std::size_t length)
{
    if (bytes == nullptr || length == 0)
        return false;
    for (int attempt = 0; attempt < kSendAttempts; ++attempt) {
        if (attempt != 0 && !Connect(m_host, m_port))
            continue;
        if (m_socket == platform::kInvalidSocket)
            continue;
        platform::SocketError error = platform::SocketError::None;
        // A partial write would leave the device mid-frame: it counts as a
        // failed attempt and the connection is renewed.
        if (platform::SendSome(m_socket, bytes, length, error) == static_cast<long>(length))
            return true;
        Close();
    }
    return false;
}

void CTcpSender::Close()
{
    platform::CloseSocket(m_socket);
    m_socket = platform::kInvalidSocket;
}

} // namespace norvane
