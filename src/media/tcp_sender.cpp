/*
 * Keeps one TCP connection to a remembered host and port and sends each message whole. Send tries
 * up to kSendAttempts times; before each retry it reconnects with the stored address and the send
 * timeout set at that time.
 */
#include "media/tcp_sender.h"

namespace norvane {

CTcpSender::~CTcpSender() {
    Close();
}

bool CTcpSender::Connect(const std::string& host, std::uint16_t port) {
    // Any open socket is closed first, so a reconnect replaces it.
    Close();
    host_ = host;
    port_ = port;
    platform::TcpSocketOptions options;
    options.connectTimeoutMs = kConnectTimeoutMs;
    options.receiveTimeoutMs = kReceiveTimeoutMs;
    options.sendTimeoutMs = sendTimeoutMs_;
    platform::SocketError error = platform::SocketError::None;
    socket_ = platform::Socket::ConnectTcp(host, port, options, error);
    return socket_.IsOpen();
}

bool CTcpSender::Send(const std::uint8_t* bytes, std::size_t length) {
    // A null or empty message fails without touching the connection.
    if (bytes == nullptr || length == 0)
        return false;
    for (int attempt = 0; attempt < kSendAttempts; ++attempt) {
        // The first attempt uses the existing connection; a failed reconnect uses up an attempt.
        if (attempt != 0 && !Connect(host_, port_))
            continue;
        if (!socket_.IsOpen())
            continue;
        platform::SocketError error = platform::SocketError::None;
        // A partial write would leave the device mid-frame: it counts as a
        // failed attempt and the connection is renewed.
        if (socket_.Send(bytes, length, error) == static_cast<long>(length))
            return true;
        Close();
    }
    return false;
}

void CTcpSender::Close() {
    socket_.Close();
}

}  // namespace norvane
