#pragma once
// MediaServer's private records, shared by its two source files.

#include <sys/socket.h>

#include "camsim/media/media_server.h"

namespace camsim {

struct MediaServer::Connection {
    uint64_t id = 0;
    int fd = -1;
    std::string peerAddress;
    std::mutex writeMutex;
    std::thread thread;
    std::atomic<bool> done{false};

    bool Write(const void* data, size_t size);
    bool WriteInterleaved(uint8_t channel, std::span<const uint8_t> bytes);
    void Shutdown() { ::shutdown(fd, SHUT_RDWR); }
};

struct MediaServer::Session {
    std::string id;
    std::string path;
    MediaMount mount;
    std::vector<std::shared_ptr<const Clip>> clips;
    std::vector<std::unique_ptr<RtpStream>> streams;  // per track; null until SETUP
    std::vector<bool> multicastTracks;                // tracks set up for the group
    std::vector<std::string> multicastKeys;           // feeds this session holds
    uint64_t interleavedConnection = 0;               // 0 = not bound to a connection
    bool playing = false;
    std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
    uint64_t receiverReportsSeen = 0;
};

struct MediaServer::MulticastFeed {
    std::unique_ptr<RtpStream> stream;
    int users = 0;
};

struct MediaServer::Reply {
    int status = 200;
    std::string headers;  // extra header lines, each ending in CRLF
    std::string body;
};

}  // namespace camsim
