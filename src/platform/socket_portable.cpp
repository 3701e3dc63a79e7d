// The parts of Socket and its address helpers that call no system function;
// both backends share them.

#include "platform/socket.h"

#include <utility>

namespace norvane::platform {

SocketAddress MakeSocketAddress(const char* dottedAddress, std::uint16_t port) {
    SocketAddress endpoint;
    endpoint.port = port;
    if (dottedAddress != nullptr)
        (void)ParseIpv4(dottedAddress, endpoint.address);
    return endpoint;
}

Socket::Socket(Socket&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        Close();
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

}  // namespace norvane::platform
