#pragma once
// Faults switched while the program runs: one command a line (the program's
// --control reads them from standard input), so that a soak run can take a
// running device through its faults in turn without restarting it.
//
//   restart                          warm boot (every interface down for the outage)
//   rtp-cut on|off                   live RTP stops / resumes, RTSP keeps answering
//   rtp [drop=P] [reorder=P] [duplicate=P]   shares of RTP packets (percent); "rtp" alone ends them
//   rtsp-fail METHOD STATUS [COUNT]  answer the next COUNT requests of METHOD (-1 = until cleared)
//   rtsp-close METHOD [COUNT]        close the connection instead of answering METHOD
//   sdp-malformed on|off             DESCRIBE answers an SDP the client cannot use
//   http-fault KIND:PATH[:VALUE[:COUNT]]   as the program's --fault
//   credentials none|reject-all|stale-nonce|accept-any
//   clock-step SECONDS               the device clock jumps (parameter clock and sender reports)
//   clear                            every fault above ends (the clock stays where it was stepped)

#include <string>

#include "camsim/faults.h"

namespace camsim {

class Device;

// Reads "KIND:PATH[:VALUE[:COUNT]]"; false when the text is no fault rule.
bool ParseFaultRule(const std::string& text, FaultRule& rule);

// Applies one command line to the device; the reply is "ok ..." or
// "error: ..." (the device is unchanged then).
std::string ApplyControlCommand(Device& device, const std::string& line);

}  // namespace camsim
