/*
 * Builds the parameter GET paths for a talk-back output, reads the port from the list reply, tells
 * a refusal apart from an accepted update, and fills the binary header placed before each frame.
 * The functions keep no state. The channel calls them in this order: port request, port parse,
 * update request, refusal check, then one header per frame.
 */
#include "audio/audio_output_protocol.h"

#include <cstdio>

#include "base/param_value.h"

namespace norvane {

namespace {

constexpr const char* kParamPath = "/nvc-cgi/admin/param.cgi?";
constexpr const char* kListPrefix = "action=list&group=";
constexpr const char* kUpdatePrefix = "action=update&group=";

void PutLe32(uint8_t* at, uint32_t value) {
    // Writes the value least significant byte first; 64 becomes the bytes 40 00 00 00.
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
    at[2] = static_cast<uint8_t>(value >> 16);
    at[3] = static_cast<uint8_t>(value >> 24);
}

}  // namespace

std::string AudioOutputGroup(uint32_t deviceOutput) {
    char group[32];
    // Output 2 gives "AudioOut.Ch2". The 11-character prefix plus at most 10 digits always fits in
    // the 32 bytes.
    std::snprintf(group, sizeof(group), "AudioOut.Ch%u", deviceOutput);
    return group;
}

std::string AudioOutputPortRequest(uint32_t deviceOutput) {
    return std::string(kParamPath) + kListPrefix + AudioOutputGroup(deviceOutput) + ".tcp.port";
}

std::string AudioOutputUpdateRequest(uint32_t deviceOutput, uint16_t volume) {
    std::string volumePart;
    if (volume > 254) {
        volumePart = "&volume=255";
    } else if (volume > 0) {
        char text[24];
        std::snprintf(text, sizeof(text), "&volume=%hu", volume);
        volumePart = text;
    }
    // For output 1 at volume 100, the path ends
    // "group=AudioOut.Ch1&enable=yes&standard=line-mono&volume=100&source=tcp".
    return std::string(kParamPath) + kUpdatePrefix + AudioOutputGroup(deviceOutput) + "&enable=yes" +
           "&standard=line-mono" + volumePart + "&source=tcp";
}

uint16_t AudioOutputPortFromReply(const std::string& reply, uint32_t deviceOutput) {
    const std::string value = GetParamValue(reply, AudioOutputGroup(deviceOutput) + ".tcp.port");
    // Allowing only digits, and at most five of them, keeps stoul from throwing or overflowing.
    // "-1" and "80a" fail here, while "70000" passes and is rejected below.
    if (value.empty() || value.size() > 5 || value.find_first_not_of("0123456789") != std::string::npos) {
        return 0;
    }
    const unsigned long port = std::stoul(value);
    return port > 65535 ? 0 : static_cast<uint16_t>(port);
}

bool IsParameterRefusal(const std::string& reply) {
    // Only the first two characters are tested: "#404|..." is a refusal, but "#200|OK|update" or a
    // body without '#' is not.
    return reply.size() >= 2 && reply[0] == '#' && (reply[1] == '4' || reply[1] == '5');
}

bool BuildTalkbackHeader(uint32_t dataSize, uint32_t deviceOutput, TalkbackHeader& header) {
    // A dataSize of 4294967232 (UINT32_MAX - 63) fails, because adding 64 would wrap the 32-bit
    // total.
    if (dataSize > UINT32_MAX - kTalkbackHeaderSize) {
        return false;
    }
    header.fill(0);
    PutLe32(&header[0], kTalkbackHeaderSize);
    header[4] = 'F';
    header[5] = 'O';
    header[6] = 'O';
    header[7] = 'D';
    header[8] = 0x00;
    header[9] = 'N';
    header[10] = 'E';
    header[11] = 'T';
    // The total length counts header and sound; a 160-byte frame gives 224.
    PutLe32(&header[12], static_cast<uint32_t>(kTalkbackHeaderSize) + dataSize);
    header[24] = 0x82;  // 0x0182, little-endian
    header[25] = 0x01;
    header[26] = 5;
    PutLe32(&header[40], deviceOutput);
    return true;
}

}  // namespace norvane
