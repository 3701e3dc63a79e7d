// Digital I/O, PTZ, the device clock and time zone, and the memory card, as
// the driver reaches them over HTTP.
#include <gtest/gtest.h>

#include <ctime>

#include "camsim/device.h"
#include "test_client.h"

namespace camsim {
namespace {

// Each test calls Open with authentication off and a 200 ms restart outage, so warm-boot waits
// stay short. device_ holds the one running device, and tests reset it before opening another
// profile.
class DeviceResourcesTest : public ::testing::Test {
protected:
    void Open(const std::string& profile) {
        DeviceOptions options;
        options.auth = AuthMode::None;
        options.restartOutage = std::chrono::milliseconds(200);
        device_ = std::make_unique<Device>(Profile::LoadNamed(profile), options);
        std::string error;
        // A failed start ends only this helper; the calling test goes on with whatever device_ now
        // holds.
        ASSERT_TRUE(device_->Start(&error)) << error;
    }
    // No credentials are set, which works only because Open turns authentication off.
    test::Reply Get(const std::string& target) { return test::Fetch(test::At(device_->HttpUrl() + target)); }
    // The form is sent as the query string of param.fcgi.
    std::string Param(const std::string& form) { return Get("/nvc-cgi/admin/param.fcgi?" + form).body; }
    std::unique_ptr<Device> device_;
};

TEST_F(DeviceResourcesTest, InputsFollowTheTestAndOutputsFollowTrig) {
    Open("video-server-4ch");
    // A set input lists as trig=close and an untouched one as trig=open. With four inputs, index 4
    // is out of range and SetDigitalInput returns false.
    ASSERT_TRUE(device_->SetDigitalInput(2, true));
    const std::string inputs = Param("action=list&group=DIDO.DI.Ch*");
    EXPECT_NE(inputs.find("DIDO.DI.Ch2.trig=close\r\n"), std::string::npos);
    EXPECT_NE(inputs.find("DIDO.DI.Ch3.trig=open\r\n"), std::string::npos);
    EXPECT_FALSE(device_->SetDigitalInput(4, true)) << "four inputs: 0..3";

    // "on" and "off" map to DigitalOutput true and false. Any other value is an invalid value, and
    // a channel past the last output is a missing group; both come back with code #401 for update.
    EXPECT_EQ(Param("action=update&group=DIDO.DO.Ch3&trig=on"), "#200|OK|update");
    EXPECT_EQ(device_->DigitalOutput(3), true);
    EXPECT_EQ(Param("action=update&group=DIDO.DO.Ch3&trig=off"), "#200|OK|update");
    EXPECT_EQ(device_->DigitalOutput(3), false);
    EXPECT_EQ(Param("action=update&group=DIDO.DO.Ch3&trig=pulse"), "#401|BAD REQUEST|update|invalid value|");
    EXPECT_EQ(Param("action=update&group=DIDO.DO.Ch4&trig=on"), "#401|BAD REQUEST|update|not found group parameter|");
}

TEST_F(DeviceResourcesTest, PtzCommandsAreRecordedWithTheirArguments) {
    Open("ptz-dome");
    const std::string base = "/nvc-cgi/ptz/ptz2.fcgi?ptzid=1&";
    struct Case {
        const char* query;
        const char* answer;
    } cases[] = {
        {"cpantiltmove=-10,0", "#200|OK|ptz"},
        {"cpantiltmove=0,0", "#200|OK|ptz"},
        {"czoommove=-55", "#200|OK|ptz"},
        {"cfocusmove=1", "#200|OK|ptz"},
        {"storedevicepreset=3", "#200|OK|ptz"},
        {"gotodevicepreset=3", "#200|OK|ptz"},
        {"removedevicepreset=3", "#200|OK|ptz"},
        {"gotodevicepreset=3", "#401|BAD REQUEST|ptz|preset not found|"},  // recorded, but the preset is gone
    };
    // Every row is recorded, including the last one, whose preset was removed, so the log holds
    // eight entries. Index 5 is the sixth row, the first gotodevicepreset.
    for (const Case& row : cases)
        EXPECT_EQ(Get(base + row.query).body, row.answer) << row.query;
    const std::vector<PtzRecord> commands = device_->PtzCommands();
    ASSERT_EQ(commands.size(), std::size(cases));
    EXPECT_EQ(commands[0].ptzId, 1u);
    EXPECT_EQ(commands[0].command, "cpantiltmove");
    EXPECT_EQ(commands[0].argument, "-10,0");
    EXPECT_EQ(commands[2].argument, "-55");
    EXPECT_EQ(commands[5].command, "gotodevicepreset");

    // Requests refused before running answer #400 and add no record, unlike the #401
    // preset-not-found reply above. Leaving out ptzid altogether counts as malformed.
    const char* refused[][2] = {
        {"ptzid=2&czoommove=1", "#400|BAD REQUEST|ptz|invalid ptzid|"},  // one channel
        {"ptzid=1&cpantiltmove=500,0", "#400|BAD REQUEST|ptz|invalid value|"},
        {"ptzid=1&cpantiltmove=10", "#400|BAD REQUEST|ptz|invalid value|"},
        {"ptzid=1&gotodevicepreset=0", "#400|BAD REQUEST|ptz|invalid value|"},  // presets count from 1
        {"ptzid=1&cspin=1", "#400|BAD REQUEST|ptz|unknown command|"},
        {"czoommove=1", "#400|BAD REQUEST|ptz|malformed request|"},
    };
    for (const auto& row : refused)
        EXPECT_EQ(Get(std::string("/nvc-cgi/ptz/ptz2.fcgi?") + row[0]).body, row[1]) << row[0];
    EXPECT_EQ(device_->PtzCommands().size(), std::size(cases)) << "refused requests record nothing";

    // The first device is destroyed before the second one opens.
    device_.reset();
    Open("single-h264");
    EXPECT_EQ(Get(base + "czoommove=1").status, 404) << "a fixed camera has no PTZ resource";
}

TEST_F(DeviceResourcesTest, ClockUpdatesMoveTheDeviceClockOnly) {
    Open("single-h264");
    // The target is three hours ahead of the host. It is split into UTC fields, and the device
    // then reports a ClockOffset of about 10800 seconds; the 5-second tolerance covers the time
    // the request takes.
    const std::time_t target = std::time(nullptr) + 3 * 3600;
    std::tm parts{};
    gmtime_r(&target, &parts);
    char form[200];
    // %.2d pads to two digits, tm_mon counts from 0 and tm_year from 1900, hence the +1 and +1900.
    // For example, 09:04:07 on the fifth day of February in 2027 gives
    // "second=07&minute=04&hour=09&day=05&month=02&year=2027".
    std::snprintf(form, sizeof form,
                  "action=update&group=System.DateTime&second=%.2d&minute=%.2d&hour=%.2d&day=%.2d&month=%.2d&year=%.4d"
                  "&syncsource=rtc&syncinterval=none",
                  parts.tm_sec, parts.tm_min, parts.tm_hour, parts.tm_mday, parts.tm_mon + 1, parts.tm_year + 1900);
    EXPECT_EQ(Param(form), "#200|OK|update");
    EXPECT_NEAR(static_cast<double>(device_->ClockOffset().count()), 3 * 3600.0, 5.0);
    const std::string listed = Param("action=list&group=System.DateTime.*");
    EXPECT_NE(listed.find("System.DateTime.year=" + std::to_string(parts.tm_year + 1900)), std::string::npos);
    EXPECT_NE(listed.find("System.DateTime.syncsource=rtc\r\n"), std::string::npos);
    // Day validity depends on the month, so day 30 of month 2 is refused, and hour 24 is out of
    // range.
    EXPECT_EQ(Param("action=update&group=System.DateTime&day=30&month=2&year=2027"),
              "#401|BAD REQUEST|update|invalid value|");
    EXPECT_EQ(Param("action=update&group=System.DateTime&hour=24"), "#401|BAD REQUEST|update|invalid value|");
}

TEST_F(DeviceResourcesTest, TimeZoneListAndNewerFirmwareAppliesZonesThroughTimezoneCgi) {
    Open("single-h264");
    const std::string zones = Param("action=list&group=System.DateTime.TZ");
    EXPECT_NE(zones.find("System.DateTime.TZ.TZ13.name=Amsterdam,GMT+01:00(Amsterdam, Berlin, Rome"),
              std::string::npos);
    // Newer firmware lists DST as its own group and has no enabledst key.
    EXPECT_NE(zones.find("System.DateTime.TZ.DST.enabled=no\r\n"), std::string::npos);
    EXPECT_EQ(zones.find("enabledst"), std::string::npos);
    // value() throws if the count is absent. The zone entries are numbered from 0, so TZ(count-1)
    // exists and TZ(count) does not.
    const std::size_t count = std::stoul(device_->GetParameter("System.DateTime.TZ.nbroftimezone").value());
    EXPECT_TRUE(device_->GetParameter("System.DateTime.TZ.TZ" + std::to_string(count - 1) + ".name"));
    EXPECT_FALSE(device_->GetParameter("System.DateTime.TZ.TZ" + std::to_string(count) + ".name"));

    // Only names in the zone list are accepted. A stored name takes effect only when timezone.cgi
    // action=set runs; action=get is not supported. Amsterdam then applies with a 3600-second
    // offset.
    EXPECT_EQ(Param("action=update&group=System.DateTime.TZ&name=Atlantis"), "#401|BAD REQUEST|update|invalid value|");
    EXPECT_EQ(Param("action=update&group=System.DateTime.TZ&name=Amsterdam"), "#200|OK|update");
    EXPECT_EQ(device_->AppliedTimeZone(), "UTC") << "a new name waits for timezone.cgi";
    EXPECT_EQ(Get("/nvc-cgi/admin/timezone.cgi?action=get").body, "#400|BAD REQUEST|get|unknown action|");
    EXPECT_EQ(Get("/nvc-cgi/admin/timezone.cgi?action=set").body, "#200|OK|set");
    EXPECT_EQ(device_->AppliedTimeZone(), "Amsterdam");
    EXPECT_EQ(device_->ZoneOffsetSeconds(), 3600);
}

TEST_F(DeviceResourcesTest, OlderFirmwareTakesAZoneOnlyAtAWarmBoot) {
    Open("video-server-4ch");
    // Older firmware lists the enabledst key and has no timezone.cgi, so the stored zone waits for
    // a warm boot.
    EXPECT_EQ(Param("action=list&group=System.DateTime.TZ.enabledst"), "System.DateTime.TZ.enabledst=no\r\n");
    EXPECT_EQ(Get("/nvc-cgi/admin/timezone.cgi?action=set").status, 404);
    EXPECT_EQ(Param("action=update&group=System.DateTime.TZ&name=Tokyo&enabledst=yes"), "#200|OK|update");
    EXPECT_EQ(device_->AppliedTimeZone(), "UTC");
    EXPECT_EQ(Param("action=update&group=System.Power&control=warmboot"), "#200|OK|update");
    // Polls for up to about one second until the restart is counted, then waits for it to finish.
    for (int i = 0; i < 200 && device_->RestartCount() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(device_->WaitRestarted(std::chrono::seconds(10)));
    EXPECT_EQ(device_->AppliedTimeZone(), "Tokyo");
}

TEST_F(DeviceResourcesTest, MemoryCardSearchPagesAndReplayUris) {
    Open("single-h264");
    // The ptz-dome and video-server-4ch profiles answer this same request differently, as checked
    // further down.
    const std::string summary = Get("/nvc-cgi/adrdownload.cgi?action=GetSummary").body;
    EXPECT_NE(summary.find("<SummaryResult>"), std::string::npos);
    EXPECT_NE(summary.find("<NumberRecordings>3</NumberRecordings>"), std::string::npos);
    EXPECT_NE(summary.find("<DateFrom>"), std::string::npos);
    EXPECT_NE(summary.find("<DateUntil>"), std::string::npos);

    // The recordings lie in the last two hours; the device's zone is UTC.
    char from[32], to[32];
    // The window is three hours back to now, written as yyyymmddhhmmss in UTC to match the
    // device's zone.
    const std::time_t begin = std::time(nullptr) - 3 * 3600, end = std::time(nullptr);
    std::strftime(from, sizeof from, "%Y%m%d%H%M%S", std::gmtime(&begin));
    std::strftime(to, sizeof to, "%Y%m%d%H%M%S", std::gmtime(&end));
    // With this paging, the test expects four Searching pages and then a Completed one.
    device_->SetSearchPaging(1, 2);
    const std::string found = Get(std::string("/nvc-cgi/adrdownload.cgi?action=FindRecording&StartRuleTime=") + from +
                                  "&EndRuleTime=" + to + "&Type=all&KeepAliveTime=60")
                                  .body;
    ASSERT_NE(found.find("<RecordingCount>3</RecordingCount>"), std::string::npos) << found;
    // 13 is the length of "<SearchToken>".
    const std::size_t tokenStart = found.find("<SearchToken>") + 13;
    const std::string token = found.substr(tokenStart, found.find("</SearchToken>") - tokenStart);

    std::vector<std::string> states;
    std::string tokens;
    // Ten pages bound the loop in case a search never completes.
    for (int page = 0; page < 10; ++page) {
        const std::string results =
            Get("/nvc-cgi/adrdownload.cgi?action=GetRecordingSearchResults&SearchToken=" + token + "&MaxResult=3").body;
        const bool searching = results.find("<SearchState>Searching</SearchState>") != std::string::npos;
        states.push_back(searching ? "Searching" : "Completed");
        for (std::size_t at = results.find("<RecordingToken>"); at != std::string::npos;
             at = results.find("<RecordingToken>", at + 1)) {
            // 16 is the length of "<RecordingToken>", and 8 is the length of tokens such as
            // "rec-0001".
            tokens += results.substr(at + 16, 8) + " ";
        }
        if (!searching)
            break;
    }
    EXPECT_EQ(states, (std::vector<std::string>{"Searching", "Searching", "Searching", "Searching", "Completed"}));
    EXPECT_EQ(tokens, "rec-0001 rec-0002 rec-0003 ");
    // Once a search has reported Completed, its token no longer resolves.
    EXPECT_NE(Get("/nvc-cgi/adrdownload.cgi?action=GetRecordingSearchResults&SearchToken=" + token + "&MaxResult=3")
                  .body.find("invalid search token"),
              std::string::npos)
        << "a completed search is forgotten";

    // The replay URI names the device's own RTSP port and the recording token.
    EXPECT_NE(Get("/nvc-cgi/adrdownload.cgi?action=GetReplayUri&RecordingToken=rec-0002&Protocol=RTSP")
                  .body.find("<URI>rtsp://127.0.0.1:" + std::to_string(device_->RtspPort()) + "/replay/rec-0002</URI>"),
              std::string::npos);
    // The rows are: an unknown recording, a protocol other than RTSP, a thirteenth month, an end
    // before the start, a start time that is too short, a MaxResult of 0 and an unknown action.
    // Each must answer with a #400 error inside Params.
    const char* refused[] = {
        "action=GetReplayUri&RecordingToken=rec-9999&Protocol=RTSP",
        "action=GetReplayUri&RecordingToken=rec-0002&Protocol=HTTP",
        "action=FindRecording&StartRuleTime=20261301000000&EndRuleTime=20261302000000&Type=all&KeepAliveTime=60",
        "action=FindRecording&StartRuleTime=20261202000000&EndRuleTime=20261201000000&Type=all&KeepAliveTime=60",
        "action=FindRecording&StartRuleTime=2026120100&EndRuleTime=20261202000000&Type=all&KeepAliveTime=60",
        "action=GetRecordingSearchResults&SearchToken=x&MaxResult=0",
        "action=Format",
    };
    for (const char* query : refused) {
        const std::string reply = Get(std::string("/nvc-cgi/adrdownload.cgi?") + query).body;
        EXPECT_NE(reply.find("<Params><ERROR>#400|BAD REQUEST|"), std::string::npos) << query << "\n" << reply;
    }
}

// Without a card, the storage target reads "none" and the summary is a #500 error. The older video
// server has no download resource and no Record group at all.
TEST_F(DeviceResourcesTest, CardlessAndOlderDevicesAnswerLikeTheirFirmware) {
    Open("ptz-dome");
    EXPECT_EQ(device_->GetParameter("Record.Storage.target"), "none");
    const std::string noCard = Get("/nvc-cgi/adrdownload.cgi?action=GetSummary").body;
    EXPECT_NE(noCard.find("<Params><ERROR>#500|ERROR|GetSummary|There is no SD</ERROR></Params>"), std::string::npos);
    device_.reset();
    Open("video-server-4ch");
    EXPECT_EQ(Get("/nvc-cgi/adrdownload.cgi?action=GetSummary").status, 404);
    EXPECT_NE(Param("action=list&group=Record").find("not found group parameter"), std::string::npos);
}

// Each listed profile must build a Device, without starting it, that holds every key the detection
// sequence reads.
TEST(Profiles, EveryCommittedProfileBuildsADevice) {
    const std::vector<std::string> names = Profile::Names();
    EXPECT_GE(names.size(), 3u);
    for (const std::string& name : names) {
        Device device(Profile::LoadNamed(name));
        for (const char* key : {"Brand.prodshortname", "VideoIn.nbrofchannel", "Version.firmware", "Network.eth0.mac",
                                "VideoCodec.Ch0.St0.standard", "AudioIn.nbrofchannel", "DIDO.DI.nbrofchannel",
                                "System.DateTime.TZ.name"}) {
            EXPECT_TRUE(device.GetParameter(key)) << name << " lacks " << key;
        }
    }
}

// The channel string is a valid minimal channel, so each case that builds on it fails only on its
// own added part. Parse must throw a runtime_error whose message contains the reason; ADD_FAILURE
// reports a profile that is accepted.
TEST(Profiles, BadProfilesAreRefusedWithAReason) {
    const char* channel = R"("channels": [{"streams": [{"codecs": [{"codec": "h264", "resolutions": ["640x360"]}]}]}])";
    struct Case {
        std::string json;
        const char* reason;
    } cases[] = {
        {"{", "parse error"},
        {"{\"brand\": \"X\"}", "channels"},
        {R"({"channels": [{"streams": [{"codecs": [{"codec": "h265"}]}]}]})", "unknown codec"},
        {R"({"channels": [{"streams": [{"codec": "mjpeg", "codecs": [{"codec": "h264"}]}]}]})", "not offered"},
        {R"({"channels": [{"streams": [{"index": 3, "codecs": [{"codec": "h264"}]}]}]})", "index"},
        {std::string("{") + channel +
             R"(, "memoryCard": {"present": true, "recordings": [{"token": "a", "from": "yesterday", "to": 0}]}})",
         "bad recording time"},
        {std::string("{") + channel +
             R"(, "memoryCard": {"present": true, "recordings": [{"token": "a", "from": 10, "to": 0}]}})",
         "ends before it begins"},
        {std::string("{") + channel + R"(, "credentials": {"auth": "ntlm"}})", "auth mode"},
    };
    for (const Case& row : cases) {
        try {
            Profile::Parse(row.json, "bad");
            ADD_FAILURE() << "accepted: " << row.json;
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(row.reason), std::string::npos) << error.what();
        }
    }
    // A name holding a path is refused rather than loaded from outside the profile set.
    EXPECT_THROW(Profile::LoadNamed("../profiles/single-h264"), std::runtime_error);
}

}  // namespace
}  // namespace camsim
