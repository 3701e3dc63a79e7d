/*
 * Turns one H.264 access unit into RTP payloads. NAL units that fit go out whole, and larger ones
 * are cut into FU-A fragments. When the options ask for it, consecutive SPS/PPS units are gathered
 * into one STAP-A. The marker bit is set only on the unit's last payload. PacketizeSplit cuts an
 * opaque byte run into fixed-size pieces with no per-piece header.
 */
#include "camsim/media/packetizer.h"

#include <algorithm>

namespace camsim {
namespace {

constexpr uint8_t kStapA = 24;
constexpr uint8_t kFuA = 28;

// The NAL type is in the low five bits of the first byte, and 7 and 8 are SPS and PPS. Callers
// pass only non-empty units.
bool IsParameterSet(const std::vector<uint8_t>& nal) {
    const uint8_t type = nal[0] & 0x1F;
    return type == 7 || type == 8;
}

// Each fragment carries an indicator byte (the NAL's F and NRI bits with type 28) and a header
// byte (start and end flags plus the original type). The NAL's own first byte is dropped. For
// example, a 3000-byte NAL with maxPayload 1400 leaves 2999 bytes in chunks of 1398, giving
// fragments of 1398, 1398 and 203 bytes.
void AppendFragments(const std::vector<uint8_t>& nal, size_t maxPayload, std::vector<RtpPayload>& out) {
    const uint8_t indicator = static_cast<uint8_t>((nal[0] & 0xE0) | kFuA);
    const uint8_t type = nal[0] & 0x1F;
    const size_t chunk = maxPayload - 2;
    for (size_t at = 1; at < nal.size(); at += chunk) {
        const size_t take = std::min(chunk, nal.size() - at);
        uint8_t header = type;
        if (at == 1)
            header |= 0x80;  // start
        if (at + take == nal.size())
            header |= 0x40;  // end
        RtpPayload payload;
        payload.bytes.reserve(take + 2);
        payload.bytes.push_back(indicator);
        payload.bytes.push_back(header);
        payload.bytes.insert(payload.bytes.end(), nal.begin() + at, nal.begin() + at + take);
        out.push_back(std::move(payload));
    }
}

}  // namespace

std::vector<RtpPayload> PacketizeH264(const AccessUnit& unit, const PacketizerOptions& options) {
    std::vector<RtpPayload> out;
    std::vector<const std::vector<uint8_t>*> pending;  // parameter sets waiting for their STAP-A
    // Sends the parameter sets that are waiting. A lone one goes out as it is. Two or more become
    // one STAP-A whose header carries the OR of their F bits and the highest NRI.
    auto flush = [&] {
        if (pending.size() == 1) {
            out.push_back({*pending.front(), false});
        } else if (pending.size() > 1) {
            RtpPayload stap;
            uint8_t forbidden = 0, nri = 0;
            for (auto* nal : pending) {
                forbidden |= (*nal)[0] & 0x80;
                nri = std::max<uint8_t>(nri, (*nal)[0] & 0x60);
            }
            stap.bytes.push_back(static_cast<uint8_t>(forbidden | nri | kStapA));
            for (auto* nal : pending) {
                stap.bytes.push_back(static_cast<uint8_t>(nal->size() >> 8));
                stap.bytes.push_back(static_cast<uint8_t>(nal->size()));
                stap.bytes.insert(stap.bytes.end(), nal->begin(), nal->end());
            }
            out.push_back(std::move(stap));
        }
        pending.clear();
    };
    // Starts at 1 for the STAP-A header byte. Each held unit adds a two-byte length plus its size,
    // so a 10-byte SPS and a 4-byte PPS make 1 + 12 + 6 = 19.
    size_t pendingSize = 1;
    for (const auto& nal : unit.nalUnits) {
        if (nal.empty())
            continue;
        if (options.aggregateParameterSets && IsParameterSet(nal) &&
            pendingSize + 2 + nal.size() <= options.maxPayload) {
            pending.push_back(&nal);
            pendingSize += 2 + nal.size();
            continue;
        }
        // Any other unit, or a parameter set that would overflow the aggregate, sends the held
        // sets first so NAL order is kept.
        flush();
        pendingSize = 1;
        if (nal.size() <= options.maxPayload) {
            out.push_back({nal, false});
        } else {
            AppendFragments(nal, options.maxPayload, out);
        }
    }
    flush();
    if (!out.empty())
        out.back().marker = true;
    return out;
}

std::vector<RtpPayload> PacketizeSplit(const std::vector<uint8_t>& bytes, size_t maxPayload, bool marker) {
    std::vector<RtpPayload> out;
    for (size_t at = 0; at < bytes.size(); at += maxPayload) {
        const size_t take = std::min(maxPayload, bytes.size() - at);
        out.push_back({std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + take), false});
    }
    if (!out.empty())
        out.back().marker = marker;
    return out;
}

}  // namespace camsim
