#pragma once
// A tiny RTSP server on 127.0.0.1 for the client's tests: it accepts one
// connection, splits what arrives into requests at the blank line, records
// each and answers with whatever the test's script returns for it. Every
// wait is bounded, and the destructor ends the thread.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fennocap::test {

class ScriptedRtspServer {
public:
    // What the script does with one request.
    struct Action {
        std::string reply;      // sent as is (may be empty)
        bool close = false;     // then close the connection
        std::size_t chunk = 0;  // non-zero: sent in pieces of this size, 1 ms apart
    };
    // Called on the server thread with the request text and its index.
    using Script = std::function<Action(const std::string& request, std::size_t index)>;

    explicit ScriptedRtspServer(Script script) : script_(std::move(script)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int reuse = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 4);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }

    ~ScriptedRtspServer() {
        stop_ = true;
        thread_.join();
        CloseConnection();
        ::close(listener_);
    }

    std::uint16_t Port() const { return port_; }

    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> guard(mutex_);
        return requests_;
    }

    bool WaitForRequests(std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> guard(mutex_);
        return changed_.wait_for(guard, limit, [&] { return requests_.size() >= count; });
    }

    // Sends bytes on the accepted connection from the test thread.
    bool SendRaw(const std::string& bytes) {
        std::lock_guard<std::mutex> guard(sendMutex_);
        const int connection = connection_.load();
        return connection >= 0 && ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }

    void CloseConnection() {
        std::lock_guard<std::mutex> guard(sendMutex_);
        const int connection = connection_.exchange(-1);
        if (connection >= 0)
            ::close(connection);
    }

private:
    void Serve() {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int connection = -1;
        while (!stop_ && connection < 0 && std::chrono::steady_clock::now() < giveUp) {
            pollfd entry{listener_, POLLIN, 0};
            if (::poll(&entry, 1, 50) > 0)
                connection = ::accept(listener_, nullptr, nullptr);
        }
        if (connection < 0)
            return;
        connection_ = connection;
        std::string pending;
        char buffer[4096];
        while (!stop_ && std::chrono::steady_clock::now() < giveUp) {
            const int current = connection_.load();
            if (current < 0)
                return;
            pollfd entry{current, POLLIN, 0};
            if (::poll(&entry, 1, 50) <= 0)
                continue;
            const ssize_t count = ::recv(current, buffer, sizeof buffer, MSG_DONTWAIT);
            if (count <= 0) {
                if (count == 0)
                    return;
                continue;
            }
            pending.append(buffer, std::size_t(count));
            for (std::size_t end; (end = pending.find("\r\n\r\n")) != std::string::npos;) {
                const std::string request = pending.substr(0, end + 4);
                pending.erase(0, end + 4);
                std::size_t index;
                {
                    std::lock_guard<std::mutex> guard(mutex_);
                    index = requests_.size();
                    requests_.push_back(request);
                }
                changed_.notify_all();
                const Action action = script_(request, index);
                if (action.chunk == 0) {
                    if (!action.reply.empty())
                        SendRaw(action.reply);
                } else {
                    for (std::size_t at = 0; at < action.reply.size() && !stop_; at += action.chunk) {
                        SendRaw(action.reply.substr(at, action.chunk));
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                }
                if (action.close) {
                    CloseConnection();
                    return;
                }
            }
        }
    }

    Script script_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<int> connection_{-1};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::mutex sendMutex_;
    std::condition_variable changed_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace fennocap::test
