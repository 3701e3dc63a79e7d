// A small HTTP/1.1 server on POSIX sockets (and OpenSSL for HTTPS) that
// delivers replies the way the fault knobs ask: whole, late, trickled, cut
// off, malformed or never. One thread per connection, a bounded number of them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "camsim/http_message.h"
#include "camsim/tls_context.h"

namespace camsim {

class HttpServer {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    struct Options {
        std::uint16_t port = 0;  // 0 = any free port
        bool tls = false;
        std::size_t maxConnections = 64;  // further connections are closed at once
        int idleTimeoutMs = 15000;        // a connection silent this long is closed
    };

    HttpServer(Handler handler, Options options);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    bool Start(std::string* error);
    // Closes the listener and every connection (stalled ones too) and joins their threads.
    void Stop();
    std::uint16_t Port() const { return port_; }

private:
    struct Connection;

    void AcceptLoop();
    void Serve(std::shared_ptr<Connection> connection);
    bool Deliver(Connection& connection, const HttpResponse& response);
    bool WriteAll(Connection& connection, const std::string& bytes);
    // Waits up to `milliseconds` or until Stop; false when stopping.
    bool Sleep(int milliseconds);
    void ReapFinished();

    Handler handler_;
    Options options_;
    TlsContext tls_;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    std::uint16_t port_ = 0;
    std::thread acceptThread_;

    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::list<std::shared_ptr<Connection>> connections_;
};

}  // namespace camsim
