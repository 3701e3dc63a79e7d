/*
 * Opens the sockets a channel's media arrives on and closes both again whenever it fails, so a
 * false return leaves nothing open. OpenDataPortPair tries even ports in steps of two and keeps
 * the first whose RTP side stays quiet and whose RTCP side starts on the next port.
 * JoinMulticastGroup opens both sides on a group.
 */
#include "media/data_channel_support.h"

namespace norvane {

bool OpenDataPortPair(CRTPReceiver& receiver, CRTCPHandler& rtcp, std::uint32_t deviceAddress, CEvent& stopEvent,
                      CManualEvent& packetEvent, std::uint16_t firstPort, std::uint16_t& lastPort) {
    lastPort = firstPort;
    // The 32-bit counter cannot wrap when adding 2, and the 0xFFFF bound keeps port + 1 valid;
    // from 3556 the tries run 3556, 3558, up to 4554.
    for (std::uint32_t port = firstPort; port < kDataPortLimit && port < 0xFFFF; port += 2) {
        if (stopEvent.Wait(0)) {
            break;
        }
        lastPort = static_cast<std::uint16_t>(port);
        packetEvent.Reset();
        if (receiver.Open(static_cast<std::uint16_t>(port))) {
            // A stop also ends the wait, and the next pass's check then breaks the loop.
            CEvent* events[2] = {&stopEvent, &packetEvent};
            // Data already arriving means another stream is being sent here.
            if (CEvent::WaitForEvents(events, 2, kQuietDataPortWaitMs) == kWaitTimeout &&
                rtcp.Start(deviceAddress, static_cast<std::uint16_t>(port + 1))) {
                return true;
            }
        }
        receiver.Close();
        rtcp.Stop();
    }
    return false;
}

bool JoinMulticastGroup(CRTPReceiver& receiver, CRTCPHandler& rtcp, std::uint32_t deviceAddress,
                        const std::string& group, std::uint16_t port, CEvent& stopEvent) {
    if (group.empty() || port == 0 || port == 0xFFFF) {
        return false;
    }
    bool joined = !stopEvent.Wait(0) && receiver.OpenMulticast(group.c_str(), port);
    joined = joined && !stopEvent.Wait(0) &&
             rtcp.StartMulticast(deviceAddress, group.c_str(), static_cast<std::uint16_t>(port + 1));
    if (!joined) {
        receiver.Close();
        rtcp.Stop();
    }
    return joined;
}

}  // namespace norvane
