// Everything the device answers over HTTP: credentials, faults, the request
// log, and the resources (parameter interface, PTZ, time zone, memory card).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "camsim/authenticator.h"
#include "camsim/card_ring.h"
#include "camsim/http_message.h"

namespace camsim {

class Device;

using Form = std::vector<std::pair<std::string, std::string>>;

// A device error line: "#<code>|BAD REQUEST|<action>|<reason>|".
std::string DeviceError(int code, const std::string& action, const std::string& reason);

class DeviceHandlers {
public:
    explicit DeviceHandlers(Device& device);

    HttpResponse Handle(const HttpRequest& request);
    Authenticator& Auth() { return auth_; }

    // Memory-card search paging (tests): at most `pageSize` recordings per
    // GetRecordingSearchResults page (0 = all), after `searchingPages` empty
    // pages that answer "Searching" as a card still being scanned.
    void SetSearchPaging(unsigned pageSize, unsigned searchingPages);

private:
    HttpResponse Route(const HttpRequest& request);
    HttpResponse HandleParam(const HttpRequest& request, bool fastCgi);
    HttpResponse HandlePtz(const HttpRequest& request);
    HttpResponse HandleTimeZone(const HttpRequest& request);
    HttpResponse HandleRecordings(const HttpRequest& request);
    HttpResponse HandleOperatorPage(const HttpRequest& request);

    std::string List(const std::string& groups, bool query);
    HttpResponse Update(const std::string& group, const Form& items);
    bool UpdateClock(const Form& items);
    void RefreshClockKeys();

    // Memory card (adrdownload.cgi).
    struct Search {
        std::vector<CardEntry> recordings;  // as the card held them when the search began
        std::size_t next = 0;
        unsigned searchingLeft = 0;
    };
    // The profile's recordings and those the card recorded from the live streams.
    std::vector<CardEntry> CardEntries() const;
    std::string Summary() const;
    HttpResponse FindRecording(const Form& form);
    HttpResponse SearchResults(const Form& form);
    HttpResponse ReplayUri(const Form& form);

    Device& device_;
    Authenticator auth_;
    std::mutex mutex_;
    std::map<std::string, Search> searches_;
    std::deque<std::string> searchOrder_;
    unsigned searchCounter_ = 0;
    unsigned pageSize_ = 0;
    unsigned searchingPages_ = 0;
};

}  // namespace camsim
