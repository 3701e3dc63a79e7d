#include "camsim/media/talkback_receiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "camsim/media/udp_socket.h"

namespace camsim {
namespace {

uint32_t ReadLe32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}

}  // namespace

std::optional<size_t> TalkbackDataSize(const uint8_t* header, size_t maxData) {
    static const uint8_t kFood[4] = {'F', 'O', 'O', 'D'};
    static const uint8_t kNet[4] = {0, 'N', 'E', 'T'};
    if (ReadLe32(header) != 64 || std::memcmp(header + 4, kFood, 4) != 0 || std::memcmp(header + 8, kNet, 4) != 0) {
        return std::nullopt;
    }
    const uint32_t total = ReadLe32(header + 12);
    if (total < 64 || total - 64 > maxData)
        return std::nullopt;
    return total - 64;
}

TalkbackReceiver::TalkbackReceiver(std::string address, uint16_t port) : address_(std::move(address)), port_(port) {}

TalkbackReceiver::~TalkbackReceiver() {
    Stop();
}

bool TalkbackReceiver::Start(std::string* error) {
    if (thread_.joinable())
        return true;
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in local = MakeAddress(address_, port_);
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(listenFd_, 4) != 0) {
        if (error)
            *error = std::string("talk-back port: ") + std::strerror(errno);
        if (listenFd_ >= 0)
            ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    socklen_t length = sizeof local;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
    return true;
}

void TalkbackReceiver::Stop() {
    if (!thread_.joinable())
        return;
    stop_ = true;
    thread_.join();
    ::close(listenFd_);
    listenFd_ = -1;
}

std::vector<TalkbackFrame> TalkbackReceiver::Frames() const {
    std::lock_guard lock(mutex_);
    return {frames_.begin(), frames_.end()};
}

void TalkbackReceiver::Clear() {
    std::lock_guard lock(mutex_);
    frames_.clear();
}

bool TalkbackReceiver::WaitForFrames(size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] { return frames_.size() >= count; });
}

void TalkbackReceiver::Run() {
    struct Peer {
        int fd;
        std::vector<uint8_t> buffer;
    };
    std::vector<Peer> peers;
    auto closePeer = [&](size_t i) {
        ::close(peers[i].fd);
        peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i));
    };
    while (!stop_) {
        if (closeRequested_.exchange(false)) {
            while (!peers.empty())
                closePeer(0);
        }
        std::vector<pollfd> waiting{{listenFd_, POLLIN, 0}};
        for (const auto& peer : peers)
            waiting.push_back({peer.fd, POLLIN, 0});
        if (::poll(waiting.data(), waiting.size(), 100) <= 0)
            continue;
        if (waiting[0].revents & POLLIN) {
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0 && peers.size() < kMaxConnections) {
                peers.push_back({fd, {}});
                ++accepted_;
            } else if (fd >= 0) {
                ::close(fd);
            }
        }
        for (size_t i = waiting.size() - 1; i >= 1; --i) {
            if (!(waiting[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            Peer& peer = peers[i - 1];
            uint8_t chunk[4096];
            const ssize_t got = ::recv(peer.fd, chunk, sizeof chunk, 0);
            if (got <= 0) {
                closePeer(i - 1);
                continue;
            }
            peer.buffer.insert(peer.buffer.end(), chunk, chunk + got);
            bool bad = false;
            while (peer.buffer.size() >= 64) {
                const auto size = TalkbackDataSize(peer.buffer.data(), kMaxFrameData);
                if (!size) {
                    bad = true;
                    break;
                }
                if (peer.buffer.size() < 64 + *size)
                    break;
                TalkbackFrame frame;
                std::memcpy(frame.header.data(), peer.buffer.data(), 64);
                frame.outputNumber = ReadLe32(peer.buffer.data() + 40);
                frame.data.assign(peer.buffer.begin() + 64,
                                  peer.buffer.begin() + 64 + static_cast<std::ptrdiff_t>(*size));
                peer.buffer.erase(peer.buffer.begin(), peer.buffer.begin() + 64 + static_cast<std::ptrdiff_t>(*size));
                {
                    std::lock_guard lock(mutex_);
                    frames_.push_back(std::move(frame));
                    while (frames_.size() > kMaxFramesKept)
                        frames_.pop_front();
                }
                arrived_.notify_all();
            }
            if (bad) {
                // The device drops a talker whose stream it cannot frame.
                ++badHeaders_;
                closePeer(i - 1);
            }
        }
    }
    while (!peers.empty())
        closePeer(0);
}

}  // namespace camsim
