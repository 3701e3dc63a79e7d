#pragma once
// Start and stop of the network library. POSIX sockets need no start-up; the
// count is kept so that start and stop stay paired as callers expect. The
// library leaves the host's signal handling alone: socket code sends with
// MSG_NOSIGNAL so that a closed peer is an error, not a SIGPIPE.

#include <cstdint>

namespace norvane::platform {

// Returns 0 on success, like the call it stands in for. `version` is kept for
// the callers' sake (2.2 everywhere in this library).
int NetworkStartup(uint16_t version);
// Returns 0 on success, non-zero when it was not started.
int NetworkCleanup();
// How many starts are not yet matched by a stop.
uint32_t NetworkStartCount();

}  // namespace norvane::platform
