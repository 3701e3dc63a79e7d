#include "camsim/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <csignal>
#include <cstring>

#include <openssl/ssl.h>

namespace camsim {

// A connection is held both by connections_ and by its thread's lambda. Its socket and TLS object
// are freed only when both have released it.
struct HttpServer::Connection {
    int fd = -1;
    SSL* ssl = nullptr;
    std::thread thread;
    std::atomic<bool> finished{false};

    ~Connection() {
        if (ssl)
            SSL_free(ssl);
        if (fd >= 0)
            ::close(fd);
    }
};

HttpServer::HttpServer(Handler handler, Options options) : handler_(std::move(handler)), options_(options) {}

HttpServer::~HttpServer() {
    Stop();
}

bool HttpServer::Start(std::string* error) {
    // Adds the errno text to the message and closes any descriptors already opened, leaving both
    // at -1.
    auto fail = [&](const std::string& what) {
        if (error)
            *error = what + ": " + std::strerror(errno);
        if (listenFd_ >= 0)
            ::close(listenFd_);
        if (wakeFd_ >= 0)
            ::close(wakeFd_);
        listenFd_ = wakeFd_ = -1;
        return false;
    };
    if (options_.tls) {
        // A client that drops a TLS connection would otherwise end the whole
        // process with SIGPIPE: OpenSSL writes with write(), not send(MSG_NOSIGNAL).
        std::signal(SIGPIPE, SIG_IGN);
        if (!tls_.Create(error))
            return false;
    }
    stopping_ = false;
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0)
        return fail("socket");
    const int on = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options_.port);
    // Binding to loopback means other hosts cannot reach the server.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return fail("bind 127.0.0.1:" + std::to_string(options_.port));
    }
    if (::listen(listenFd_, 64) != 0)
        return fail("listen");
    // With port 0 the kernel picks a free port; reading the bound address back lets Port() report
    // the real one.
    socklen_t length = sizeof address;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Stop writes to this eventfd so the accept poll wakes at once instead of after its timeout.
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0)
        return fail("eventfd");
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    return true;
}

void HttpServer::Stop() {
    // Only a started server has a joinable accept thread. So Stop without Start, or a second Stop,
    // does nothing.
    if (!acceptThread_.joinable())
        return;
    stopping_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
    acceptThread_.join();
    std::list<std::shared_ptr<Connection>> connections;
    {
        std::lock_guard lock(mutex_);
        // Taking the list out under the lock hides it from later reaping. notify_all wakes every
        // Sleep, so delayed, trickled and stalled deliveries return false.
        connections.swap(connections_);
        wake_.notify_all();
    }
    // Shutting the sockets down wakes every blocked read and write at once.
    for (auto& connection : connections)
        ::shutdown(connection->fd, SHUT_RDWR);
    // Threads are joined only after every socket is shut down, so no join waits on a connection
    // that is still blocked.
    for (auto& connection : connections) {
        if (connection->thread.joinable())
            connection->thread.join();
    }
    ::close(listenFd_);
    ::close(wakeFd_);
    listenFd_ = wakeFd_ = -1;
}

void HttpServer::ReapFinished() {
    // Connections are moved out under the lock and joined after it is released. Each one set
    // finished as its last step, so a join waits only for the thread to return.
    std::list<std::shared_ptr<Connection>> finished;
    {
        std::lock_guard lock(mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if ((*it)->finished) {
                finished.push_back(*it);
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& connection : finished)
        connection->thread.join();
}

void HttpServer::AcceptLoop() {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    while (!stopping_) {
        // The one-second timeout reaps finished connections at least that often, even when no
        // client connects.
        const int ready = ::poll(fds, 2, 1000);
        ReapFinished();
        if (ready <= 0 || stopping_)
            continue;
        // A wake that comes only from wakeFd_ is left to the stopping_ check.
        if (!(fds[0].revents & POLLIN))
            continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        auto connection = std::make_shared<Connection>();
        connection->fd = fd;
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // Milliseconds become seconds and microseconds: 15000 gives {15, 0} and 2500 gives {2,
        // 500000}. A read or write blocked that long fails, which ends Serve.
        timeval timeout{options_.idleTimeoutMs / 1000, (options_.idleTimeoutMs % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        std::lock_guard lock(mutex_);
        // Over the limit, the new connection goes out of scope and its destructor closes the
        // socket at once.
        if (connections_.size() >= options_.maxConnections)
            continue;  // closed by the destructor
        connections_.push_back(connection);
        connection->thread = std::thread([this, connection] { Serve(connection); });
    }
}

bool HttpServer::Sleep(int milliseconds) {
    std::unique_lock lock(mutex_);
    // Returns false when stopping_ is already set or becomes set by Stop's notify_all, and true
    // after a full wait.
    return !wake_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return stopping_.load(); });
}

bool HttpServer::WriteAll(Connection& connection, const std::string& bytes) {
    std::size_t sent = 0;
    // Loops because send and SSL_write may write fewer bytes than asked. Any result of zero or
    // less, a send timeout included, gives false.
    while (sent < bytes.size()) {
        const std::size_t size = bytes.size() - sent;
        long result;
        if (connection.ssl) {
            result = SSL_write(connection.ssl, bytes.data() + sent, static_cast<int>(size));
        } else {
            result = ::send(connection.fd, bytes.data() + sent, size, MSG_NOSIGNAL);
        }
        if (result <= 0)
            return false;
        sent += static_cast<std::size_t>(result);
    }
    return true;
}

bool HttpServer::Deliver(Connection& connection, const HttpResponse& response) {
    // The result says whether the connection may carry another request. Only Normal and Trickle
    // without close can return true; a failed write or a Stop during the wait gives false.
    if (response.delayMs > 0 && !Sleep(response.delayMs))
        return false;
    const std::string bytes = SerializeResponse(response);
    switch (response.delivery) {
        case Delivery::Normal:
            return WriteAll(connection, bytes) && !response.close;
        case Delivery::Stall:
            // Hold the connection without a byte until the client gives up or we stop.
            while (!stopping_) {
                pollfd fd{connection.fd, POLLIN, 0};
                // A peek of zero or less means the client has gone. Pending data is left unread,
                // so the loop sleeps instead of spinning on a readable socket.
                if (::poll(&fd, 1, 200) > 0) {
                    char probe;
                    if (::recv(connection.fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT) <= 0)
                        break;
                    if (!Sleep(200))
                        break;
                }
            }
            return false;
        case Delivery::Trickle: {
            constexpr std::size_t kPiece = 16;
            // Sends 16-byte pieces with a pause after each but the last. A 40-byte reply goes out
            // as 16, 16 and 8 bytes with two pauses.
            for (std::size_t offset = 0; offset < bytes.size(); offset += kPiece) {
                if (!WriteAll(connection, bytes.substr(offset, kPiece)))
                    return false;
                if (offset + kPiece < bytes.size() && !Sleep(response.trickleDelayMs))
                    return false;
            }
            return !response.close;
        }
        case Delivery::CloseMidBody: {
            // The head's length is the full size minus the body. A 100-byte head with a 50-byte
            // body is cut at 125; with no body, the cut falls midway through the head.
            const std::size_t headEnd = bytes.size() - response.body.size();
            const std::size_t cut = response.body.empty() ? headEnd / 2 : headEnd + response.body.size() / 2;
            WriteAll(connection, bytes.substr(0, cut));
            return false;
        }
        case Delivery::Malformed:
            // Sends a fixed invalid head plus at most 32 body bytes, then ends the connection.
            WriteAll(connection,
                     "HTTP/1.1 2x0 0K\r\nContent-Length: banana\r\n\x01\x02\r\n" + response.body.substr(0, 32));
            return false;
    }
    return false;
}

void HttpServer::Serve(std::shared_ptr<Connection> connection) {
    // The handshake runs on the connection's own thread, so a slow client does not hold up
    // accepting others.
    if (options_.tls) {
        connection->ssl = SSL_new(tls_.Get());
        if (!connection->ssl || SSL_set_fd(connection->ssl, connection->fd) != 1 || SSL_accept(connection->ssl) != 1) {
            connection->finished = true;
            return;
        }
    }
    RequestParser parser;
    char buffer[4096];
    bool keepGoing = true;
    while (keepGoing && !stopping_) {
        // Bytes left from a pipelined request are parsed first, so a request already whole is
        // answered without reading the socket.
        RequestParser::State state = parser.HasBufferedBytes() ? parser.Feed({}) : RequestParser::State::NeedMore;
        bool continueSent = false;
        while (state == RequestParser::State::NeedMore && !stopping_) {
            // A client that asks before sending its body gets the go-ahead once.
            const HttpRequest* head = parser.PendingHead();
            if (head && !continueSent) {
                const auto expect = head->Header("Expect");
                // The go-ahead is sent for only these two exact spellings of the Expect value.
                if (expect && (*expect == "100-continue" || *expect == "100-Continue")) {
                    if (!WriteAll(*connection, "HTTP/1.1 100 Continue\r\n\r\n"))
                        break;
                }
                continueSent = true;
            }
            long received;
            if (connection->ssl) {
                received = SSL_read(connection->ssl, buffer, sizeof buffer);
            } else {
                received = ::recv(connection->fd, buffer, sizeof buffer, 0);
            }
            // This covers the peer closing, an idle timeout and Stop's shutdown. A partly received
            // request is dropped without a reply.
            if (received <= 0) {
                keepGoing = false;
                break;
            }
            state = parser.Feed(std::string_view(buffer, static_cast<std::size_t>(received)));
        }
        if (!keepGoing || stopping_)
            break;
        HttpRequest request = parser.Take();
        request.https = options_.tls;
        // A rejected request reaches the handler too, carrying rejectStatus and problem.
        HttpResponse response = handler_(request);
        // After Error the parser has dropped its buffer, so the connection closes. HTTP/1.0 also
        // closes, having no keep-alive by default.
        if (state == RequestParser::State::Error || request.version == "HTTP/1.0")
            response.close = true;
        // The match is exact and case-sensitive.
        if (auto connectionHeader = request.Header("Connection"); connectionHeader && *connectionHeader == "close") {
            response.close = true;
        }
        keepGoing = Deliver(*connection, response);
        // Runs once Deliver returns, whether or not the reply went out whole.
        if (response.afterSend)
            response.afterSend();
    }
    if (connection->ssl)
        SSL_shutdown(connection->ssl);
    ::shutdown(connection->fd, SHUT_RDWR);
    // The descriptor itself is closed by the Connection destructor, once ReapFinished or Stop
    // drops the last reference.
    connection->finished = true;
}

}  // namespace camsim
