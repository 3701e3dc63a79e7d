/*
 * Turns each HTTP request into the device's reply and one request-log record. Handle works in a
 * fixed order: bytes that could not be read as a request get their reject status; otherwise the
 * credentials are checked (with any credential fault) and one use of a matching fault rule is
 * taken. A Status fault replaces the answer outright, a failed check gets 401 with a challenge,
 * and only an authorized request reaches Route, which dispatches on exact path and method. Other
 * fault kinds then change the reply's timing or delivery.
 */
#include "camsim/device_handlers.h"

#include <charconv>

#include "camsim/device.h"

namespace camsim {
namespace {

// Route matches these exactly against request.path, so any other spelling of a resource falls
// through to 404.
constexpr const char* kParamCgi = "/nvc-cgi/admin/param.cgi";
constexpr const char* kParamFcgi = "/nvc-cgi/admin/param.fcgi";
constexpr const char* kPtz = "/nvc-cgi/ptz/ptz2.fcgi";
constexpr const char* kTimeZone = "/nvc-cgi/admin/timezone.cgi";
constexpr const char* kRecordings = "/nvc-cgi/adrdownload.cgi";
constexpr const char* kOperatorPage = "/operator/basic_configuration.shtml";

// The small HTML page used for every error and fault status, naming the code and its reason
// phrase.
HttpResponse StatusPage(int status) {
    HttpResponse response;
    response.status = status;
    response.contentType = "text/html";
    response.body =
        "<html><body><h1>" + std::to_string(status) + " " + ReasonPhrase(status) + "</h1></body></html>\r\n";
    return response;
}

}  // namespace

// For example, DeviceError(400, "update", "bad value") gives "#400|BAD REQUEST|update|bad value|";
// the text stays BAD REQUEST whatever the code.
std::string DeviceError(int code, const std::string& action, const std::string& reason) {
    return "#" + std::to_string(code) + "|BAD REQUEST|" + action + "|" + reason + "|";
}

// The authenticator takes the mode and credentials the device holds at construction, with the
// profile's realm.
DeviceHandlers::DeviceHandlers(Device& device)
    : device_(device), auth_(device.Auth(), device.User(), device.Password(), device.GetProfile().credentials.realm) {}

void DeviceHandlers::SetSearchPaging(unsigned pageSize, unsigned searchingPages) {
    std::lock_guard lock(mutex_);
    pageSize_ = pageSize;
    searchingPages_ = searchingPages;
}

HttpResponse DeviceHandlers::Handle(const HttpRequest& request) {
    RequestRecord record;
    record.method = request.method;
    record.target = request.target;
    record.path = request.path;
    record.query = request.query;
    record.body = request.body;
    record.https = request.https;
    record.time = std::chrono::system_clock::now();

    HttpResponse response;
    if (request.rejectStatus != 0) {
        // Bytes we could not read as a request still get an answer and a log line.
        record.authScheme = "none";
        response = StatusPage(request.rejectStatus);
        // The connection is not reused, since after unreadable bytes there is no known start for a
        // next request.
        response.close = true;
    } else {
        // The check runs before the fault lookup, so the log keeps the scheme and the
        // authorization result even for faulted replies.
        const AuthCheck check = auth_.Check(request, device_.GetFaults().GetCredentialFault());
        record.authScheme = check.scheme;
        record.authorized = check.authorized;
        // One use is consumed even when the request fails authorization, so a counted rule is also
        // spent on requests answered 401.
        const std::optional<FaultRule> fault = device_.GetFaults().Take(request.path);
        // A Status fault overrides the authorization result: a 500 rule answers 500 even to a
        // request that sent no credentials.
        if (fault && fault->kind == FaultKind::Status) {
            response = StatusPage(fault->status);
            // A 204 reply carries no body, so the page text is dropped.
            if (fault->status == 204)
                response.body.clear();
            if (fault->status == 401)
                response.headers.emplace_back("WWW-Authenticate", auth_.Challenge(false));
        } else if (!check.authorized) {
            response = StatusPage(401);
            response.headers.emplace_back("WWW-Authenticate", auth_.Challenge(check.stale));
        } else {
            response = Route(request);
        }
        // The other kinds act on whatever response was chosen above, including a 401 or a 404.
        if (fault) {
            switch (fault->kind) {
                case FaultKind::Status:
                    break;
                case FaultKind::Delay:
                    response.delayMs = static_cast<int>(fault->delay.count());
                    break;
                case FaultKind::Stall:
                    response.delivery = Delivery::Stall;
                    break;
                case FaultKind::Trickle:
                    response.delivery = Delivery::Trickle;
                    if (fault->delay.count() > 0)
                        response.trickleDelayMs = static_cast<int>(fault->delay.count());
                    break;
                case FaultKind::CloseMidBody:
                    response.delivery = Delivery::CloseMidBody;
                    break;
                case FaultKind::Malformed:
                    response.delivery = Delivery::Malformed;
                    break;
            }
        }
    }
    // Stall, CloseMidBody and Malformed never deliver a full reply, so the log records status 0
    // for them; Delay leaves delivery Normal and keeps its status.
    const bool answered = response.delivery == Delivery::Normal || response.delivery == Delivery::Trickle;
    record.status = answered ? response.status : 0;
    device_.Requests().Add(std::move(record));
    return response;
}

// Only param.fcgi accepts POST; a known path with any other method gets 405, and an unknown path
// gets 404.
HttpResponse DeviceHandlers::Route(const HttpRequest& request) {
    const bool get = request.method == "GET";
    const bool post = request.method == "POST";
    if (request.path == kParamCgi)
        return get ? HandleParam(request, false) : StatusPage(405);
    if (request.path == kParamFcgi)
        return get || post ? HandleParam(request, true) : StatusPage(405);
    if (request.path == kPtz)
        return get ? HandlePtz(request) : StatusPage(405);
    if (request.path == kTimeZone)
        return get ? HandleTimeZone(request) : StatusPage(405);
    if (request.path == kRecordings)
        return get ? HandleRecordings(request) : StatusPage(405);
    if (request.path == kOperatorPage)
        return get ? HandleOperatorPage(request) : StatusPage(405);
    return StatusPage(404);
}

// Ignores the request and builds the page from the profile's brand, product name and firmware.
HttpResponse DeviceHandlers::HandleOperatorPage(const HttpRequest&) {
    HttpResponse response;
    response.contentType = "text/html";
    const Profile& profile = device_.GetProfile();
    response.body = "<html><head><title>" + profile.productName + " - Basic Configuration</title></head><body>" +
                    "<h1>" + profile.brand + " " + profile.productName + "</h1><p>Firmware " + profile.firmware +
                    "</p></body></html>\r\n";
    return response;
}

}  // namespace camsim
