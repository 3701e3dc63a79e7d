#pragma once
// Name resolution for the media channels, which compare every datagram's
// sender with the device's address.

#include <cstdint>
#include <string>

namespace norvane::platform {

// The first IPv4 address of `host` (a dotted address or a name), in network
// byte order; 0 when it has none.
std::uint32_t ResolveIPv4Address(const std::string& host);

}  // namespace norvane::platform
