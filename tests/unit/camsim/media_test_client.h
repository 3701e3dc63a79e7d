/*
 * A raw RTSP client for tests that writes requests as plain text over one loopback TCP connection.
 * ReadReply and ReadFrame share one received-byte buffer, which Fill extends under a deadline.
 * Interleaved frames met while waiting for a reply are queued, and ReadFrame hands out that queue
 * first. WaitClosed discards input until the server closes or time runs out. UdpTestSocket binds a
 * system-chosen loopback port and reads one datagram at a time.
 */
#pragma once
// A bare RTSP client for the media server tests: one TCP connection, requests
// written by hand, replies and interleaved frames read with time limits.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "camsim/media/rtsp_message.h"

namespace camsim::test {

// Status comes from the status line, header values are trimmed and keyed by lower-cased name, and
// the body holds content-length bytes. Header returns an empty string for an absent name, so
// callers must pass lower-case names.
struct RtspReply {
    int status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
    std::string Header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string{} : it->second;
    }
};

struct InterleavedFrame {
    uint8_t channel = 0;
    std::vector<uint8_t> bytes;
};

class RtspTestClient {
public:
    // Connects once. On failure the descriptor is still kept, connected_ stays false, and the
    // destructor closes it.
    explicit RtspTestClient(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~RtspTestClient() { ::close(fd_); }
    bool Connected() const { return connected_; }

    std::optional<RtspReply> Request(const std::string& method, const std::string& uri,
                                     const std::string& headers = "") {
        // CSeq starts at 1 and rises with each request. Each line in headers must end in CRLF,
        // because the last CRLF here only ends the header block. For example, Request("OPTIONS",
        // "*") sends "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n".
        const std::string text =
            method + " " + uri + " RTSP/1.0\r\nCSeq: " + std::to_string(++cseq_) + "\r\n" + headers + "\r\n";
        // MSG_NOSIGNAL turns a send to a closed peer into an error instead of a SIGPIPE. A partial
        // send is treated as failure.
        if (::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
            return std::nullopt;
        return ReadReply();
    }

    // Reads the next reply, passing over interleaved frames (kept for ReadFrame).
    std::optional<RtspReply> ReadReply(std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            // Each frame is '$', a channel byte, a 16-bit big-endian length, then the payload. For
            // example, 24 00 01 00 means channel 0 with 256 bytes. An incomplete frame stops the
            // loop until more bytes arrive.
            while (!buffer_.empty() && buffer_[0] == '$') {
                if (buffer_.size() < 4)
                    break;
                const size_t size = (uint8_t(buffer_[2]) << 8) | uint8_t(buffer_[3]);
                if (buffer_.size() < 4 + size)
                    break;
                frames_.push_back(
                    {uint8_t(buffer_[1]), std::vector<uint8_t>(buffer_.begin() + 4, buffer_.begin() + 4 + size)});
                buffer_.erase(0, 4 + size);
            }
            const size_t end = buffer_.find("\r\n\r\n");
            // A reply is parsed only when the buffer does not start with '$' and the blank line
            // ending the headers has arrived. Otherwise control falls through to Fill.
            if (!buffer_.empty() && buffer_[0] != '$' && end != std::string::npos) {
                RtspReply reply;
                // The status stays 0 if the first line does not match this pattern.
                std::sscanf(buffer_.c_str(), "RTSP/1.0 %d", &reply.status);
                // Skips the status line. Lines without a colon are ignored.
                size_t at = buffer_.find("\r\n") + 2;
                while (at < end) {
                    const size_t next = buffer_.find("\r\n", at);
                    const std::string line = buffer_.substr(at, next - at);
                    const size_t colon = line.find(':');
                    if (colon != std::string::npos)
                        reply.headers[ToLower(line.substr(0, colon))] = Trim(line.substr(colon + 1));
                    at = next + 2;
                }
                // A missing content-length means an empty body. A non-numeric value makes
                // std::stoul throw.
                const size_t length =
                    reply.headers.count("content-length") ? std::stoul(reply.headers["content-length"]) : 0;
                // If the body is incomplete, nothing is consumed, and the whole header block is
                // parsed again after the next Fill.
                if (buffer_.size() >= end + 4 + length) {
                    reply.body = buffer_.substr(end + 4, length);
                    buffer_.erase(0, end + 4 + length);
                    return reply;
                }
            }
            // Fill fails on the deadline, on a poll error or on closure, and each of these ends
            // the read with nullopt.
            if (!Fill(deadline))
                return std::nullopt;
        }
    }

    // Queued frames come back in arrival order before the buffer is examined. If the buffer starts
    // with reply text, this call never consumes it and returns nullopt at the deadline.
    std::optional<InterleavedFrame> ReadFrame(std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            if (!frames_.empty()) {
                auto frame = std::move(frames_.front());
                frames_.erase(frames_.begin());
                return frame;
            }
            if (buffer_.size() >= 4 && buffer_[0] == '$') {
                const size_t size = (uint8_t(buffer_[2]) << 8) | uint8_t(buffer_[3]);
                if (buffer_.size() >= 4 + size) {
                    InterleavedFrame frame{uint8_t(buffer_[1]),
                                           std::vector<uint8_t>(buffer_.begin() + 4, buffer_.begin() + 4 + size)};
                    buffer_.erase(0, 4 + size);
                    return frame;
                }
            }
            if (!Fill(deadline))
                return std::nullopt;
        }
    }

    // True when the server closed the connection within the limit.
    bool WaitClosed(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // Returns true only when reading stopped because the peer closed, not because the deadline
        // passed.
        while (Fill(deadline))
            buffer_.clear();
        return closed_;
    }

private:
    // Waits no longer than the time left and then does a single recv of up to 8192 bytes. A return
    // of 0 or an error sets closed_ for good, so every later call fails at once.
    bool Fill(std::chrono::steady_clock::time_point deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || closed_)
            return false;
        pollfd waiting{fd_, POLLIN, 0};
        if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char chunk[8192];
        const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got <= 0) {
            closed_ = true;
            return false;
        }
        buffer_.append(chunk, static_cast<size_t>(got));
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    unsigned cseq_ = 0;
    std::string buffer_;
    std::vector<InterleavedFrame> frames_;
};

// A UDP socket on 127.0.0.1 that reads datagrams with a time limit.
class UdpTestSocket {
public:
    // Binding with port 0 lets the system pick a free port, which getsockname then reads back into
    // port_.
    UdpTestSocket() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        socklen_t length = sizeof local;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
        port_ = ntohs(local.sin_port);
    }
    ~UdpTestSocket() { ::close(fd_); }
    uint16_t Port() const { return port_; }

    // Returns one datagram per call, or nullopt on timeout or error. The 65536-byte buffer holds
    // any UDP datagram. When from is given, it receives the sender's dotted address.
    std::optional<std::vector<uint8_t>> Receive(std::chrono::milliseconds limit, std::string* from = nullptr) {
        pollfd waiting{fd_, POLLIN, 0};
        if (::poll(&waiting, 1, static_cast<int>(limit.count())) <= 0)
            return std::nullopt;
        std::vector<uint8_t> bytes(65536);
        sockaddr_in sender{};
        socklen_t length = sizeof sender;
        const ssize_t got =
            ::recvfrom(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&sender), &length);
        if (got < 0)
            return std::nullopt;
        bytes.resize(static_cast<size_t>(got));
        if (from) {
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &sender.sin_addr, text, sizeof text);
            *from = text;
        }
        return bytes;
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

}  // namespace camsim::test
