/*
 * Tests the TCP sender against a loopback listener that the test accepts on demand. The tests
 * cover delivery of whole messages, reconnecting after a reset, a bounded send to a peer that
 * never reads, and quick failure when nothing listens. Reads go through ReadExactly on accepted
 * sockets that have a 2 s receive timeout, so no read blocks forever.
 */
#include "media/tcp_sender.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include "rtp_test_sockets.h"

namespace norvane {
namespace {

using namespace norvane::test;

// A listening socket on 127.0.0.1 that accepts on demand.
class Listener {
public:
    // Binds to port 0 so the system picks a free port, then reads it back with getsockname; the
    // backlog of 8 lets the sender connect before Accept is called.
    Listener() {
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in local = Loopback(0);
        ::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        ::listen(socket_, 8);
        socklen_t length = sizeof local;
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &length);
        port_ = ntohs(local.sin_port);
    }
    ~Listener() { ::close(socket_); }
    std::uint16_t Port() const { return port_; }
    // The 2 s receive timeout makes a stalled read in ReadExactly return instead of hanging.
    int Accept() const {
        const int connection = ::accept(socket_, nullptr, nullptr);
        timeval timeout{2, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        return connection;
    }

private:
    int socket_ = -1;
    std::uint16_t port_ = 0;
};

// Loops because recv may return fewer bytes than asked; on EOF, error or timeout it stops and
// returns the shorter buffer, so the comparison fails instead of hanging.
Bytes ReadExactly(int connection, std::size_t count) {
    Bytes data(count);
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::recv(connection, data.data() + got, count - got, 0);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    data.resize(got);
    return data;
}

void ResetConnection(int connection) {
    // A linger time of zero makes close reset the connection instead of closing it gracefully.
    linger hardClose{1, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &hardClose, sizeof hardClose);
    ::close(connection);
}

TEST(TcpSender, SendsWholeMessages) {
    Listener device;
    CTcpSender sender;
    ASSERT_TRUE(sender.Connect("127.0.0.1", device.Port()));
    const int connection = device.Accept();
    const Bytes frame(64 + 320, 0x7A);
    ASSERT_TRUE(sender.Send(frame.data(), frame.size()));
    EXPECT_EQ(ReadExactly(connection, frame.size()), frame);
    EXPECT_FALSE(sender.Send(frame.data(), 0)) << "empty input fails at once";
    ::close(connection);
}

TEST(TcpSender, ReconnectsWhenTheDeviceDroppedTheConnection) {
    Listener device;
    CTcpSender sender;
    ASSERT_TRUE(sender.Connect("localhost", device.Port()));
    // The sender's first connection is reset right after accept, so its next Send has to reconnect
    // to reach second.
    ResetConnection(device.Accept());
    std::this_thread::sleep_for(50ms);  // let the reset arrive

    const Bytes frame = {1, 2, 3, 4};
    ASSERT_TRUE(sender.Send(frame.data(), frame.size()));
    const int second = device.Accept();
    EXPECT_EQ(ReadExactly(second, frame.size()), frame);
    ::close(second);
}

TEST(TcpSender, ADeviceThatStopsReadingCannotHoldTheSenderForever) {
    Listener device;  // accepts (through its backlog) but never reads
    CTcpSender sender;
    sender.SetSendTimeout(200);
    ASSERT_TRUE(sender.Connect("127.0.0.1", device.Port()));
    const Bytes huge(64u << 20, 0x42);  // far more than both socket buffers hold
    const auto started = std::chrono::steady_clock::now();
    // With a 200 ms send timeout, Send must fail within 10 s rather than block on the full
    // buffers.
    EXPECT_FALSE(sender.Send(huge.data(), huge.size()));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(TcpSender, GivesUpAfterThreeAttemptsWhenNobodyListens) {
    std::uint16_t port = 0;
    {
        // Closing the listener at the end of this scope leaves a port on which connects are
        // refused.
        Listener gone;
        port = gone.Port();
    }
    CTcpSender sender;
    EXPECT_FALSE(sender.Connect("127.0.0.1", port));
    const Bytes frame = {1};
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(sender.Send(frame.data(), frame.size()));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3000ms) << "refused connections fail fast";
    EXPECT_FALSE(sender.IsConnected());
}

}  // namespace
}  // namespace norvane
