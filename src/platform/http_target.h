#pragma once
// What both HTTP backends check before they open a connection. Internal to
// the platform layer.

#include <cstdint>
#include <string_view>

#include "platform/http_client.h"

namespace norvane::platform {

// Sets `error` (http_errors.h) and answers false when the session is not
// open or `host` is no bare host name: a space, line break or URL delimiter
// would put a path, query or user into the request's URL.
bool CheckConnectionTarget(const HttpSession& session, std::string_view host, std::uint32_t& error);

}  // namespace norvane::platform
