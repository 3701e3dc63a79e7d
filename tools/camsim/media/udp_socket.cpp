/*
 * Wraps one IPv4 UDP socket descriptor with move-only ownership: the descriptor is closed by the
 * destructor, or by a move assignment into an object that already holds one. Bind and BindPair
 * open sockets and record the bound port. EnableMulticast, SendTo and TryReceive then work on that
 * descriptor; SendTo and TryReceive report failure on an object whose descriptor is -1.
 */
#include "camsim/media/udp_socket.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

namespace camsim {

sockaddr_in MakeAddress(const std::string& ip, uint16_t port) {
    // Zero-initialised so the padding is zero; the port is stored in network byte order.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
    return address;
}

UdpSocket::~UdpSocket() {
    if (fd_ >= 0)
        ::close(fd_);
}

// The source is left holding -1, so its destructor closes nothing.
UdpSocket::UdpSocket(UdpSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
    if (this != &other) {
        // Self-move does nothing. Otherwise the old descriptor is closed before the new one is
        // taken over.
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        port_ = other.port_;
    }
    return *this;
}

std::optional<UdpSocket> UdpSocket::Bind(const std::string& address, uint16_t port) {
    UdpSocket socket;
    socket.fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket.fd_ < 0)
        return std::nullopt;
    sockaddr_in local = MakeAddress(address, port);
    // On failure, socket goes out of scope and its destructor closes the descriptor.
    if (::bind(socket.fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        return std::nullopt;
    socklen_t length = sizeof local;
    ::getsockname(socket.fd_, reinterpret_cast<sockaddr*>(&local), &length);
    socket.port_ = ntohs(local.sin_port);
    return socket;
}

std::optional<std::pair<UdpSocket, UdpSocket>> UdpSocket::BindPair(const std::string& address) {
    constexpr int kAttempts = 50;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        auto rtp = Bind(address, 0);
        if (!rtp)
            return std::nullopt;
        // Odd ports and 65534 are skipped; that socket is closed at the end of this pass and
        // another free port is drawn. For example, 40000 is kept and 40001 is tried for RTCP.
        if (rtp->Port() % 2 != 0 || rtp->Port() == 65534)
            continue;
        // Rebinding the even port keeps it; the kernel may hand the odd one to someone else meanwhile.
        if (auto rtcp = Bind(address, static_cast<uint16_t>(rtp->Port() + 1))) {
            return std::make_pair(std::move(*rtp), std::move(*rtcp));
        }
    }
    // Gives up after kAttempts tries, or at once if a socket cannot be opened or bound.
    return std::nullopt;
}

bool UdpSocket::EnableMulticast(const std::string& interfaceAddress, uint8_t ttl) {
    in_addr interface {};
    inet_pton(AF_INET, interfaceAddress.c_str(), &interface);
    const int timeToLive = ttl;
    const int loop = 1;
    // Sets the outgoing interface, the TTL and loopback in that order, stopping at the first
    // failure. Loopback 1 lets listeners on the same host receive the group's packets.
    return ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface) == 0 &&
           ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_TTL, &timeToLive, sizeof timeToLive) == 0 &&
           ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) == 0;
}

bool UdpSocket::SendTo(const sockaddr_in& to, std::span<const uint8_t> bytes) const {
    if (fd_ < 0)
        return false;
    const ssize_t sent =
        ::sendto(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    // A partial send counts as failure. MSG_NOSIGNAL keeps a send error from raising SIGPIPE.
    return sent == static_cast<ssize_t>(bytes.size());
}

std::optional<size_t> UdpSocket::TryReceive(std::span<uint8_t> buffer, sockaddr_in* from) const {
    if (fd_ < 0)
        return std::nullopt;
    sockaddr_in sender{};
    socklen_t length = sizeof sender;
    const ssize_t got =
        ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sender), &length);
    // With MSG_DONTWAIT, an empty queue fails with EAGAIN and so returns nothing. An empty
    // datagram returns 0.
    if (got < 0)
        return std::nullopt;
    if (from)
        *from = sender;
    return static_cast<size_t>(got);
}

}  // namespace camsim
