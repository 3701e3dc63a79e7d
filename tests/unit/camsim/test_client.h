// A client for the emulator's contract tests that shares no code with it:
// libcurl does the HTTP, Basic and Digest; raw sockets send bytes no client would.
#pragma once

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace camsim::test {

// code is libcurl's transport result. status stays 0 when no HTTP response arrived. headers and
// body collect the raw bytes as received, and elapsed covers only curl_easy_perform.
struct Reply {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string headers;
    std::string body;
    std::chrono::milliseconds elapsed{0};
};

// Fetch posts when post is set or when postBody is non-empty, so an empty-body POST needs
// post=true, which PostTo sets.
struct Request {
    std::string url;
    std::string postBody;  // non-empty = POST
    bool post = false;
    std::string user;
    std::string password;
    // Left at CURLAUTH_NONE, no credentials are sent at all, even if user and password are filled
    // in.
    long authMask = CURLAUTH_NONE;  // CURLAUTH_BASIC, CURLAUTH_DIGEST, ...
    long timeoutMs = 5000;
    bool insecure = false;  // accept the self-signed certificate
};

inline Request At(std::string url) {
    Request request;
    request.url = std::move(url);
    return request;
}

inline Request PostTo(std::string url, std::string body) {
    Request request = At(std::move(url));
    request.postBody = std::move(body);
    request.post = true;
    return request;
}

// libcurl's write and header callback appends each chunk to the std::string given as target. It
// returns the full byte count, since any other count makes libcurl abort the transfer.
inline std::size_t Append(char* data, std::size_t size, std::size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// A fresh easy handle per call means no connection, cookie or authentication state carries over
// between requests.
inline Reply Fetch(const Request& request) {
    Reply reply;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, Append);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.timeoutMs);
    // Time-outs then work without signals, which libcurl requires when it is used from several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // An empty proxy string makes libcurl ignore proxy environment variables, so loopback requests
    // go straight to the emulator.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    if (request.post || !request.postBody.empty()) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.postBody.c_str());
        // With the size given explicitly, the body is sent byte for byte rather than up to its
        // first NUL.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.postBody.size()));
    }
    if (request.authMask != CURLAUTH_NONE) {
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, request.authMask);
        curl_easy_setopt(curl, CURLOPT_USERNAME, request.user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, request.password.c_str());
    }
    if (request.insecure) {
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    const auto start = std::chrono::steady_clock::now();
    reply.code = curl_easy_perform(curl);
    reply.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // When the transfer failed before any response, status reads as 0.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_easy_cleanup(curl);
    return reply;
}

// Sends raw bytes to 127.0.0.1:port and reads what comes back until the
// server closes or two seconds pass.
inline std::string RawExchange(std::uint16_t port, const std::string& bytes) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string received;
    // If connect fails, nothing is sent and an empty string is returned.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // The limit applies to each recv, so a server that goes quiet ends the loop once a single
        // wait times out.
        timeval timeout{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        char buffer[4096];
        // At most 1000 reads of 4096 bytes, so a server that never closes cannot grow the reply
        // without bound.
        for (int reads = 0; reads < 1000; ++reads) {
            const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
            if (count <= 0)
                break;
            received.append(buffer, static_cast<std::size_t>(count));
        }
    }
    ::close(fd);
    return received;
}

}  // namespace camsim::test
