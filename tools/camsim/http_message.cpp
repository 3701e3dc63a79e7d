/*
 * Parses HTTP/1.x requests from raw bytes in steps and writes replies as text. RequestParser::Feed
 * adds bytes to a buffer. Once a blank line ends the head, ParseHead checks the request line and
 * headers, and Feed then waits for the Content-Length body. The parser's state stays fixed until
 * Take hands over the request and resets, keeping any later bytes for the next request. A
 * rejection stores a status and a reason in the request instead of throwing. SerializeResponse
 * builds the reply text, and PercentDecode and ParseForm decode form-encoded text.
 */
#include "camsim/http_message.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace camsim {
namespace {

// Each byte is passed to tolower through unsigned char, since a negative char value is undefined
// for it. Strings of different length never match, so "Host" equals "HOST" but not "Hosts".
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Strips only spaces and tabs, and returns a narrower view of the same bytes. A value made only of
// blanks becomes empty.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool IsToken(std::string_view text) {
    if (text.empty())
        return false;
    for (char c : text) {
        // Control bytes, space (32), DEL and every byte above 127 fail, whether char is signed or
        // not, as do the listed separators. So "Content-Length" passes, while "Content Length" and
        // "a:b" fail.
        if (c <= 32 || c >= 127 || std::string_view("()<>@,;:\\\"/[]?={}").find(c) != std::string_view::npos)
            return false;
    }
    return true;
}

// A byte that is not a hex digit gives -1, which PercentDecode treats as a bad escape.
int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

// Scans the headers in the order they arrived, so with duplicate headers the first one wins.
std::optional<std::string> HttpRequest::Header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (EqualsIgnoreCase(key, name))
            return value;
    }
    return std::nullopt;
}

// A status not in this table, such as 302 or 304, gets "Unknown" in the status line.
const char* ReasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 411:
            return "Length Required";
        case 413:
            return "Payload Too Large";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        case 505:
            return "HTTP Version Not Supported";
        default:
            return "Unknown";
    }
}

// The caller's headers come before the Content-Type and Content-Length added here. A
// Content-Length placed in response.headers would therefore be sent beside the added one.
std::string SerializeResponse(const HttpResponse& response) {
    std::string text = "HTTP/1.1 " + std::to_string(response.status) + " " + ReasonPhrase(response.status) + "\r\n";
    text += "Server: camsim\r\n";
    for (const auto& [key, value] : response.headers)
        text += key + ": " + value + "\r\n";
    // 1xx, 204 and 304 replies get no Content-Type, no Content-Length and no body bytes. For
    // example, a 204 with body "x" serializes to its head only.
    const bool bodyAllowed = response.status != 204 && response.status != 304 && response.status >= 200;
    if (bodyAllowed) {
        text += "Content-Type: " + response.contentType + "\r\n";
        text += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    }
    if (response.close)
        text += "Connection: close\r\n";
    text += "\r\n";
    if (bodyAllowed)
        text += response.body;
    return text;
}

RequestParser::State RequestParser::Feed(std::string_view bytes) {
    // While the state is Complete or Error, the new bytes are dropped, not buffered, until Take
    // resets the state.
    if (state_ != State::NeedMore)
        return state_;
    buffer_.append(bytes);
    if (!headDone_) {
        state_ = ParseHead();
        // A finished head falls through to the body check in the same call. So a head and body
        // that arrive in one chunk complete in one Feed.
        if (state_ != State::NeedMore || !headDone_)
            return state_;
    }
    // Without Content-Length, bodyLength_ is 0 and the request completes at once. Example: with
    // bodyLength_ 5 and buffer "helloGET /", the body is "hello" and "GET /" stays buffered.
    if (buffer_.size() >= bodyLength_) {
        current_.body = buffer_.substr(0, bodyLength_);
        buffer_.erase(0, bodyLength_);
        state_ = State::Complete;
    }
    return state_;
}

RequestParser::State RequestParser::Reject(int status, std::string problem) {
    current_.rejectStatus = status;
    current_.problem = std::move(problem);
    // Clearing buffer_ stops anything after the rejected bytes from being parsed as another
    // request.
    buffer_.clear();
    return State::Error;
}

RequestParser::State RequestParser::ParseHead() {
    // Tolerate the blank lines some clients send between pipelined requests.
    while (buffer_.size() >= 2 && buffer_.compare(0, 2, "\r\n") == 0)
        buffer_.erase(0, 2);
    const std::size_t end = buffer_.find("\r\n\r\n");
    if (end == std::string::npos) {
        // A buffer already past kMaxHeadBytes with no terminator is refused now, instead of
        // buffering more.
        if (buffer_.size() > kMaxHeadBytes)
            return Reject(431, "request head too large");
        return State::NeedMore;
    }
    if (end > kMaxHeadBytes)
        return Reject(431, "request head too large");
    const std::string head = buffer_.substr(0, end);
    // The head and its blank line leave the buffer, so only body bytes and any later request
    // remain.
    buffer_.erase(0, end + 4);

    const std::size_t lineEnd = head.find("\r\n");
    const std::string_view requestLine = std::string_view(head).substr(0, lineEnd);
    const std::size_t firstSpace = requestLine.find(' ');
    const std::size_t secondSpace =
        firstSpace == std::string_view::npos ? firstSpace : requestLine.find(' ', firstSpace + 1);
    // The request line needs exactly two spaces. "GET /a HTTP/1.1" passes, while "GET /a" or "GET
    // /a b HTTP/1.1" gets 400.
    if (secondSpace == std::string_view::npos || requestLine.find(' ', secondSpace + 1) != std::string_view::npos) {
        return Reject(400, "malformed request line");
    }
    current_.method = std::string(requestLine.substr(0, firstSpace));
    // Example "GET /a?b=1 HTTP/1.1": the spaces are at 3 and 10, so the target is the 6 bytes from
    // index 4, "/a?b=1".
    current_.target = std::string(requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1));
    current_.version = std::string(requestLine.substr(secondSpace + 1));
    if (!IsToken(current_.method))
        return Reject(400, "malformed method");
    if (current_.target.empty() || current_.target.front() != '/')
        return Reject(400, "malformed target");
    for (char c : current_.target) {
        if (static_cast<unsigned char>(c) <= 32 || static_cast<unsigned char>(c) >= 127)
            return Reject(400, "malformed target");
    }
    // Any other version, including lower-case "http/1.1", gets 505.
    if (current_.version != "HTTP/1.1" && current_.version != "HTTP/1.0")
        return Reject(505, "unsupported version");
    // The split is at the first "?": "/a?b=1" gives path "/a" and query "b=1". Neither part is
    // percent-decoded here.
    const std::size_t question = current_.target.find('?');
    current_.path = current_.target.substr(0, question);
    current_.query = question == std::string::npos ? std::string() : current_.target.substr(question + 1);

    // When the head holds only the request line, the header loop is skipped.
    std::size_t position = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (position < head.size()) {
        std::size_t next = head.find("\r\n", position);
        if (next == std::string::npos)
            next = head.size();
        const std::string_view line = std::string_view(head).substr(position, next - position);
        position = next + 2;
        if (line.empty())
            continue;
        if (line.front() == ' ' || line.front() == '\t')
            return Reject(400, "folded header");
        const std::size_t colon = line.find(':');
        // The value is everything after the first colon, trimmed, so "Host: a:80" keeps "a:80".
        if (colon == std::string_view::npos || !IsToken(line.substr(0, colon)))
            return Reject(400, "malformed header");
        // The check comes before the append, so at most 100 headers are stored and a 101st gets
        // 431.
        if (current_.headers.size() >= kMaxHeaderCount)
            return Reject(431, "too many headers");
        current_.headers.emplace_back(std::string(line.substr(0, colon)), std::string(Trim(line.substr(colon + 1))));
    }

    // Any Transfer-Encoding value is refused, so a body can only be framed by Content-Length.
    if (current_.Header("Transfer-Encoding"))
        return Reject(411, "chunked bodies are not accepted");
    bodyLength_ = 0;
    if (auto length = current_.Header("Content-Length")) {
        std::size_t value = 0;
        const char* first = length->data();
        const char* last = first + length->size();
        // Only plain decimal digits are accepted. "12" gives 12, while "+12", "-1", "12x" or a
        // value too big for size_t gets 400.
        auto [ptr, error] = std::from_chars(first, last, value);
        if (length->empty() || error != std::errc() || ptr != last)
            return Reject(400, "malformed Content-Length");
        // The size is checked before any body byte is buffered.
        if (value > kMaxBodyBytes)
            return Reject(413, "body too large");
        bodyLength_ = value;
    }
    headDone_ = true;
    return State::NeedMore;
}

// buffer_ is kept, so pipelined bytes already received are parsed by the next Feed, even an empty
// one.
HttpRequest RequestParser::Take() {
    HttpRequest request = std::move(current_);
    current_ = HttpRequest{};
    headDone_ = false;
    bodyLength_ = 0;
    state_ = State::NeedMore;
    return request;
}

// Decodes "%XX" escapes and "+" as a space: "x%20y+z" gives "x y z". After a failure, out holds
// only the part decoded so far.
bool PercentDecode(std::string_view text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both digits after "%" must lie inside the text, so a trailing "%4" fails.
            if (i + 2 >= text.size())
                return false;
            const int high = HexValue(text[i + 1]);
            const int low = HexValue(text[i + 2]);
            if (high < 0 || low < 0)
                return false;
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else if (c == '+') {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return true;
}

// Empty items are skipped, and each other item needs "=" and a nonempty key. "a=1&&b=" gives
// (a,1),(b,""), while "a" or "=1" returns false.
bool ParseForm(std::string_view text, std::vector<std::pair<std::string, std::string>>& out) {
    out.clear();
    std::size_t position = 0;
    // The "<=" lets the loop reach the empty item after a trailing "&" and leave by its break.
    while (position <= text.size()) {
        std::size_t end = text.find('&', position);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view item = text.substr(position, end - position);
        position = end + 1;
        if (item.empty()) {
            if (end == text.size())
                break;
            continue;  // "a=1&&b=2": an empty item carries nothing
        }
        const std::size_t equals = item.find('=');
        if (equals == std::string_view::npos || equals == 0)
            return false;
        std::string key, value;
        if (!PercentDecode(item.substr(0, equals), key) || !PercentDecode(item.substr(equals + 1), value))
            return false;
        out.emplace_back(std::move(key), std::move(value));
        if (end == text.size())
            break;
    }
    return true;
}

}  // namespace camsim
