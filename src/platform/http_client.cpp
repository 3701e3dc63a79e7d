/*
 * Implements an HTTP client over libcurl's multi interface with no thread of its own. Each call
 * that must wait drives the connection's multi handle on the caller's thread through DriveUntil
 * until a goal is met. HttpConnection::State owns the multi handle and settings copied from the
 * session. Each HttpRequest owns a Transfer that holds its easy handle and receives libcurl's
 * callbacks. Setup calls must come before Send, and response queries need the final head. A dying
 * request buries its Transfer, and only a holder of driveMutex frees buried transfers.
 */
#include "platform/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/http_challenge.h"
#include "platform/http_reply_head.h"
#include "platform/http_target.h"
#include "platform/thread.h"

namespace norvane::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Body bytes held for the reader before the transfer is paused; keeps memory
// bounded whatever the peer sends and however slowly the caller reads.
constexpr size_t kPauseAtBytes = 256 * 1024;
// A response that is about to be replaced (an authentication challenge or a
// redirect) keeps at most this much of its body, in case it turns out final.
constexpr size_t kInterimBodyBytes = 64 * 1024;
// Given to CURLOPT_MAXREDIRS; going past it ends the transfer with CURLE_TOO_MANY_REDIRECTS, which
// is reported as kRedirectFailed.
constexpr long kMaxRedirects = 10;
// Longest single wait inside the driving loop; the cancel wake-up and the
// silence limits are checked at least this often.
constexpr int kPollSliceMs = 250;

// Maps libcurl results onto the http_error codes callers see, and anything not listed becomes
// kInternalError. When DriveUntil gives up on silence or cancellation, it stores
// CURLE_OPERATION_TIMEDOUT or CURLE_ABORTED_BY_CALLBACK, so later calls map back to kTimeout or
// kOperationCancelled.
std::uint32_t MapCurlError(CURLcode code) {
    switch (code) {
        case CURLE_OK:
            return http_error::kNone;
        case CURLE_OPERATION_TIMEDOUT:
            return http_error::kTimeout;
        case CURLE_COULDNT_RESOLVE_HOST:
            return http_error::kNameNotResolved;
        case CURLE_COULDNT_CONNECT:
            return http_error::kCannotConnect;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_USE_SSL_FAILED:
            return http_error::kSecureFailure;
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
            return http_error::kConnectionError;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return http_error::kInvalidServerResponse;
        case CURLE_TOO_MANY_REDIRECTS:
            return http_error::kRedirectFailed;
        case CURLE_URL_MALFORMAT:
            return http_error::kInvalidUrl;
        case CURLE_OUT_OF_MEMORY:
            return http_error::kNotEnoughMemory;
        case CURLE_ABORTED_BY_CALLBACK:
            return http_error::kOperationCancelled;
        default:
            return http_error::kInternalError;
    }
}

// Bytes that cannot stand in a request line are always escaped; the ones that
// are merely unsafe are left alone in the query when the caller asks for it
// (devices parse some query values byte for byte).
std::string EscapeObject(std::string_view object, bool escapeQuery) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    constexpr std::string_view unsafe = "\"<>\\^`{|}#";
    std::string out;
    // One extra byte covers the leading slash that may be added.
    out.reserve(object.size() + 1);
    if (object.empty() || object.front() != '/')
        out.push_back('/');
    bool inQuery = false;
    for (const char c : object) {
        const auto byte = static_cast<unsigned char>(c);
        // '#' is escaped even inside the query. '%' is never escaped, so escapes already in the
        // object pass through unchanged.
        const bool mustEscape = byte <= 0x20 || byte >= 0x7f || c == '#';
        // Example: "a b?x={y}" becomes "/a%20b?x={y}" when query escaping is off and
        // "/a%20b?x=%7By%7D" when it is on.
        const bool mayEscape = unsafe.find(c) != std::string_view::npos && (!inQuery || escapeQuery);
        if (mustEscape || mayEscape) {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0xf]);
        } else {
            out.push_back(c);
        }
        // Set after the '?' is written, so the '?' itself is never escaped and everything after
        // the first one counts as query.
        if (c == '?')
            inQuery = true;
    }
    return out;
}

}  // namespace

// Runs libcurl's global init once per process, even with concurrent callers. A failure is
// remembered and returned to every later caller, and the init is never retried.
bool EnsureHttpLibraryInitialised() {
    static std::once_flag once;
    static bool initialised = false;
    std::call_once(once, [] { initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return initialised;
}

// open_ holds the outcome of the one-time library initialisation.
HttpSession::HttpSession(std::string agent) : agent_(std::move(agent)), open_(EnsureHttpLibraryInitialised()) {}

// ---------------------------------------------------------------------------

// Everything libcurl calls back into. Lives until the driving thread has taken
// the easy handle out of the multi handle, so a callback never sees a freed
// object, even when the last owner of the request was another thread.
struct HttpRequest::Transfer {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    // Owned here and freed by the destructor; it must stay alive as long as the easy handle may
    // send it.
    curl_slist* headerList = nullptr;
    // Filled by AddHeader, at most one line per header name, and turned into headerList by Send.
    std::vector<std::string> headers;
    HttpTimeouts timeouts;
    bool followRedirects = true;
    bool hasCredentials = false;
    // The http_auth value given to SetCredentials, 0 when there is none; IsFinalHead uses it to
    // tell whether libcurl will answer a 401 itself.
    std::uint32_t credentialScheme = 0;

    // Set by Send once the easy handle joins the multi handle, after which every setup call
    // refuses to run.
    bool started = false;
    // Tracks membership of the multi handle. The destructor and DriveUntil's abort remove the
    // handle only when this is set, and CollectFinishedLocked clears it.
    bool inMulti = false;
    bool done = false;
    CURLcode result = CURLE_OK;

    // Set from OnDebug when any request head goes out; this is the RequestSent goal.
    bool requestSent = false;
    // Describes only the most recent request head, since every head sent overwrites it.
    bool authorizationSent = false;

    // The response being received; replaced when another head starts.
    HttpReplyHead head;
    // Marks the current head as the caller's answer rather than an interim challenge or redirect.
    // It is never cleared once set.
    bool finalHead = false;

    std::string body;
    // Bytes before this offset have already been read. OnBody drops them from the front of body to
    // compact it.
    size_t readOffset = 0;
    // Set when OnBody returned CURL_WRITEFUNC_PAUSE; ReadData clears it and resumes the transfer.
    bool paused = false;
    // Set once the body outgrew what is held back; from then on it is handed
    // out as it arrives.
    bool streaming = false;

    // DriveUntil's silence clock starts here. Callbacks that show progress reset it, and so do
    // Send and the resume in ReadData.
    Clock::time_point lastActivity = Clock::now();
    // The progress counters last reported, so a progress call with no change does not count as
    // activity.
    curl_off_t lastDownloaded = 0;
    curl_off_t lastUploaded = 0;

    // Atomic because Close and the request destructor set it from any thread while callbacks read
    // it on the driving thread.
    std::atomic<bool> cancelled{false};

    // The handle leaves the multi handle before it is cleaned up, and curl_slist_free_all accepts
    // a null list.
    ~Transfer() {
        if (easy != nullptr) {
            if (inMulti)
                curl_multi_remove_handle(multi, easy);
            curl_easy_cleanup(easy);
        }
        curl_slist_free_all(headerList);
    }

    size_t Unread() const { return body.size() - readOffset; }

    // Body bytes reach the reader only once the body is known to be whole, so
    // a reply cut short (closed early, broken off, fallen silent, cancelled)
    // never reaches any reader in part: its first read fails. A body too long
    // to hold is handed out as it arrives; a break in it still fails the read
    // that meets it.
    bool BodyReady() {
        // Once 256 KiB lie unread, streaming stays on for good. A small reply is held until the
        // transfer ends with CURLE_OK, and a failed one never becomes ready, so DriveUntil reports
        // its error instead.
        if (Unread() >= kPauseAtBytes)
            streaming = true;
        return finalHead && Unread() > 0 && (streaming || (done && result == CURLE_OK));
    }

    // Decides whether the head just completed is the one the caller sees. Statuses below 200 are
    // interim. A followed redirect with a Location is replaced, and so is a 401 that libcurl is
    // expected to answer.
    bool IsFinalHead() const {
        if (head.status < 200)
            return false;
        if (followRedirects && head.locationSeen &&
            (head.status == 301 || head.status == 302 || head.status == 303 || head.status == 307 ||
             head.status == 308))
            return false;
        // With no credentials, or with Basic, a 401 is final because no further round is expected.
        if (head.status != 401 || !hasCredentials || credentialScheme == http_auth::kBasic)
            return true;
        // libcurl answers a challenge for a scheme that needs one by itself
        // (once); that reply then replaces this one.
        if (!authorizationSent && (ParseChallengeSchemes(head.challenges).supported & credentialScheme) != 0)
            return false;
        // The connection-bound schemes take a second round: a challenge that
        // carries a token ("NTLM TlRMTVNTUAAC...") is answered as well.
        if (credentialScheme == http_auth::kNtlm || credentialScheme == http_auth::kNegotiate) {
            // The trailing space means a bare "NTLM" or "Negotiate" challenge never matches; only
            // one with a token after the name does.
            const std::string_view name = credentialScheme == http_auth::kNtlm ? "NTLM " : "Negotiate ";
            for (const std::string& challenge : head.challenges) {
                const std::string_view value(challenge);
                if (StartsWithNoCase(value, name) && !TrimLine(value.substr(name.size())).empty())
                    return false;
            }
        }
        return true;
    }

    // libcurl calls this once per header line of every response, interim ones included. Returning
    // 0 after cancellation makes libcurl abort the transfer. The head is judged final only on the
    // line that completes it, when ended turns from false to true.
    static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Transfer*>(user);
        const size_t bytes = size * count;
        const std::string_view line(data, bytes);
        self->lastActivity = Clock::now();
        if (self->cancelled.load(std::memory_order_relaxed))
            return 0;
        const bool endedBefore = self->head.ended;
        self->head.TakeLine(line);
        if (!endedBefore && self->head.ended && self->IsFinalHead())
            self->finalHead = true;
        return bytes;
    }

    // Delivers body bytes. Returning fewer bytes than offered would make libcurl fail, so
    // cancellation returns 0 on purpose.
    static size_t OnBody(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Transfer*>(user);
        const size_t bytes = size * count;
        self->lastActivity = Clock::now();
        if (self->cancelled.load(std::memory_order_relaxed))
            return 0;
        if (!self->finalHead) {
            // At most kInterimBodyBytes are kept before the final head. The rest is still
            // acknowledged, so libcurl carries on.
            const size_t room = kInterimBodyBytes - std::min(kInterimBodyBytes, self->body.size());
            self->body.append(data, std::min(room, bytes));
            return bytes;
        }
        if (self->Unread() >= kPauseAtBytes) {
            // libcurl offers the same data again after resuming, so nothing is lost by refusing it
            // now.
            self->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        // The read prefix is dropped once it is at least half the buffer. For example, 200 KiB
        // stored with 120 KiB read erases 120 KiB, so erasing stays infrequent.
        if (self->readOffset > 0 && self->readOffset >= self->body.size() / 2) {
            self->body.erase(0, self->readOffset);
            self->readOffset = 0;
        }
        self->body.append(data, bytes);
        return bytes;
    }

    // Called for every request head because CURLOPT_VERBOSE is on, including heads re-sent after a
    // challenge or redirect. The Authorization prefix is matched per line, ignoring case, and the
    // hook always returns 0.
    static int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
        auto* self = static_cast<Transfer*>(user);
        if (type == CURLINFO_HEADER_OUT) {
            // The head of one request goes out in one piece; it is the only
            // place that shows whether libcurl added credentials to it. Nothing
            // of it is kept.
            const std::string_view head(data, size);
            bool authorization = false;
            size_t lineStart = 0;
            while (lineStart < head.size()) {
                size_t lineEnd = head.find('\n', lineStart);
                if (lineEnd == std::string_view::npos)
                    lineEnd = head.size();
                if (StartsWithNoCase(head.substr(lineStart, lineEnd - lineStart), "authorization:"))
                    authorization = true;
                lineStart = lineEnd + 1;
            }
            self->authorizationSent = authorization;
            self->requestSent = true;
            self->lastActivity = Clock::now();
        }
        return 0;
    }

    // A nonzero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK. Only changed byte
    // counts count as activity, because libcurl calls this even when nothing moves.
    static int OnProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
        auto* self = static_cast<Transfer*>(user);
        if (self->cancelled.load(std::memory_order_relaxed))
            return 1;
        if (downloaded != self->lastDownloaded || uploaded != self->lastUploaded) {
            self->lastDownloaded = downloaded;
            self->lastUploaded = uploaded;
            self->lastActivity = Clock::now();
        }
        return 0;
    }
};

struct HttpConnection::State {
    // Shared by every request on the connection, so one driving thread advances all of their
    // transfers.
    CURLM* multi = nullptr;
    std::string host;
    std::uint16_t port = 0;
    std::string agent;
    // Copied from the session in Connect; each request takes its own copy in Open.
    HttpTimeouts timeouts;

    // Held by the thread driving a transfer; transfers whose request died
    // are cleaned up under it only.
    std::mutex driveMutex;
    // Guards only the graveyard vector, so Bury never waits for a thread that is driving.
    std::mutex graveyardMutex;
    std::vector<std::unique_ptr<HttpRequest::Transfer>> graveyard;

    // The Transfer destructors still call curl_multi_remove_handle on multi, so reaping must come
    // before curl_multi_cleanup.
    ~State() {
        ReapLocked();
        if (multi != nullptr)
            curl_multi_cleanup(multi);
    }

    void Bury(std::unique_ptr<HttpRequest::Transfer> transfer) {
        std::lock_guard<std::mutex> guard(graveyardMutex);
        graveyard.push_back(std::move(transfer));
    }

    // Caller holds driveMutex (or is the last owner).
    void ReapLocked() {
        // The list is swapped out under graveyardMutex and destroyed outside it, so Bury on
        // another thread is not held up while easy handles are cleaned up.
        std::vector<std::unique_ptr<HttpRequest::Transfer>> dead;
        {
            std::lock_guard<std::mutex> guard(graveyardMutex);
            dead.swap(graveyard);
        }
        dead.clear();
    }

    // Drains completion messages for every transfer in the multi handle, so other requests' state
    // changes here too. Buried transfers stay valid because reaping also needs driveMutex. A
    // successful end marks finalHead, so whatever head arrived last becomes the answer.
    void CollectFinishedLocked() {
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            HttpRequest::Transfer* transfer = nullptr;
            // This is the Transfer pointer stored with CURLOPT_PRIVATE in Open.
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
            const CURLcode result = message->data.result;
            curl_multi_remove_handle(multi, message->easy_handle);
            if (transfer != nullptr) {
                transfer->inMulti = false;
                transfer->done = true;
                transfer->result = result;
                if (result == CURLE_OK)
                    transfer->finalHead = true;
            }
        }
    }
};

HttpConnection::HttpConnection(std::unique_ptr<State> state) : state_(std::move(state)) {}

HttpConnection::~HttpConnection() = default;

std::shared_ptr<HttpConnection> HttpConnection::Connect(const HttpSession& session, std::string_view host,
                                                        std::uint16_t port, std::uint32_t& error) {
    // CheckConnectionTarget fills error on failure, and no multi handle is created in that case.
    if (!CheckConnectionTarget(session, host, error))
        return nullptr;
    auto state = std::make_unique<State>();
    state->multi = curl_multi_init();
    if (state->multi == nullptr) {
        error = http_error::kNotEnoughMemory;
        return nullptr;
    }
    // Each connection gets its own multi handle, capped at the session's per-server connection
    // count.
    curl_multi_setopt(state->multi, CURLMOPT_MAX_HOST_CONNECTIONS,
                      static_cast<long>(session.MaxConnectionsPerServer()));
    // An IPv6 literal is bracketed for the URL, so "::1" becomes "[::1]". An already bracketed
    // host, or one without a colon, is kept as given.
    state->host = host.find(':') != std::string_view::npos && host.front() != '[' ? "[" + std::string(host) + "]"
                                                                                  : std::string(host);
    state->port = port;
    state->agent = session.Agent();
    state->timeouts = session.Timeouts();
    return std::shared_ptr<HttpConnection>(new HttpConnection(std::move(state)));
}

// ---------------------------------------------------------------------------

HttpRequest::HttpRequest(std::shared_ptr<HttpConnection> connection, std::unique_ptr<Transfer> transfer)
    : connection_(std::move(connection)), transfer_(std::move(transfer)) {}

// Cancelling first makes any callback of the buried transfer abort it. try_to_lock keeps the
// destructor from blocking on a driver, which reaps when it next enters DriveUntil. If this
// request held the last reference to the connection, ~State reaps whatever is still buried.
HttpRequest::~HttpRequest() {
    HttpConnection::State& state = connection_->Internals();
    transfer_->cancelled.store(true);
    state.Bury(std::move(transfer_));
    // Clean up now unless a transfer is being driven on another thread; then
    // that thread does it at its next step.
    std::unique_lock<std::mutex> drive(state.driveMutex, std::try_to_lock);
    if (drive.owns_lock())
        state.ReapLocked();
}

std::shared_ptr<HttpRequest> HttpRequest::Open(std::shared_ptr<HttpConnection> connection, std::string_view verb,
                                               std::string_view object, std::uint32_t flags, std::uint32_t& error) {
    error = http_error::kNone;
    // A verb with whitespace would break the request line, so it is refused.
    if (!connection || verb.empty() || object.empty() || verb.find_first_of(" \t\r\n") != std::string_view::npos) {
        error = http_error::kInvalidParameter;
        return nullptr;
    }
    HttpConnection::State& state = connection->Internals();
    auto transfer = std::make_unique<Transfer>();
    transfer->multi = state.multi;
    transfer->timeouts = state.timeouts;
    transfer->easy = curl_easy_init();
    if (transfer->easy == nullptr) {
        error = http_error::kNotEnoughMemory;
        return nullptr;
    }
    CURL* easy = transfer->easy;
    const bool secure = (flags & kSecure) != 0;
    const std::string url = std::string(secure ? "https://" : "http://") + state.host + ":" +
                            std::to_string(state.port) + EscapeObject(object, (flags & kEscapeDisableQuery) == 0);

    const HttpTimeouts& timeouts = transfer->timeouts;
    bool ok = curl_easy_setopt(easy, CURLOPT_URL, url.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get()) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    // An empty proxy together with NOPROXY "*" keeps proxy settings from the environment from
    // applying.
    ok = ok && curl_easy_setopt(easy, CURLOPT_PROXY, "") == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_NOPROXY, "*") == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_USERAGENT, state.agent.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
    // Redirects are followed by default; DisableRedirects turns this off and tells IsFinalHead.
    ok = ok && curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK;
    // libcurl's connect timeout includes name resolution, so the two limits are added, for example
    // 5000 + 5000 = 10000 ms.
    ok = ok &&
         curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                          static_cast<long>(timeouts.resolveMs) + static_cast<long>(timeouts.connectMs)) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.overallMs)) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get()) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::OnBody) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get()) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::OnProgress) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_XFERINFODATA, transfer.get()) == CURLE_OK;
    // libcurl calls the progress function only with this set to 0; the silence clock and
    // cancellation depend on it.
    ok = ok && curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    // The debug hook is the only view of the request head actually sent; with
    // it installed libcurl prints nothing itself.
    ok = ok && curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, &Transfer::OnDebug) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_DEBUGDATA, transfer.get()) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L) == CURLE_OK;
    // GET, HEAD and POST use libcurl's own settings, and any other verb is sent as a custom
    // method. POST is set separately below.
    if (verb == "GET")
        ok = ok && curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    else if (verb == "HEAD")
        ok = ok && curl_easy_setopt(easy, CURLOPT_NOBODY, 1L) == CURLE_OK;
    else if (verb != "POST")
        ok = ok && curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, std::string(verb).c_str()) == CURLE_OK;
    if (verb == "POST")
        ok = ok && curl_easy_setopt(easy, CURLOPT_POST, 1L) == CURLE_OK;
    // On failure the unique_ptr frees the Transfer, whose destructor cleans up the easy handle,
    // which has not joined the multi handle yet.
    if (!ok) {
        error = http_error::kInternalError;
        return nullptr;
    }
    return std::shared_ptr<HttpRequest>(new HttpRequest(std::move(connection), std::move(transfer)));
}

// Records the error for later queries and returns false, so callers can write "return Fail(...)".
bool HttpRequest::Fail(std::uint32_t error) {
    lastError_ = error;
    return false;
}

// Works only before Send. Passport has no libcurl mapping and is refused as an invalid parameter.
// The local strings only supply null-terminated text for the options.
bool HttpRequest::SetCredentials(std::uint32_t scheme, std::string_view user, std::string_view password) {
    Transfer& t = *transfer_;
    if (t.started)
        return Fail(http_error::kIncorrectHandleState);
    unsigned long curlScheme = 0;
    switch (scheme) {
        case http_auth::kBasic:
            curlScheme = CURLAUTH_BASIC;
            break;
        case http_auth::kNtlm:
            curlScheme = CURLAUTH_NTLM;
            break;
        case http_auth::kDigest:
            curlScheme = CURLAUTH_DIGEST;
            break;
        case http_auth::kNegotiate:
            curlScheme = CURLAUTH_NEGOTIATE;
            break;
        default:
            return Fail(http_error::kInvalidParameter);
    }
    const std::string userText(user);
    const std::string passwordText(password);
    if (curl_easy_setopt(t.easy, CURLOPT_HTTPAUTH, curlScheme) != CURLE_OK ||
        curl_easy_setopt(t.easy, CURLOPT_USERNAME, userText.c_str()) != CURLE_OK ||
        curl_easy_setopt(t.easy, CURLOPT_PASSWORD, passwordText.c_str()) != CURLE_OK)
        return Fail(http_error::kInternalError);
    t.hasCredentials = true;
    t.credentialScheme = scheme;
    return true;
}

bool HttpRequest::SetSecurityFlags(std::uint32_t flags) {
    Transfer& t = *transfer_;
    if (t.started)
        return Fail(http_error::kIncorrectHandleState);
    // Any of these three flags turns off peer verification as a whole, not just the one check
    // named.
    const bool ignorePeer = (flags & (http_security::kIgnoreUnknownCa | http_security::kIgnoreWrongUsage |
                                      http_security::kIgnoreDateInvalid)) != 0;
    const bool ignoreName = (flags & http_security::kIgnoreCommonNameInvalid) != 0;
    // 2 is the value that makes libcurl check the host name; 0 turns the check off, and calling
    // with no flags turns both checks back on.
    if (curl_easy_setopt(t.easy, CURLOPT_SSL_VERIFYPEER, ignorePeer ? 0L : 1L) != CURLE_OK ||
        curl_easy_setopt(t.easy, CURLOPT_SSL_VERIFYHOST, ignoreName ? 0L : 2L) != CURLE_OK)
        return Fail(http_error::kInternalError);
    return true;
}

bool HttpRequest::DisableRedirects() {
    Transfer& t = *transfer_;
    if (t.started)
        return Fail(http_error::kIncorrectHandleState);
    if (curl_easy_setopt(t.easy, CURLOPT_FOLLOWLOCATION, 0L) != CURLE_OK)
        return Fail(http_error::kInternalError);
    t.followRedirects = false;
    return true;
}

// Headers are stored trimmed and only handed to libcurl by Send. A second line whose HeaderName
// matches an earlier one replaces it, so "Accept: a" then "Accept: b" leaves only "Accept: b".
bool HttpRequest::AddHeader(std::string_view line) {
    Transfer& t = *transfer_;
    if (t.started)
        return Fail(http_error::kIncorrectHandleState);
    const std::string_view trimmed = TrimLine(line);
    const size_t colon = trimmed.find(':');
    // A header line with an embedded line break would smuggle a second header.
    if (colon == std::string_view::npos || colon == 0 || trimmed.find_first_of("\r\n") != std::string_view::npos)
        return Fail(http_error::kInvalidParameter);
    const std::string name = HeaderName(trimmed);
    auto same = std::find_if(t.headers.begin(), t.headers.end(),
                             [&](const std::string& existing) { return HeaderName(existing) == name; });
    if (same != t.headers.end())
        *same = std::string(trimmed);
    else
        t.headers.emplace_back(trimmed);
    return true;
}

namespace {
enum class Goal { RequestSent, ResponseHead, BodyData };
}

// Drives the connection's transfers on the calling thread until the goal is
// reached, the transfer ends, the peer stays silent too long or the request is
// closed from elsewhere.
static bool DriveUntil(HttpConnection::State& state, HttpRequest::Transfer& t, Goal goal, std::uint32_t& error) {
    // Held for the whole drive, so only one thread runs curl_multi_perform on this multi handle at
    // a time. Reaping here is possible because no callback can be running.
    std::lock_guard<std::mutex> drive(state.driveMutex);
    state.ReapLocked();

    // Silence is measured from the last activity, not from this call. For RequestSent, resolve
    // 2000 + connect 3000 + send 1000 allows 6000 ms without progress.
    std::uint32_t silenceMs = 0;
    switch (goal) {
        case Goal::RequestSent:
            silenceMs = t.timeouts.resolveMs + t.timeouts.connectMs + t.timeouts.sendMs;
            break;
        case Goal::ResponseHead:
            silenceMs = t.timeouts.responseMs;
            break;
        case Goal::BodyData:
            silenceMs = t.timeouts.receiveMs;
            break;
    }
    const auto reached = [&] {
        switch (goal) {
            case Goal::RequestSent:
                // A response status also proves the request went out, even if the debug hook never
                // reported it.
                return t.requestSent || t.head.status != 0;
            case Goal::ResponseHead:
                return t.finalHead;
            case Goal::BodyData:
                return t.BodyReady();
        }
        return false;
    };
    // Takes the handle out of the multi handle so it does no more work. It also stores a result,
    // so later calls see done and report again.
    const auto abort = [&](std::uint32_t code) {
        if (t.inMulti) {
            curl_multi_remove_handle(state.multi, t.easy);
            t.inMulti = false;
        }
        t.done = true;
        t.result = code == http_error::kTimeout ? CURLE_OPERATION_TIMEDOUT : CURLE_ABORTED_BY_CALLBACK;
        error = code;
        return false;
    };

    for (;;) {
        if (t.cancelled.load())
            return abort(http_error::kOperationCancelled);
        // Checked before done, so data that a finished transfer already holds is still delivered.
        if (reached())
            return true;
        if (t.done) {
            if (t.result != CURLE_OK) {
                error = MapCurlError(t.result);
                return false;
            }
            // The transfer ended cleanly without reaching the goal, for example an empty body;
            // callers then find nothing unread.
            return true;
        }
        int running = 0;
        CURLMcode performed = CURLM_OK;
        {
            // libcurl starts its name-resolution threads in here, and they
            // inherit this thread's mask; on a host thread they must not
            // become a target for the host's signals.
            ScopedSignalBlock blocked;
            performed = curl_multi_perform(state.multi, &running);
        }
        if (performed != CURLM_OK)
            return abort(http_error::kInternalError);
        state.CollectFinishedLocked();
        if (t.cancelled.load())
            return abort(http_error::kOperationCancelled);
        // Goes back to the top checks without waiting.
        if (reached() || t.done)
            continue;

        const auto silent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t.lastActivity);
        // A zero limit allows a single perform pass before timing out.
        if (silent.count() >= static_cast<long long>(silenceMs))
            return abort(http_error::kTimeout);
        const long long left = static_cast<long long>(silenceMs) - silent.count();
        // Waits for the rest of the silence or one slice, whichever is shorter. With 1000 ms
        // allowed and 900 ms silent it waits 100 ms; with 60000 ms allowed and 10 ms silent it
        // waits 250 ms.
        const int waitMs = static_cast<int>(std::min<long long>(left, kPollSliceMs));
        // Returns early on socket activity or on curl_multi_wakeup from Close.
        curl_multi_poll(state.multi, nullptr, 0, waitMs, nullptr);
    }
}

bool HttpRequest::Send(std::span<const std::uint8_t> body, std::uint32_t announcedLength) {
    (void)announcedLength;
    Transfer& t = *transfer_;
    if (t.started)
        return Fail(http_error::kIncorrectHandleState);
    if (t.cancelled.load())
        return Fail(http_error::kOperationCancelled);

    bool ok = true;
    // COPYPOSTFIELDS copies the body, so the caller's span need not outlive the call. With an
    // empty body, the verb chosen in Open is left unchanged.
    if (!body.empty()) {
        ok = curl_easy_setopt(t.easy, CURLOPT_POST, 1L) == CURLE_OK &&
             curl_easy_setopt(t.easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) == CURLE_OK &&
             curl_easy_setopt(t.easy, CURLOPT_COPYPOSTFIELDS, reinterpret_cast<const char*>(body.data())) == CURLE_OK;
    }
    // libcurl would otherwise hold a POST body back waiting for "100 Continue",
    // which many devices never send.
    std::vector<std::string> lines = t.headers;
    // A header with no value makes libcurl leave that header out.
    lines.emplace_back("Expect:");
    for (const std::string& line : lines) {
        // If an append fails, the partial list stays in headerList and the destructor frees it.
        curl_slist* extended = curl_slist_append(t.headerList, line.c_str());
        if (extended == nullptr) {
            ok = false;
            break;
        }
        t.headerList = extended;
    }
    ok = ok && curl_easy_setopt(t.easy, CURLOPT_HTTPHEADER, t.headerList) == CURLE_OK;
    if (!ok)
        return Fail(http_error::kInternalError);

    HttpConnection::State& state = connection_->Internals();
    {
        // Adding to the multi handle needs driveMutex because another request may be driving it on
        // another thread.
        std::lock_guard<std::mutex> drive(state.driveMutex);
        if (curl_multi_add_handle(state.multi, t.easy) != CURLM_OK)
            return Fail(http_error::kInternalError);
        t.inMulti = true;
        t.started = true;
        t.lastActivity = Clock::now();
    }
    std::uint32_t error = 0;
    // Returns once the request head is out; the response is awaited by ReceiveResponse.
    if (!DriveUntil(state, t, Goal::RequestSent, error))
        return Fail(error);
    return true;
}

bool HttpRequest::ReceiveResponse() {
    Transfer& t = *transfer_;
    if (!t.started)
        return Fail(http_error::kIncorrectHandleState);
    std::uint32_t error = 0;
    if (!DriveUntil(connection_->Internals(), t, Goal::ResponseHead, error))
        return Fail(error);
    // The transfer ended cleanly without any response head, so there is no status to report.
    if (t.head.status == 0)
        return Fail(http_error::kInvalidServerResponse);
    return true;
}

bool HttpRequest::QueryStatusCode(std::uint32_t& status) {
    const Transfer& t = *transfer_;
    if (!t.finalHead || t.head.status == 0)
        return Fail(http_error::kIncorrectHandleState);
    status = t.head.status;
    return true;
}

// Fails as kHeaderNotFound when the length is absent, unparsable or beyond 32 bits, such as 5 GB.
bool HttpRequest::QueryContentLength(std::uint32_t& length) {
    const Transfer& t = *transfer_;
    if (!t.finalHead)
        return Fail(http_error::kIncorrectHandleState);
    if (t.head.contentLengthBad || !t.head.contentLengthValid ||
        t.head.contentLength > std::numeric_limits<std::uint32_t>::max())
        return Fail(http_error::kHeaderNotFound);
    length = static_cast<std::uint32_t>(t.head.contentLength);
    return true;
}

bool HttpRequest::QueryAuthSchemes(std::uint32_t& supported, std::uint32_t& first) {
    const Transfer& t = *transfer_;
    if (!t.finalHead)
        return Fail(http_error::kIncorrectHandleState);
    if (t.head.challenges.empty())
        return Fail(http_error::kHeaderNotFound);
    const ChallengeSchemes schemes = ParseChallengeSchemes(t.head.challenges);
    // Challenges are present, but none of them names a known scheme.
    if (schemes.first == 0)
        return Fail(http_error::kInvalidServerResponse);
    supported = schemes.supported;
    first = schemes.first;
    return true;
}

// Drives until body bytes are ready. A result of 0 with true means the body has ended, and counts
// beyond 32 bits are clamped.
bool HttpRequest::QueryDataAvailable(std::uint32_t& bytes) {
    Transfer& t = *transfer_;
    bytes = 0;
    if (!t.started)
        return Fail(http_error::kIncorrectHandleState);
    if (!t.BodyReady()) {
        std::uint32_t error = 0;
        if (!DriveUntil(connection_->Internals(), t, Goal::BodyData, error))
            return Fail(error);
    }
    bytes = static_cast<std::uint32_t>(std::min<size_t>(t.Unread(), std::numeric_limits<std::uint32_t>::max()));
    return true;
}

bool HttpRequest::ReadData(std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t& received) {
    Transfer& t = *transfer_;
    received = 0;
    if (!t.started)
        return Fail(http_error::kIncorrectHandleState);
    // A zero capacity returns at once and does not drive the transfer.
    if (capacity == 0)
        return true;
    if (!t.BodyReady()) {
        std::uint32_t error = 0;
        if (!DriveUntil(connection_->Internals(), t, Goal::BodyData, error))
            return Fail(error);
    }
    const size_t count = std::min<size_t>(capacity, t.Unread());
    std::copy_n(t.body.data() + t.readOffset, count, buffer);
    t.readOffset += count;
    received = static_cast<std::uint32_t>(count);
    // Resumes only once unread bytes fall below 64 KiB, a quarter of the pause mark, so small
    // reads do not flip the pause on and off.
    if (t.paused && t.Unread() < kPauseAtBytes / 4) {
        HttpConnection::State& state = connection_->Internals();
        // The pause state changes under driveMutex because another thread may be inside
        // curl_multi_perform. lastActivity is reset so the time spent paused does not count as
        // silence.
        std::lock_guard<std::mutex> drive(state.driveMutex);
        t.paused = false;
        t.lastActivity = Clock::now();
        if (t.inMulti)
            curl_easy_pause(t.easy, CURLPAUSE_CONT);
    }
    return true;
}

// Frees nothing. Callbacks see the flag and abort, and a driving thread checks it after the
// wake-up.
void HttpRequest::Close() {
    transfer_->cancelled.store(true);
    // Wakes a driving thread that sleeps in the poll; safe from any thread.
    curl_multi_wakeup(connection_->Internals().multi);
}

}  // namespace norvane::platform
