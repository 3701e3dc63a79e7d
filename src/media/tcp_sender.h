#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/socket.h"

namespace norvane {

// A plain TCP client that writes whole messages and reconnects once per
// failed attempt (talk-back audio to the device).
class CTcpSender {
public:
    static constexpr int kSendAttempts = 3;
    static constexpr std::uint32_t kConnectTimeoutMs = 5000;
    static constexpr std::uint32_t kReceiveTimeoutMs = 5000;
    // A device that stops reading must not hold the sending thread forever:
    // a send that cannot finish in this time is a failed attempt.
    static constexpr std::uint32_t kDefaultSendTimeoutMs = 5000;

    CTcpSender() = default;
    ~CTcpSender();
    CTcpSender(const CTcpSender&) = delete;
    CTcpSender& operator=(const CTcpSender&) = delete;

    bool Connect(const std::string& host, std::uint16_t port);
    bool Send(const std::uint8_t* bytes, std::size_t length);
    void Close();
    bool IsConnected() const { return socket_.IsOpen(); }
    // Applies from the next Connect.
    void SetSendTimeout(std::uint32_t milliseconds) { sendTimeoutMs_ = milliseconds; }

private:
    platform::Socket socket_;
    std::string host_;
    std::uint16_t port_ = 0;
    std::uint32_t sendTimeoutMs_ = kDefaultSendTimeoutMs;
};

}  // namespace norvane
