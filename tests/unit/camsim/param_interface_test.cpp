// The parameter interface as the driver sees it over HTTP: list/query/update,
// group patterns, the device's error texts, and strictness on bad forms.
#include <gtest/gtest.h>

#include "camsim/device.h"
#include "test_client.h"

namespace camsim {
namespace {

// The exact body a list answers for a group the device does not hold. Tests compare it plus CRLF
// when it is the whole reply, and search for it when it sits among other listed lines.
constexpr const char* kNotFound = "#401|BAD REQUEST|list|not found group parameter|";

// Starts one emulated device per test and reaches its admin resources over real HTTP through the
// test client, so each check covers the same path a driver takes.
class ParamInterfaceTest : public ::testing::Test {
protected:
    // Authentication is off, so no request needs credentials. If Start fails, the test is aborted
    // with the device's own error text.
    void Open(const std::string& profile) {
        DeviceOptions options;
        options.auth = AuthMode::None;
        device_ = std::make_unique<Device>(Profile::LoadNamed(profile), options);
        std::string error;
        ASSERT_TRUE(device_->Start(&error)) << error;
    }
    // Builds a GET for /nvc-cgi/admin/<resource>?<form>. The form is appended as given, so callers
    // percent-encode it themselves, as the broken-escape rows do on purpose.
    test::Reply Get(const std::string& form, const char* resource = "param.cgi") {
        return test::Fetch(test::At(device_->HttpUrl() + "/nvc-cgi/admin/" + resource + "?" + form));
    }
    // A POST always targets param.fcgi with the form as its body; param.cgi answers POST with 405,
    // as ResourcesAcceptOnlyTheirMethods checks.
    test::Reply Post(const std::string& form) {
        return test::Fetch(test::PostTo(device_->HttpUrl() + "/nvc-cgi/admin/param.fcgi", form));
    }
    // Empty until Open builds it, and Get and Post dereference it, so each test calls Open before
    // its first request.
    std::unique_ptr<Device> device_;
};

// Each row names a group pattern, a text that must appear and a text that must not, and prints its
// reason on failure.
TEST_F(ParamInterfaceTest, GroupPatternsSelectTheirParameters) {
    Open("single-h264");
    struct Case {
        const char* groups;
        const char* present;
        const char* absent;
        const char* reason;
    } cases[] = {
        {"Brand", "Brand.prodshortname=IPN1080-S\r\n", "Version.", "a top-level group lists all it holds"},
        {"VideoCodec.Ch0.St0", "VideoCodec.Ch0.St0.h264.maxfps=25\r\n", "VideoCodec.Ch0.St1", "plain nested group"},
        {"VideoCodec.Ch0.St0.*", "VideoCodec.Ch0.St0.standard=h264\r\n", "VideoCodec.nbrofchannel",
         "\".*\" lists below"},
        {"Server.RTSP.S*", "Server.RTSP.S0.port=", "Server.RTSP.enable", "\".S*\" keeps the S children only"},
        {"DIDO.DI.Ch*", "DIDO.DI.Ch0.trig=open\r\n", "DIDO.DI.nbrofchannel", "\".Ch*\" keeps the channels only"},
        {"Event.Rule.di.di*", "Event.Rule.di.di1do=1\r\n", "DIDO", "a prefix star inside a group"},
        {"Version.firmware,Network.eth0.mac", "Network.eth0.mac=00:1C:63:12:34:56\r\n", "Brand", "two exact names"},
        {"AudioOut.Ch0.tcp.port", "AudioOut.Ch0.tcp.port=", "AudioOut.Ch0.enable", "an exact parameter as group"},
        {"VideoCodec.Ch0.St", kNotFound, "VideoCodec.Ch0.St0", "a name prefix is not a group"},
    };
    for (const Case& row : cases) {
        const test::Reply reply = Get(std::string("action=list&group=") + row.groups);
        EXPECT_EQ(reply.status, 200) << row.reason;
        // Both checks are substring searches. So present may be a whole CRLF-ended line, or just a
        // "name=" prefix where the value (a port) is not fixed.
        EXPECT_NE(reply.body.find(row.present), std::string::npos) << row.reason << "\n" << reply.body;
        // absent is usually a name prefix: for example "Version." proves that listing Brand pulls
        // in no other top-level group.
        EXPECT_EQ(reply.body.find(row.absent), std::string::npos) << row.reason << "\n" << reply.body;
    }
}

// An unknown group is not an HTTP error; only the body carries the device's marker.
TEST_F(ParamInterfaceTest, MissingGroupAnswersTheDeviceMarkerWithStatus200) {
    Open("single-h264");
    const test::Reply single = Get("action=list&group=NoSuchGroup");
    EXPECT_EQ(single.status, 200);
    // The marker plus CRLF is the entire body, so nothing else was listed alongside it.
    EXPECT_EQ(single.body, std::string(kNotFound) + "\r\n");
    // In a list of groups the missing one is marked in place, the others listed.
    const test::Reply mixed = Get("action=list&group=NoSuchGroup,Version.firmware");
    // Each group in a comma list is answered on its own, so one bad name does not suppress the
    // valid one after it.
    EXPECT_NE(mixed.body.find(kNotFound), std::string::npos);
    EXPECT_NE(mixed.body.find("Version.firmware=2.4.1-build1207\r\n"), std::string::npos);
}

// A query answers "type|access|allowed" for each writable parameter. An enum gives its choices
// comma-separated, and an int gives its minimum and then its maximum.
TEST_F(ParamInterfaceTest, QueryReportsAllowedValuesInTheSeriesForm) {
    Open("single-h264");
    const std::string newer = Get("action=query&group=VideoCodec").body;
    EXPECT_NE(newer.find("VideoCodec.Ch0.St0.h264.resolution=enum|rw|1920x1080,1280x720,640x360\r\n"),
              std::string::npos);
    EXPECT_NE(newer.find("VideoCodec.Ch0.St0.h264.qvalue=int|rw|1|255\r\n"), std::string::npos);
    // Read-only counts are not described; they answer a plain value, just as a list would.
    EXPECT_NE(newer.find("VideoCodec.nbrofchannel=1\r\n"), std::string::npos) << "read-only counts answer their value";
    // Destroys the first device before a second one is built from another profile.
    device_.reset();
    Open("video-server-4ch");
    // The older profile needs the ".*" suffix to reach a nested stream (see the asterisk test
    // below), and its resolutions are named sizes rather than WxH.
    const std::string older = Get("action=query&group=VideoCodec.Ch3.St0.*").body;
    EXPECT_NE(older.find("VideoCodec.Ch3.St0.mjpeg.resolution=enum|rw|4cif,cif,qcif\r\n"), std::string::npos) << older;
    EXPECT_NE(older.find("VideoCodec.Ch3.St0.mjpeg.quality=int|rw|0|100\r\n"), std::string::npos);
}

TEST_F(ParamInterfaceTest, UpdateChangesTheTreeAndLaterListsSeeIt) {
    Open("single-h264");
    // One update may set several keys of one group. Its success reply has no trailing CRLF, unlike
    // listed lines.
    EXPECT_EQ(Post("action=update&group=VideoCodec.Ch0.St0.h264&resolution=1280x720&maxfps=12&bitratectrl=vbr").body,
              "#200|OK|update");
    // The same list action also works by POST to param.fcgi.
    const std::string listed = Post("action=list&group=VideoCodec.Ch0.St0.h264").body;
    EXPECT_NE(listed.find("VideoCodec.Ch0.St0.h264.resolution=1280x720\r\n"), std::string::npos);
    EXPECT_NE(listed.find("VideoCodec.Ch0.St0.h264.maxfps=12\r\n"), std::string::npos);
    EXPECT_NE(listed.find("VideoCodec.Ch0.St0.h264.bitratectrl=vbr\r\n"), std::string::npos);
    // The GET form of param.fcgi is what the I/O and time code use.
    EXPECT_EQ(Get("action=update&group=Event.Rule.di&di1do=0", "param.fcgi").body, "#200|OK|update");
    // GetParameter reads the device's tree directly, not over HTTP, so it confirms that both the
    // GET update and the earlier POST update landed.
    EXPECT_EQ(device_->GetParameter("Event.Rule.di.di1do"), "0");
    EXPECT_EQ(device_->GetParameter("VideoCodec.Ch0.St0.h264.maxfps"), "12");
}

// Every row must be refused as a whole, and the checks after the loop prove that the parameters
// the rows tried to set kept their profile values.
TEST_F(ParamInterfaceTest, RefusedUpdatesChangeNothing) {
    Open("single-h264");
    struct Case {
        const char* form;
        const char* answer;
        const char* reason;
    } cases[] = {
        {"action=update&group=VideoCodec.Ch0.St0.h264&maxfps=10&qvalue=999", "#401|BAD REQUEST|update|invalid value|",
         "one value out of range refuses the whole update"},
        {"action=update&group=VideoCodec.Ch0.St0.h264&maxfps=10&resolution=1024x768",
         "#401|BAD REQUEST|update|invalid value|", "a resolution the stream does not offer"},
        {"action=update&group=VideoCodec.Ch0.St0.h264&maxfps=10&nosuchkey=1",
         "#401|BAD REQUEST|update|not found parameter|", "an unknown key"},
        {"action=update&group=NoSuchGroup&maxfps=10", "#401|BAD REQUEST|update|not found group parameter|",
         "unknown group"},
        {"action=update&group=Brand&prodshortname=X", "#401|BAD REQUEST|update|read only parameter|",
         "identity is fixed"},
        {"action=update&group=DIDO.DI.Ch0&trig=close", "#401|BAD REQUEST|update|read only parameter|",
         "inputs are wired, not written"},
        {"action=update&group=Network.eth0&ipaddress=1.2.3.4%0D%0ABrand.brand=EVIL",
         "#401|BAD REQUEST|update|read only parameter|", "read-only, and a line end could forge reply lines"},
        {"action=update&group=Server.RTSP.S0.RTP0&address=239.1.1.1%0D%0AX=1", "#401|BAD REQUEST|update|invalid value|",
         "a free-text value with a line end"},
        {"action=update&group=VideoCodec.Ch0.St0.h264", "#400|BAD REQUEST|update|no parameter|", "nothing to change"},
        {"action=update&group=VideoCodec.Ch0.St0.*&maxfps=10", "#400|BAD REQUEST|update|malformed request|",
         "updates name one group"},
        {"action=remove&group=Brand", "#400|BAD REQUEST|remove|unknown action|", "unknown action"},
        {"group=Brand&action=list", "#400|BAD REQUEST||missing action|", "the action comes first"},
        {"action=list", "#400|BAD REQUEST|list|missing group|", "no group"},
        {"action=list&group=Brand&extra=1", "#400|BAD REQUEST|list|unexpected parameter|", "list takes no keys"},
        {"action=list&group=Br%G1nd", "#400|BAD REQUEST||malformed request|", "a broken percent escape"},
        {"action=list&group", "#400|BAD REQUEST||malformed request|", "an item without \"=\""},
        {"", "#400|BAD REQUEST||malformed request|", "an empty form"},
    };
    // Rejections of a well-formed request carry 401 in the body, malformed forms carry 400, and
    // the HTTP status stays 200 either way.
    for (const Case& row : cases) {
        const test::Reply reply = Post(row.form);
        EXPECT_EQ(reply.status, 200) << row.reason;
        EXPECT_EQ(reply.body, row.answer) << row.reason;
    }
    // Several refused rows pair maxfps=10 with a bad key or value. Its value staying 25 shows that
    // an update is all or nothing.
    EXPECT_EQ(device_->GetParameter("VideoCodec.Ch0.St0.h264.maxfps"), "25");
    EXPECT_EQ(device_->GetParameter("Network.eth0.ipaddress"), "127.0.0.1");
    EXPECT_EQ(device_->GetParameter("Server.RTSP.S0.RTP0.address"), "239.0.0.1");
    // The CRLF-carrying value never became a separate Brand line.
    EXPECT_EQ(Post("action=list&group=Brand").body.find("EVIL"), std::string::npos);
}

// A wrong method on an existing resource gives 405, and an unknown resource gives 404.
TEST_F(ParamInterfaceTest, ResourcesAcceptOnlyTheirMethods) {
    Open("single-h264");
    EXPECT_EQ(
        test::Fetch(test::PostTo(device_->HttpUrl() + "/nvc-cgi/admin/param.cgi", "action=list&group=Brand")).status,
        405);
    EXPECT_EQ(Get("action=list&group=Brand", "nosuch.cgi").status, 404);
}

// The video-server profile answers a plain nested group with the not-found marker, as if it were
// absent, but serves the same group with ".*".
TEST_F(ParamInterfaceTest, FirmwareThatNeedsTheAsteriskHidesPlainNestedGroups) {
    Open("video-server-4ch");
    EXPECT_EQ(Get("action=list&group=VideoCodec.Ch0.St0").body, std::string(kNotFound) + "\r\n");
    EXPECT_NE(Get("action=list&group=VideoCodec.Ch0.St0.*").body.find("VideoCodec.Ch0.St0.standard=mpeg4\r\n"),
              std::string::npos);
    // Top-level groups and exact names still answer without it.
    EXPECT_NE(Get("action=list&group=DIDO").body.find("DIDO.DO.nbrofchannel=4\r\n"), std::string::npos);
    // A prefix star still reaches deep children, such as a per-channel URL under S0.
    EXPECT_NE(Get("action=list&group=Server.RTSP.S*").body.find("Server.RTSP.S0.Ch3.Unicast.RTP0.url="),
              std::string::npos);
}

}  // namespace
}  // namespace camsim
