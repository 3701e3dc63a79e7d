/*
 * Debug logging is requested only when the variable named by ipcapture::kDebugLogVariable is
 * exactly "1".
 */
#include <cstdlib>
#include <cstring>

#include "platform/system_info.h"

namespace norvane::platform {

bool DebugLogRequested() {
    const char* value = std::getenv(ipcapture::kDebugLogVariable);
    return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace norvane::platform
