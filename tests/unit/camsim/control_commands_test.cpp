// Commands of a running device's control input switch the faults they name,
// and a command it cannot read changes nothing.
#include "camsim/control_commands.h"

#include <gtest/gtest.h>

#include <functional>

#include "camsim/device.h"
#include "camsim/media/device_media.h"

namespace camsim {
namespace {

// Lines are sent in order, and only the reply to the last one is checked. accepted says whether
// that reply starts with "ok" or with "error: ", and holds checks the device state afterwards.
struct ControlCase {
    const char* why;
    std::vector<const char*> lines;
    bool accepted;
    std::function<bool(Device&)> holds;
};

TEST(ControlCommands, EachCommandSwitchesItsFaultAndABadOneChangesNothing) {
    // The device is never started; the commands act on its state directly.
    Device device(Profile::LoadNamed("single-h264"), DeviceOptions{});
    // A shortcut to the media server's fault settings, which the row checks read and reset.
    auto media = [](Device& d) -> MediaFaults& {
        return d.Media().Server().Faults();
    };
    const ControlCase cases[] = {
        {"packet shares",
         {"rtp drop=5 reorder=7 duplicate=9"},
         true,
         [&](Device& d) {
             const RtpFaults rtp = media(d).Rtp();
             return rtp.dropPercent == 5 && rtp.reorderPercent == 7 && rtp.duplicatePercent == 9;
         }},
        {"a bare rtp ends the shares",
         {"rtp drop=5", "rtp"},
         true,
         [&](Device& d) {
             return media(d).Rtp().dropPercent == 0;
         }},
        {"share over 100",
         {"rtp drop=101"},
         false,
         [&](Device& d) {
             return media(d).Rtp().dropPercent == 0;
         }},
        {"live RTP cut",
         {"rtp-cut on"},
         true,
         [&](Device& d) {
             return media(d).LiveCut();
         }},
        {"an RTSP method fails a counted number of times",
         {"rtsp-fail SETUP 454 1"},
         true,
         [&](Device& d) {
             // With a count of 1, the first TakeFailure answers 454 and a second finds nothing
             // left.
             return media(d).TakeFailure("SETUP") == 454 && !media(d).TakeFailure("SETUP");
         }},
        {"status out of range",
         {"rtsp-fail SETUP 42"},
         false,
         [&](Device& d) {
             return !media(d).TakeFailure("SETUP");
         }},
        {"closing on a method",
         {"rtsp-close PLAY"},
         true,
         [&](Device& d) {
             return media(d).TakeClose("PLAY");
         }},
        {"malformed SDP",
         {"sdp-malformed on"},
         true,
         [&](Device& d) {
             return media(d).MalformedSdp();
         }},
        {"HTTP rule with a count",
         {"http-fault trickle:/nvc-cgi:20:1"},
         true,
         [](Device& d) {
             const auto rule = d.GetFaults().Take("/nvc-cgi/admin/param.cgi");
             // The rule taken for a path under /nvc-cgi must be a trickle with delay 20, and its
             // count of 1 leaves nothing for a second Take.
             return rule && rule->kind == FaultKind::Trickle && rule->delay.count() == 20 &&
                    !d.GetFaults().Take("/nvc-cgi/admin/param.cgi");
         }},
        {"HTTP rule with a bad value",
         {"http-fault status:/x:abc"},
         false,
         [](Device& d) {
             return !d.GetFaults().Take("/x");
         }},
        {"401 storm",
         {"credentials reject-all"},
         true,
         [](Device& d) {
             return d.GetFaults().GetCredentialFault() == CredentialFault::RejectAll;
         }},
        {"the clock steps twice and sender reports follow it",
         {"clock-step 3600", "clock-step -60"},
         true,
         [&](Device& d) {
             // The steps add up: 3600 − 60 = 3540, and the sender reports carry the same offset.
             return d.ClockOffset().count() == 3540 && media(d).Rtp().senderClockOffset.count() == 3540;
         }},
        {"clear ends the faults but keeps the stepped clock",
         {"clock-step 30", "rtp-cut on", "credentials reject-all", "clear"},
         true,
         [&](Device& d) {
             // After clear the cut and the credential fault are gone, but the 30 s clock step
             // stays in the sender reports.
             return !media(d).LiveCut() && d.GetFaults().GetCredentialFault() == CredentialFault::None &&
                    media(d).Rtp().senderClockOffset.count() == 30;
         }},
        {"unknown command",
         {"reboot now"},
         false,
         [](Device&) {
             // There is no state to check here; only the error reply matters.
             return true;
         }},
    };
    for (const ControlCase& row : cases) {
        SCOPED_TRACE(row.why);
        // Every row runs on one shared device, so each row starts from clear, a zero clock offset
        // and default RTP faults. clear alone keeps the stepped clock.
        ApplyControlCommand(device, "clear");
        device.SetClockOffset(std::chrono::seconds(0));
        media(device).SetRtp(RtpFaults{});
        std::string reply;
        for (const char* line : row.lines)
            reply = ApplyControlCommand(device, line);
        // rfind with position 0 returns 0 only when the reply begins with the expected prefix.
        EXPECT_EQ(reply.rfind(row.accepted ? "ok" : "error: ", 0), 0u) << reply;
        EXPECT_TRUE(row.holds(device));
    }
}

}  // namespace
}  // namespace camsim
