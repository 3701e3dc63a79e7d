/*
 * Runs a TCP listener on its own thread that accepts up to kMaxConnections talkers, cuts each byte
 * stream into frames behind 64-byte headers, and keeps the frames and per-connection records for
 * tests to read. Start binds the port, learning it when 0 was asked for, and launches Run; Stop
 * sets stop_ and joins the thread. Run polls with a 50 ms timeout, so changes made from other
 * threads through SetFaults, CloseConnections and Stop take effect on its next pass. frames_,
 * connections_, faults_, refuseUntil_ and observer_ are shared under mutex_, and arrived_ wakes
 * WaitForFrames whenever a frame is stored.
 */
#include "camsim/media/talkback_receiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "camsim/media/udp_socket.h"

namespace camsim {
namespace {

// Little-endian 32-bit read. The top byte is widened to uint32_t before the 24-bit shift, so a
// byte of 0x80 or more does not overflow int.
uint32_t ReadLe32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}

}  // namespace

std::optional<size_t> TalkbackDataSize(const uint8_t* header, size_t maxData) {
    static const uint8_t kFood[4] = {'F', 'O', 'O', 'D'};
    static const uint8_t kNet[4] = {0, 'N', 'E', 'T'};
    // A valid header declares its own length as 64 and carries fixed magic bytes at offsets 4 and
    // 8.
    if (ReadLe32(header) != 64 || std::memcmp(header + 4, kFood, 4) != 0 || std::memcmp(header + 8, kNet, 4) != 0) {
        return std::nullopt;
    }
    // Offset 12 holds the header plus data length, so 1088 gives 1024 data bytes. A total below
    // 64, or more than maxData bytes of data, is refused.
    const uint32_t total = ReadLe32(header + 12);
    if (total < 64 || total - 64 > maxData)
        return std::nullopt;
    return total - 64;
}

TalkbackReceiver::TalkbackReceiver(std::string address, uint16_t port) : address_(std::move(address)), port_(port) {}

TalkbackReceiver::~TalkbackReceiver() {
    Stop();
}

// Binds address_ at port_. After the first call port_ holds the port actually bound, so reopening
// after a refusal lands on the same port.
bool TalkbackReceiver::Listen(std::string* error) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in local = MakeAddress(address_, port_.load());
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(listenFd_, 4) != 0) {
        if (error)
            *error = std::string("talk-back port: ") + std::strerror(errno);
        CloseListener();
        return false;
    }
    // For port 0 the kernel picked the port; it is read back here so Port() reports it.
    socklen_t length = sizeof local;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);
    return true;
}

// Safe to call twice. A closed listener is marked -1, which Run treats as not listening and poll
// ignores.
void TalkbackReceiver::CloseListener() {
    if (listenFd_ >= 0)
        ::close(listenFd_);
    listenFd_ = -1;
}

bool TalkbackReceiver::Start(std::string* error) {
    // A receiver that is already running returns true without binding again.
    if (thread_.joinable())
        return true;
    const bool refusing = Faults().refuse;
    // Even a refusing device keeps its port: bind once to learn it.
    if (!Listen(error))
        return false;
    // The listener is closed right away; Run reopens it on the same port once the refusal is
    // cleared.
    if (refusing)
        CloseListener();
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
    return true;
}

void TalkbackReceiver::Stop() {
    if (!thread_.joinable())
        return;
    // Run notices stop_ within one 50 ms poll, closes every peer with "stop" and returns. The
    // listener is closed only after the join, so it never disappears while Run is still using it.
    stop_ = true;
    thread_.join();
    CloseListener();
}

std::vector<TalkbackFrame> TalkbackReceiver::Frames() const {
    // Copies under the lock. The deque holds at most kMaxFramesKept frames, and the oldest are
    // dropped first.
    std::lock_guard lock(mutex_);
    return {frames_.begin(), frames_.end()};
}

std::vector<uint8_t> TalkbackReceiver::Stream() const {
    std::lock_guard lock(mutex_);
    std::vector<uint8_t> stream;
    for (const TalkbackFrame& frame : frames_) {
        stream.insert(stream.end(), frame.header.begin(), frame.header.end());
        stream.insert(stream.end(), frame.data.begin(), frame.data.end());
    }
    return stream;
}

std::vector<TalkbackConnection> TalkbackReceiver::Connections() const {
    std::lock_guard lock(mutex_);
    return {connections_.begin(), connections_.end()};
}

void TalkbackReceiver::Clear() {
    std::lock_guard lock(mutex_);
    frames_.clear();
    connections_.clear();
}

bool TalkbackReceiver::WaitForFrames(size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // Counts every kept frame, not just new ones, so call Clear first to wait for fresh frames.
    // Because frames_ is capped, a count above kMaxFramesKept can only time out. Returns false on
    // timeout.
    return arrived_.wait_for(lock, limit, [&] { return frames_.size() >= count; });
}

void TalkbackReceiver::SetFaults(const TalkbackFaults& faults) {
    std::lock_guard lock(mutex_);
    faults_ = faults;
    // A refusal window left by an earlier drop survives unless both refusal settings are cleared.
    if (!faults.refuse && faults.refuseAfterDrop.count() == 0)
        refuseUntil_ = {};
}

TalkbackFaults TalkbackReceiver::Faults() const {
    std::lock_guard lock(mutex_);
    return faults_;
}

void TalkbackReceiver::SetObserver(std::function<void(const std::string&)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

void TalkbackReceiver::Note(const std::string& text) {
    std::function<void(const std::string&)> observer;
    {
        std::lock_guard lock(mutex_);
        // The observer is copied under the lock and called outside it, so it may call back into
        // the receiver without deadlocking on mutex_.
        observer = observer_;
    }
    if (observer)
        observer(text);
}

void TalkbackReceiver::Run() {
    struct Peer {
        int fd;
        uint32_t number;
        std::vector<uint8_t> buffer;
    };
    std::vector<Peer> peers;
    // Applies change to the newest connection record with that number. If the record has been
    // pushed out of the last kMaxConnectionsLogged, nothing is recorded.
    auto record = [&](uint32_t number, auto&& change) {
        std::lock_guard lock(mutex_);
        for (auto it = connections_.rbegin(); it != connections_.rend(); ++it) {
            if (it->number == number) {
                change(*it);
                return;
            }
        }
    };
    // Records how the connection ended and how many unfinished bytes it left, reports it, closes
    // the socket and erases peers[i], which shifts every later peer down by one.
    auto closePeer = [&](size_t i, const char* why) {
        const Peer& peer = peers[i];
        uint64_t frames = 0;
        record(peer.number, [&](TalkbackConnection& c) {
            c.open = false;
            c.closedBy = why;
            c.leftover = peer.buffer.size();
            frames = c.frames;
        });
        Note(
            "talk-back connection " + std::to_string(peer.number) + " closed by " + why + " after " +
            std::to_string(frames) + " frame(s)" +
            (peer.buffer.empty() ? "" : ", " + std::to_string(peer.buffer.size()) + " byte(s) of an unfinished frame"));
        ::close(peer.fd);
        peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i));
    };
    while (!stop_) {
        // exchange clears the request, so one CloseConnections call closes only the peers that are
        // open now.
        if (closeRequested_.exchange(false)) {
            while (!peers.empty())
                closePeer(0, "fault");
        }
        bool refusing = false;
        {
            std::lock_guard lock(mutex_);
            // Connections are refused either by the standing flag or during the window set after a
            // drop.
            refusing = faults_.refuse || std::chrono::steady_clock::now() < refuseUntil_;
        }
        if (refusing && listenFd_ >= 0) {
            CloseListener();
            Note("talk-back port " + std::to_string(port_.load()) + " refuses connections");
        } else if (!refusing && listenFd_ < 0) {
            if (Listen(nullptr))
                Note("talk-back port " + std::to_string(port_.load()) + " accepts connections again");
        }
        // The listener is always slot 0. While it is closed it has fd -1 and no events, which poll
        // skips. Peer k sits at slot k+1.
        std::vector<pollfd> waiting{{listenFd_, static_cast<short>(listenFd_ >= 0 ? POLLIN : 0), 0}};
        for (const auto& peer : peers)
            waiting.push_back({peer.fd, POLLIN, 0});
        // Zero means the 50 ms timeout ran out and a negative value means an error such as an
        // interrupt; both just loop, so stop_ is checked again.
        if (::poll(waiting.data(), waiting.size(), 50) <= 0)
            continue;
        if (listenFd_ >= 0 && (waiting[0].revents & POLLIN)) {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC);
            // Beyond kMaxConnections the socket is accepted and closed at once, without a number
            // or a record.
            if (fd >= 0 && peers.size() < kMaxConnections) {
                const uint32_t number = static_cast<uint32_t>(++accepted_);
                peers.push_back({fd, number, {}});
                {
                    std::lock_guard lock(mutex_);
                    connections_.push_back(TalkbackConnection{number, 0, 0, 0, true, {}});
                    // Only the newest kMaxConnectionsLogged records are kept.
                    while (connections_.size() > kMaxConnectionsLogged)
                        connections_.pop_front();
                }
                char text[INET_ADDRSTRLEN] = "?";
                ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
                Note("talk-back connection " + std::to_string(number) + " from " + text + ":" +
                     std::to_string(ntohs(from.sin_port)));
            } else if (fd >= 0) {
                ::close(fd);
            }
        }
        // Slots are walked from the back because closePeer erases peers[i-1], which shifts only
        // peers already visited. Peers accepted on this pass have no slot yet and are read on the
        // next pass.
        for (size_t i = waiting.size() - 1; i >= 1; --i) {
            if (!(waiting[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            Peer& peer = peers[i - 1];
            uint8_t chunk[4096];
            const ssize_t got = ::recv(peer.fd, chunk, sizeof chunk, 0);
            // Zero means the sender closed the connection and a negative value means a receive
            // error; both count as closed by the sender.
            if (got <= 0) {
                closePeer(i - 1, "sender");
                continue;
            }
            record(peer.number, [&](TalkbackConnection& c) { c.bytes += static_cast<uint64_t>(got); });
            peer.buffer.insert(peer.buffer.end(), chunk, chunk + got);
            const char* closeWhy = nullptr;
            // Frames are cut for as long as a full header is buffered; a partial header waits for
            // more bytes.
            while (peer.buffer.size() >= 64) {
                const auto size = TalkbackDataSize(peer.buffer.data(), kMaxFrameData);
                if (!size) {
                    // The device drops a talker whose stream it cannot frame.
                    ++badHeaders_;
                    closeWhy = "bad header";
                    break;
                }
                // The header is valid but the body is incomplete, so the bytes stay buffered until
                // more arrive.
                if (peer.buffer.size() < 64 + *size)
                    break;
                TalkbackFrame frame;
                std::memcpy(frame.header.data(), peer.buffer.data(), 64);
                frame.outputNumber = ReadLe32(peer.buffer.data() + 40);
                frame.connection = peer.number;
                frame.data.assign(peer.buffer.begin() + 64,
                                  peer.buffer.begin() + 64 + static_cast<std::ptrdiff_t>(*size));
                peer.buffer.erase(peer.buffer.begin(), peer.buffer.begin() + 64 + static_cast<std::ptrdiff_t>(*size));
                bool drop = false;
                {
                    std::lock_guard lock(mutex_);
                    frames_.push_back(std::move(frame));
                    while (frames_.size() > kMaxFramesKept)
                        frames_.pop_front();
                    // Stays 0 if the connection's record has already been evicted.
                    uint64_t onConnection = 0;
                    for (auto it = connections_.rbegin(); it != connections_.rend(); ++it) {
                        if (it->number == peer.number) {
                            onConnection = ++it->frames;
                            break;
                        }
                    }
                    // With dropAfterFrames 3, the connection closes right after its third frame.
                    // Setting the value to -1 makes the drop happen only once, and refuseUntil_
                    // starts the refusal window from now; there is no window when refuseAfterDrop
                    // is 0.
                    if (faults_.dropAfterFrames >= 0 &&
                        onConnection >= static_cast<uint64_t>(faults_.dropAfterFrames)) {
                        drop = true;
                        faults_.dropAfterFrames = -1;
                        refuseUntil_ = std::chrono::steady_clock::now() + faults_.refuseAfterDrop;
                    }
                }
                // Waiters are notified after the lock is released.
                arrived_.notify_all();
                if (drop) {
                    closeWhy = "fault";
                    // Bytes still in the buffer are discarded by the close and reported as
                    // leftover.
                    break;
                }
            }
            if (closeWhy != nullptr)
                closePeer(i - 1, closeWhy);
        }
    }
    // Run owns the peer sockets, so it closes them on its way out.
    while (!peers.empty())
        closePeer(0, "stop");
}

}  // namespace camsim
