/*
 * Answers the driver's request for a driver parameter by index and records every index asked,
 * found or not.
 */
#include "host/device_parameters.h"

namespace fennocap::host {

const char* HostDeviceParameters::GetDriverParameter(uint32_t index) {
    asked_.push_back(index);
    auto found = description_.driverParameters.find(index);
    return found == description_.driverParameters.end() ? nullptr : found->second.c_str();
}

}  // namespace fennocap::host
