/*
 * Turns a host string into one IPv4 address in network byte order. A dotted address is parsed
 * directly; otherwise the name is looked up and the first result is kept. Empty or unresolvable
 * input gives 0.
 */
#include "platform/address_lookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

namespace norvane::platform {

std::uint32_t ResolveIPv4Address(const std::string& host) {
    in_addr address{};
    if (::inet_pton(AF_INET, host.c_str(), &address) == 1) {
        return address.s_addr;
    }
    if (host.empty()) {
        return 0;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* results = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &results) != 0 || results == nullptr) {
        return 0;
    }
    const std::uint32_t resolved = reinterpret_cast<const sockaddr_in*>(results->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(results);
    return resolved;
}

}  // namespace norvane::platform
