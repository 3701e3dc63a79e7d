// HTTP/1.1 request parsing and reply writing for the emulator's server: the
// strict byte-level part, kept apart from sockets so tests can feed it bytes.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace camsim {

// Limits a peer cannot push past: a request head, a body, a header count.
inline constexpr std::size_t kMaxHeadBytes = 16 * 1024;
inline constexpr std::size_t kMaxBodyBytes = 256 * 1024;
inline constexpr std::size_t kMaxHeaderCount = 100;

struct HttpRequest {
    std::string method;
    std::string target;
    std::string path;
    std::string query;
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool https = false;
    // Set when the bytes were not a request the device understands; `problem`
    // says why and the device answers 400 (or 413/431 for sizes).
    int rejectStatus = 0;
    std::string problem;

    // Value of the first header with this name (case-insensitive), or nullopt.
    std::optional<std::string> Header(std::string_view name) const;
};

// How the server should deliver a reply (the fault knobs act here).
enum class Delivery { Normal, Stall, Trickle, CloseMidBody, Malformed };

struct HttpResponse {
    int status = 200;
    std::string contentType = "text/plain";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool close = false;
    Delivery delivery = Delivery::Normal;
    int trickleDelayMs = 50;          // pause between pieces when trickling
    int delayMs = 0;                  // wait before the reply
    std::function<void()> afterSend;  // runs once the reply went out (a warm boot)
};

const char* ReasonPhrase(int status);
std::string SerializeResponse(const HttpResponse& response);

// Incremental parser: feed bytes, then ask whether a whole request is there.
class RequestParser {
public:
    enum class State { NeedMore, Complete, Error };
    // Appends bytes; returns the state after them.
    State Feed(std::string_view bytes);
    // The complete (or rejected) request; resets for the next one on the same
    // connection, keeping bytes already received beyond it.
    HttpRequest Take();
    bool HasBufferedBytes() const { return !buffer_.empty(); }
    // The head of a request whose body is still on its way, or nullptr.
    const HttpRequest* PendingHead() const { return headDone_ && state_ == State::NeedMore ? &current_ : nullptr; }

private:
    State ParseHead();
    State Reject(int status, std::string problem);

    std::string buffer_;
    HttpRequest current_;
    bool headDone_ = false;
    std::size_t bodyLength_ = 0;
    State state_ = State::NeedMore;
};

// "a=1&b=x%20y" into pairs, in order. False on a malformed escape or an
// item without "=" (the device's own parser refuses those too).
bool ParseForm(std::string_view text, std::vector<std::pair<std::string, std::string>>& out);
bool PercentDecode(std::string_view text, std::string& out);

}  // namespace camsim
