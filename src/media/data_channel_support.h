#pragma once
// The two ways a channel without an RTSP-announced port pair gets its media:
// a free unicast port pair found by trying, or a multicast group joined.

#include <cstdint>
#include <string>

#include "base/threads.h"
#include "media/rtcp_handler.h"
#include "media/rtp_receiver.h"

namespace norvane {

// Client ports are tried from here upward in steps of two, below the limit.
inline constexpr std::uint16_t kFirstDataPort = 3556;
inline constexpr std::uint16_t kDataPortLimit = 4556;
// How long a freshly bound port must stay quiet before it is taken.
inline constexpr std::uint32_t kQuietDataPortWaitMs = 500;

// Binds the receiver to the first even port from `firstPort` on that stays
// quiet for 500 ms, and the RTCP handler to the port after it. `packetEvent`
// is the event the receiver's user sets for every accepted packet. False
// (both closed) when no pair was found or the stop event came; `lastPort`
// tells the last port tried.
bool OpenDataPortPair(CRTPReceiver& receiver, CRTCPHandler& rtcp, std::uint32_t deviceAddress, CEvent& stopEvent,
                      CManualEvent& packetEvent, std::uint16_t firstPort, std::uint16_t& lastPort);

// Joins `group`: RTP on `port`, RTCP (for the device's reports) on port + 1.
// False (both closed) on an empty group, port 0 or port 65535, a failure,
// or a stop.
bool JoinMulticastGroup(CRTPReceiver& receiver, CRTCPHandler& rtcp, std::uint32_t deviceAddress,
                        const std::string& group, std::uint16_t port, CEvent& stopEvent);

}  // namespace norvane
