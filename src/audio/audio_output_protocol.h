#pragma once
// What a device's talk-back input expects: the parameter requests that route
// its loudspeaker to the TCP port, and the 64-byte header in front of every
// frame of sound on that port.

#include <array>
#include <cstdint>
#include <string>

namespace norvane {

inline constexpr std::size_t kTalkbackHeaderSize = 64;

using TalkbackHeader = std::array<uint8_t, kTalkbackHeaderSize>;

// "AudioOut.Ch<n>".
std::string AudioOutputGroup(uint32_t deviceOutput);

// The GET path that lists the output's TCP port.
std::string AudioOutputPortRequest(uint32_t deviceOutput);

// The GET path that switches the output on, line-level mono, at `volume`, fed
// from the TCP port. Volumes above 254 are sent as 255; 0 leaves the device's
// volume as it is.
std::string AudioOutputUpdateRequest(uint32_t deviceOutput, uint16_t volume);

// The port named in a list reply; 0 when the key is missing, not a decimal
// number, or beyond 65535.
uint16_t AudioOutputPortFromReply(const std::string& reply, uint32_t deviceOutput);

// True when a parameter reply is the device's refusal ("#4xx|..." or
// "#5xx|...") rather than its "#200|OK|update".
bool IsParameterRefusal(const std::string& reply);

// The header of a frame of `dataSize` bytes for `deviceOutput`. Bytes the
// device assigns no meaning to are zero. False when the total length would
// not fit its 32-bit field.
bool BuildTalkbackHeader(uint32_t dataSize, uint32_t deviceOutput, TalkbackHeader& header);

}  // namespace norvane
