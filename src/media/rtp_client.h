#pragma once
// A datagram source with its own receive thread, and the object it reports to.

#include "platform/socket.h"

#include <cstddef>
#include <cstdint>

namespace norvane {

class IRTPClientUser;

class IRTPClient {
public:
    virtual ~IRTPClient() = default;
    virtual bool OpenMulticast(IRTPClientUser* user, const char* groupAddress, std::uint16_t port) = 0;
    virtual bool Open(IRTPClientUser* user, std::uint16_t port) = 0;
    virtual void Close() = 0;
    virtual void SetBufferSize(std::uint32_t bytes) = 0;
    virtual void SetTimeout(std::uint32_t milliseconds) = 0;
    virtual std::uint16_t GetPort() = 0;
};

// One received datagram; the bytes stay valid for the duration of the call
// that hands it over.
struct ReceivedDatagram {
    platform::SocketAddress sender;
    const std::uint8_t* bytes = nullptr;
    std::uint32_t length = 0;
};

// Called on the client's receive thread.
class IRTPClientUser {
public:
    virtual ~IRTPClientUser() = default;
    virtual void OnData(IRTPClient* client, const platform::SocketAddress& sender, const std::uint8_t* bytes,
                        std::uint32_t length) = 0;
    virtual void OnTimeout(IRTPClient* client) = 0;
    virtual void OnClosed(IRTPClient* client) = 0;
    // The datagrams one wake-up of the receive thread found, in arrival
    // order. A user that can take them together (one lock, one hand-over)
    // overrides this; by default each goes to OnData.
    virtual void OnDatagrams(IRTPClient* client, const ReceivedDatagram* datagrams, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            OnData(client, datagrams[i].sender, datagrams[i].bytes, datagrams[i].length);
    }
    // After one or more OnDatagrams calls: the socket is empty and the
    // receive thread goes back to waiting for it. A user that holds back
    // waking its own consumer until a burst is complete wakes it here.
    virtual void OnQueueDrained(IRTPClient* client) { (void)client; }
};

}  // namespace norvane
