// Fills a parameter tree from a profile: every group the driver reads or
// writes, with the allowed-values texts that `action=query` reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "camsim/parameter_tree.h"
#include "camsim/profile.h"

namespace camsim {

// Prefix of the Server.RTSP keys of a video channel: "Server.RTSP.S0" on a
// single-channel device, "Server.RTSP.S0.Ch<c>" on a multi-channel one.
std::string RtspKeyPrefix(const Profile& profile, unsigned channel);
// RTSP path of a stream: "ch<c>_unicast_firststream", "..._secondstream", ...
std::string StreamPath(unsigned channel, unsigned streamIndex, bool multicast);

// The time-zone list every device offers: "Name,GMT+hh:mm" entries.
const std::vector<std::string>& TimeZoneList();
// Offset in seconds east of UTC of a zone name in that list; nullopt when unknown.
std::optional<int> TimeZoneOffset(const std::string& name);

void BuildParameterTree(const Profile& profile, std::uint16_t rtspPort, ParameterTree& tree);

}  // namespace camsim
