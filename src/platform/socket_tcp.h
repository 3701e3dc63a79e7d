#pragma once
// Outgoing TCP connections for plain byte streams to a device.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/socket_error.h"
#include "platform/socket_udp.h"

namespace norvane::platform {

// Resolves `host` (the first IPv4 address), connects within `connectTimeoutMs`
// and sets the receive and send time-outs (0: none). Returns kInvalidSocket
// on any failure.
SocketHandle ConnectTcp(const std::string& host, std::uint16_t port, std::uint32_t connectTimeoutMs,
                        std::uint32_t receiveTimeoutMs, std::uint32_t sendTimeoutMs, SocketError& error);

// One send call; returns the bytes taken or -1 with `error` set. Never raises
// SIGPIPE.
long SendSome(SocketHandle socket, const std::uint8_t* bytes, std::size_t length, SocketError& error);

}  // namespace norvane::platform
