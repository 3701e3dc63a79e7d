#pragma once

// The earlier form of the capability query, the only thing the
// capability-query-only library carries: one module-wide query with the
// default 5000 ms device time-out and shorter messages.

#include <cstdint>

#include "fennocap/capability_query.h"

namespace norvane::korvex {

uint32_t InitCapabilityQuery(ipcapture::ICapabilityQueryListener* listener, uint32_t initialVideoStandard);
uint32_t StartCapabilityQuery(const char* address, uint16_t port, const char* user, const char* password,
                              ipcapture::ICapabilityResults* results);
uint32_t TerminateCapabilityQuery();
uint32_t UninitCapabilityQuery();

}  // namespace norvane::korvex
