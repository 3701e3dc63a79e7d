/*
 * Wraps WinHTTP in three layers. A session holds the agent text and the limits. Each connection
 * opens its own root handle, configured from the session, plus a connection handle to one server.
 * Each request keeps its connection alive while one thread drives its calls in order: credentials
 * and headers, Send, ReceiveResponse, queries, reads. The request handle lives in a Transfer, so
 * Close on another thread, or a one-shot timer started by Send for the overall limit, can close it
 * mid-call. Every failing call goes through Fail.
 */
#include "platform/http_client.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "platform/http_target.h"
#include "platform/win32/wide_text.h"

namespace norvane::platform {
namespace {

// WinHTTP's error numbers are the ones http_errors.h names.
std::uint32_t LastHttpError() {
    // A last error of 0 becomes kInternalError, so a failed call never reports error 0.
    const DWORD error = ::GetLastError();
    return error == 0 ? http_error::kInternalError : static_cast<std::uint32_t>(error);
}

}  // namespace

bool EnsureHttpLibraryInitialised() {
    // WinHTTP needs no process-wide start-up.
    return true;
}

// open_ holds the result of the library start-up, which on this platform is always true.
HttpSession::HttpSession(std::string agent) : agent_(std::move(agent)), open_(EnsureHttpLibraryInitialised()) {}

// ---------------------------------------------------------------------------

// One root handle per server: it carries the time limits and the connection
// cap, and its connections are kept alive between requests.
struct HttpConnection::State {
    HINTERNET root = nullptr;
    HINTERNET connect = nullptr;
    HttpTimeouts timeouts;

    // connect is closed before root, the handle it was opened from.
    ~State() {
        if (connect != nullptr)
            ::WinHttpCloseHandle(connect);
        if (root != nullptr)
            ::WinHttpCloseHandle(root);
    }
};

HttpConnection::HttpConnection(std::unique_ptr<State> state) : state_(std::move(state)) {}

HttpConnection::~HttpConnection() = default;

// Returns early, with `error` set by CheckConnectionTarget, before any handle is opened. On later
// failures the partly built State is released by its unique_ptr, which closes whatever handles it
// already holds.
std::shared_ptr<HttpConnection> HttpConnection::Connect(const HttpSession& session, std::string_view host,
                                                        std::uint16_t port, std::uint32_t& error) {
    if (!CheckConnectionTarget(session, host, error))
        return nullptr;
    auto state = std::make_unique<State>();
    state->timeouts = session.Timeouts();
    const std::wstring agent = ToWide(session.Agent());
    // No proxy is used, whatever the system settings say.
    state->root =
        ::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (state->root == nullptr) {
        error = LastHttpError();
        return nullptr;
    }
    const HttpTimeouts& timeouts = state->timeouts;
    DWORD responseMs = timeouts.responseMs;
    DWORD connections = session.MaxConnectionsPerServer();
    // The session's limits are cast to int, as WinHttpSetTimeouts takes them. The response limit
    // and the per-server connection cap are separate options, and the cap is set for HTTP/1.0
    // servers too.
    if (!::WinHttpSetTimeouts(state->root, static_cast<int>(timeouts.resolveMs), static_cast<int>(timeouts.connectMs),
                              static_cast<int>(timeouts.sendMs), static_cast<int>(timeouts.receiveMs)) ||
        !::WinHttpSetOption(state->root, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseMs, sizeof responseMs) ||
        !::WinHttpSetOption(state->root, WINHTTP_OPTION_MAX_CONNS_PER_SERVER, &connections, sizeof connections) ||
        !::WinHttpSetOption(state->root, WINHTTP_OPTION_MAX_CONNS_PER_1_0_SERVER, &connections, sizeof connections)) {
        error = LastHttpError();
        return nullptr;
    }
    const std::wstring server = ToWide(host);
    state->connect = ::WinHttpConnect(state->root, server.c_str(), port, 0);
    if (state->connect == nullptr) {
        error = LastHttpError();
        return nullptr;
    }
    // Shared ownership, since each request keeps its connection, and with it the connection's
    // handles, alive.
    return std::shared_ptr<HttpConnection>(new HttpConnection(std::move(state)));
}

// ---------------------------------------------------------------------------

// The request handle, closed once: by Close (any thread), by the overall
// time limit's timer, or by the destructor. The driving thread takes the
// handle under the mutex for each call; a call already inside WinHTTP when
// the handle closes fails and is reported as cancelled (or timed out).
struct HttpRequest::Transfer {
    // mutex guards only `request`; cancelled and overallExpired are atomics that Fail reads
    // without it.
    std::mutex mutex;
    HINTERNET request = nullptr;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> overallExpired{false};
    HANDLE overallTimer = nullptr;
    std::uint32_t overallMs = 0;

    HINTERNET Handle() {
        std::lock_guard<std::mutex> guard(mutex);
        return request;
    }

    // The exchange under the mutex lets only the first of Close, the timer and the destructor
    // close the handle. The close itself runs outside the lock.
    void CloseRequest() {
        HINTERNET closing = nullptr;
        {
            std::lock_guard<std::mutex> guard(mutex);
            closing = std::exchange(request, nullptr);
        }
        if (closing != nullptr)
            ::WinHttpCloseHandle(closing);
    }

    static void CALLBACK OnOverallLimit(void* context, BOOLEAN /*timerFired*/) {
        auto* transfer = static_cast<Transfer*>(context);
        // The flag is set before the handle closes, so the driving call that fails because of the
        // close is reported as kTimeout.
        transfer->overallExpired.store(true);
        transfer->CloseRequest();
    }

    bool StartOverallLimit() {
        // An overallMs of 0 means no overall limit. A timer already running is kept, so a repeated
        // Send does not restart the limit: it counts once from the first Send, with no period.
        if (overallMs == 0 || overallTimer != nullptr)
            return true;
        return ::CreateTimerQueueTimer(&overallTimer, nullptr, &Transfer::OnOverallLimit, this, overallMs, 0,
                                       WT_EXECUTEONLYONCE) != 0;
    }

    ~Transfer() {
        if (overallTimer != nullptr) {
            // Waits for a callback in progress, so it never sees a freed object.
            (void)::DeleteTimerQueueTimer(nullptr, overallTimer, INVALID_HANDLE_VALUE);
        }
        // The timer is deleted first, so no callback can run against a request that is being
        // closed here.
        CloseRequest();
    }
};

HttpRequest::HttpRequest(std::shared_ptr<HttpConnection> connection, std::unique_ptr<Transfer> transfer)
    : connection_(std::move(connection)), transfer_(std::move(transfer)) {}

HttpRequest::~HttpRequest() {
    // Resetting transfer_ in the body closes the request handle before connection_, and with it
    // the connection's handles, is released.
    transfer_.reset();
}

bool HttpRequest::Fail(std::uint32_t error) {
    // An overall time-out wins over a cancellation, and both win over the error passed in, since
    // either one makes WinHTTP fail with its own unrelated error. The result is also stored as the
    // thread's last error.
    if (transfer_->overallExpired.load())
        error = http_error::kTimeout;
    else if (transfer_->cancelled.load())
        error = http_error::kOperationCancelled;
    lastError_ = error;
    ::SetLastError(error);
    return false;
}

std::shared_ptr<HttpRequest> HttpRequest::Open(std::shared_ptr<HttpConnection> connection, std::string_view verb,
                                               std::string_view object, std::uint32_t flags, std::uint32_t& error) {
    error = http_error::kNone;
    // A missing connection, an empty verb or object, and a verb containing blanks or line breaks
    // are all refused before WinHTTP is called.
    if (!connection || verb.empty() || object.empty() || verb.find_first_of(" \t\r\n") != std::string_view::npos) {
        error = http_error::kInvalidParameter;
        return nullptr;
    }
    HttpConnection::State& state = connection->Internals();
    // WINHTTP_FLAG_REFRESH is always set; kEscapeDisableQuery and kSecure each add their matching
    // WinHTTP flag.
    DWORD openFlags = WINHTTP_FLAG_REFRESH;
    if ((flags & kEscapeDisableQuery) != 0)
        openFlags |= WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
    if ((flags & kSecure) != 0)
        openFlags |= WINHTTP_FLAG_SECURE;
    const std::wstring verbText = ToWide(verb);
    const std::wstring objectText = ToWide(object);
    HINTERNET request = ::WinHttpOpenRequest(state.connect, verbText.c_str(), objectText.c_str(), nullptr,
                                             WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, openFlags);
    if (request == nullptr) {
        error = LastHttpError();
        return nullptr;
    }
    auto transfer = std::make_unique<Transfer>();
    transfer->request = request;
    // The overall limit is copied from the connection, but its timer starts only at Send.
    transfer->overallMs = state.timeouts.overallMs;
    return std::shared_ptr<HttpRequest>(new HttpRequest(std::move(connection), std::move(transfer)));
}

bool HttpRequest::SetCredentials(std::uint32_t scheme, std::string_view user, std::string_view password) {
    // Each call takes the handle once under the mutex; a null handle means Close or the timer has
    // already closed it.
    HINTERNET request = transfer_->Handle();
    if (request == nullptr)
        return Fail(http_error::kOperationCancelled);
    const std::wstring userText = ToWide(user);
    const std::wstring passwordText = ToWide(password);
    if (!::WinHttpSetCredentials(request, WINHTTP_AUTH_TARGET_SERVER, scheme, userText.c_str(), passwordText.c_str(),
                                 nullptr))
        return Fail(LastHttpError());
    return true;
}

bool HttpRequest::SetSecurityFlags(std::uint32_t flags) {
    HINTERNET request = transfer_->Handle();
    if (request == nullptr)
        return Fail(http_error::kOperationCancelled);
    DWORD value = flags;
    if (!::WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &value, sizeof value))
        return Fail(LastHttpError());
    return true;
}

bool HttpRequest::DisableRedirects() {
    HINTERNET request = transfer_->Handle();
    if (request == nullptr)
        return Fail(http_error::kOperationCancelled);
    DWORD value = WINHTTP_DISABLE_REDIRECTS;
    if (!::WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &value, sizeof value))
        return Fail(LastHttpError());
    return true;
}

bool HttpRequest::AddHeader(std::string_view line) {
    HINTERNET request = transfer_->Handle();
    if (request == nullptr)
        return Fail(http_error::kOperationCancelled);
    // Header lines are single lines: a line break would smuggle in another.
    if (line.find_first_of("\r\n") != std::string_view::npos || line.find(':') == std::string_view::npos)
        return Fail(http_error::kInvalidParameter);
    const std::wstring text = ToWide(line);
    // ADD together with REPLACE replaces an existing header of the same name instead of adding a
    // second one.
    if (!::WinHttpAddRequestHeaders(request, text.c_str(), static_cast<DWORD>(text.size()),
                                    WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
        return Fail(LastHttpError());
    return true;
}

bool HttpRequest::Send(std::span<const std::uint8_t> body, std::uint32_t announcedLength) {
    HINTERNET request = transfer_->Handle();
    if (request == nullptr)
        return Fail(http_error::kOperationCancelled);
    if (!transfer_->StartOverallLimit())
        return Fail(LastHttpError());
    const auto length = static_cast<DWORD>(body.size());
    // WINHTTP_NO_REQUEST_DATA is passed for an empty body. The announced total is at least the
    // body's size: a 100-byte body with announcedLength 0 announces 100, and with 4096 it
    // announces 4096.
    void* data = body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<std::uint8_t*>(body.data());
    if (!::WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, data, length,
                              std::max<DWORD>(length, announcedLength), 0))
        return Fail(LastHttpError());
    return true;
}

bool HttpRequest::ReceiveResponse() {
    HINTERNET request = transfer_->Handle();
    if (request == nullptr)
        return Fail(http_error::kOperationCancelled);
    if (!::WinHttpReceiveResponse(request, nullptr))
        return Fail(LastHttpError());
    return true;
}

bool HttpRequest::QueryStatusCode(std::uint32_t& status) {
    HINTERNET request = transfer_->Handle();
    if (request == nullptr)
        return Fail(http_error::kOperationCancelled);
    DWORD value = 0;
    DWORD size = sizeof value;
    if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &value, &size, WINHTTP_NO_HEADER_INDEX))
        return Fail(LastHttpError());
    status = value;
    return true;
}

bool HttpRequest::QueryContentLength(std::uint32_t& length) {
    HINTERNET request = transfer_->Handle();
    if (request == nullptr)
        return Fail(http_error::kOperationCancelled);
    DWORD value = 0;
    DWORD size = sizeof value;
    if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &value, &size, WINHTTP_NO_HEADER_INDEX))
        return Fail(LastHttpError());
    length = value;
    return true;
}

bool HttpRequest::QueryAuthSchemes(std::uint32_t& supported, std::uint32_t& first) {
    HINTERNET request = transfer_->Handle();
    if (request == nullptr)
        return Fail(http_error::kOperationCancelled);
    DWORD schemes = 0;
    DWORD firstScheme = 0;
    // The authentication target that WinHTTP reports is read but not passed on.
    DWORD target = 0;
    if (!::WinHttpQueryAuthSchemes(request, &schemes, &firstScheme, &target))
        return Fail(LastHttpError());
    supported = schemes;
    first = firstScheme;
    return true;
}

bool HttpRequest::QueryDataAvailable(std::uint32_t& bytes) {
    HINTERNET request = transfer_->Handle();
    if (request == nullptr)
        return Fail(http_error::kOperationCancelled);
    DWORD available = 0;
    if (!::WinHttpQueryDataAvailable(request, &available))
        return Fail(LastHttpError());
    bytes = available;
    return true;
}

bool HttpRequest::ReadData(std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t& received) {
    // received is zeroed first, so every failure path leaves it at 0. In WinHTTP, a successful
    // read of 0 bytes marks the end of the response.
    received = 0;
    HINTERNET request = transfer_->Handle();
    if (request == nullptr)
        return Fail(http_error::kOperationCancelled);
    DWORD got = 0;
    if (!::WinHttpReadData(request, buffer, capacity, &got))
        return Fail(LastHttpError());
    received = got;
    return true;
}

void HttpRequest::Close() {
    // cancelled is set before the close, so the driving thread's failing call finds it in Fail.
    transfer_->cancelled.store(true);
    transfer_->CloseRequest();
}

}  // namespace norvane::platform
