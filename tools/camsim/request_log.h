// Every request the device received, in arrival order, for tests to assert on.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace camsim {

struct RequestRecord {
    std::string method;  // as sent; empty when the request line could not be parsed
    std::string target;  // path and query as sent
    std::string path;    // before "?"
    std::string query;   // after "?"
    std::string body;
    std::string authScheme;  // "none", "basic", "digest" or "other": what the request carried
    bool authorized = false;
    bool https = false;
    int status = 0;  // what the device answered (0 = no answer: stall, close)
    std::chrono::system_clock::time_point time;
};

class RequestLog {
public:
    // The log keeps the newest `limit` records so a long run cannot grow it without bound.
    explicit RequestLog(std::size_t limit = 10000) : limit_(limit) {}

    void Add(RequestRecord record);
    std::vector<RequestRecord> All() const;
    std::vector<RequestRecord> WithPath(const std::string& path) const;
    std::size_t Count() const;
    void Clear();
    // Called for every record as it is added (the program prints them).
    void SetObserver(std::function<void(const RequestRecord&)> observer);

private:
    mutable std::mutex mutex_;
    std::vector<RequestRecord> records_;
    std::size_t limit_;
    std::function<void(const RequestRecord&)> observer_;
};

}  // namespace camsim
