#pragma once
// A bound UDP socket owned by one object.

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace camsim {

sockaddr_in MakeAddress(const std::string& ip, uint16_t port);

class UdpSocket {
public:
    UdpSocket() = default;
    ~UdpSocket();
    UdpSocket(UdpSocket&& other) noexcept;
    UdpSocket& operator=(UdpSocket&& other) noexcept;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Binds to address:port (0 = any free port).
    static std::optional<UdpSocket> Bind(const std::string& address, uint16_t port);
    // An even RTP port and the odd RTCP port above it, both on address.
    static std::optional<std::pair<UdpSocket, UdpSocket>> BindPair(const std::string& address);

    // Sends to multicast groups from the bound address's interface.
    bool EnableMulticast(const std::string& interfaceAddress, uint8_t ttl);
    bool SendTo(const sockaddr_in& to, std::span<const uint8_t> bytes) const;
    // Reads one waiting datagram without blocking; nothing when none waits.
    std::optional<size_t> TryReceive(std::span<uint8_t> buffer, sockaddr_in* from = nullptr) const;

    int Descriptor() const { return fd_; }
    uint16_t Port() const { return port_; }
    bool IsOpen() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

}  // namespace camsim
