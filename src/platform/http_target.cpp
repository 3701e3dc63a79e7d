/*
 * Before a connection is opened, fails with kInternalError when the session is not open, and with
 * kInvalidUrl for an empty host or one holding a blank, line break, '/', '?', '#' or '@'.
 */
#include "platform/http_target.h"

#include "platform/http_errors.h"

namespace norvane::platform {

bool CheckConnectionTarget(const HttpSession& session, std::string_view host, std::uint32_t& error) {
    error = http_error::kNone;
    if (!session.IsOpen()) {
        error = http_error::kInternalError;
        return false;
    }
    if (host.empty() || host.find_first_of(" \t\r\n/?#@") != std::string_view::npos) {
        error = http_error::kInvalidUrl;
        return false;
    }
    return true;
}

}  // namespace norvane::platform
