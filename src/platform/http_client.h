#pragma once

// A synchronous HTTP client in separate steps (open a session, connect, open a
// request, set credentials and options, send, receive the response head, read
// the body), with numeric error codes from http_errors.h. The driver's HTTP
// sender keeps its own policy (scheme learning, protocol fallback) on top; this
// layer only moves bytes and knows nothing of devices.
//
// Threads: a request is driven by one thread. `HttpRequest::Close` is the one
// call that may come from any other thread: it makes the call in progress on
// the driving thread return promptly with kOperationCancelled.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/http_errors.h"

namespace norvane::platform {

struct HttpTimeouts {
    std::uint32_t resolveMs = 5000;
    std::uint32_t connectMs = 5000;
    std::uint32_t sendMs = 5000;
    // Longest silence while waiting for the response head.
    std::uint32_t responseMs = 5000;
    // Longest silence while reading the body.
    std::uint32_t receiveMs = 5000;
    // Whole exchange from the first connect to the last body byte; 0 = none.
    // Guards against a peer that trickles just fast enough to beat the
    // silence limits.
    std::uint32_t overallMs = 0;
};

class HttpConnection;

// The root of all connections: agent text and time limits.
class HttpSession {
public:
    explicit HttpSession(std::string agent);

    // False when the HTTP library could not be initialised; every connect then
    // fails.
    bool IsOpen() const { return open_; }

    void SetTimeouts(const HttpTimeouts& timeouts) { timeouts_ = timeouts; }
    const HttpTimeouts& Timeouts() const { return timeouts_; }
    void SetMaxConnectionsPerServer(std::uint32_t count) { maxConnections_ = count; }
    std::uint32_t MaxConnectionsPerServer() const { return maxConnections_; }
    const std::string& Agent() const { return agent_; }

private:
    std::string agent_;
    HttpTimeouts timeouts_;
    std::uint32_t maxConnections_ = 16;
    bool open_ = false;
};

// One server (host and port); keeps its connections alive between requests.
// Takes the session's settings at the time of the connect.
class HttpConnection {
public:
    struct State;

    static std::shared_ptr<HttpConnection> Connect(const HttpSession& session, std::string_view host,
                                                   std::uint16_t port, std::uint32_t& error);
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    State& Internals() { return *state_; }

private:
    explicit HttpConnection(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

class HttpRequest {
public:
    // Open flag: leave the query part of the object as it stands.
    static constexpr std::uint32_t kEscapeDisableQuery = 0x1;
    // Open flag: the request goes over TLS.
    static constexpr std::uint32_t kSecure = 0x2;

    struct Transfer;

    static std::shared_ptr<HttpRequest> Open(std::shared_ptr<HttpConnection> connection, std::string_view verb,
                                             std::string_view object, std::uint32_t flags, std::uint32_t& error);
    ~HttpRequest();
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    // One scheme from http_auth. Passport is not available and fails.
    bool SetCredentials(std::uint32_t scheme, std::string_view user, std::string_view password);
    // Flags from http_security.
    bool SetSecurityFlags(std::uint32_t flags);
    bool DisableRedirects();
    // "Name: value"; replaces an earlier line of the same name.
    bool AddHeader(std::string_view line);

    // Starts the exchange and returns once the request head (and the body
    // given here) went out. `announcedLength` larger than the body only makes
    // this return early; there is no way to stream more body afterwards.
    bool Send(std::span<const std::uint8_t> body, std::uint32_t announcedLength);
    // Waits for the head of the final response (after any authentication
    // round trips and followed redirects).
    bool ReceiveResponse();

    bool QueryStatusCode(std::uint32_t& status);
    // Fails with kHeaderNotFound when the response declared no length (or one
    // beyond 32 bits).
    bool QueryContentLength(std::uint32_t& length);
    // The schemes offered by the response's authentication challenges, as a
    // mask, and the first one offered.
    bool QueryAuthSchemes(std::uint32_t& supported, std::uint32_t& first);

    // Waits until body bytes can be read or the body ended; `bytes` is how
    // many can be read without waiting (0 at the end). The body is handed out
    // only once it arrived whole (a body beyond the 256 KiB held back is
    // handed out as it arrives), so a body cut short fails here, before any
    // of it was read.
    bool QueryDataAvailable(std::uint32_t& bytes);
    // Reads up to `capacity` bytes; `received` 0 with true means the body
    // ended whole. Waits as QueryDataAvailable does.
    bool ReadData(std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t& received);

    // Ends the exchange. Safe from any thread, also while another thread is
    // inside one of the calls above; that call then fails with
    // kOperationCancelled.
    void Close();

    std::uint32_t LastError() const { return lastError_; }

private:
    HttpRequest(std::shared_ptr<HttpConnection> connection, std::unique_ptr<Transfer> transfer);
    bool Fail(std::uint32_t error);

    std::shared_ptr<HttpConnection> connection_;
    std::unique_ptr<Transfer> transfer_;
    std::uint32_t lastError_ = 0;
};

// Process-wide initialisation of the HTTP library: exactly once, from
// whichever thread comes first, however many sessions are created. False when
// it failed (it is not retried).
bool EnsureHttpLibraryInitialised();

}  // namespace norvane::platform
