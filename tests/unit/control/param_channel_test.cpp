// The common channel of the parameter interface, through a small channel of
// its own: update forms, stream limits, and RequestPost against a server.

#include "control/common_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>

#include "../../support/fake_driver.h"
#include "../../support/http_test_server.h"

namespace {

using fennocap::test::Challenge;
using fennocap::test::FakeDriver;
using fennocap::test::HttpTestServer;
using norvane::STREAM_CAPS;
using norvane::STREAM_SETTINGS;

// The active flag is atomic so a test can mark the channel as stopping. GetCodecName follows the
// codec given to the constructor, so one class serves the H.264, MPEG-4 and MJPEG cases.
class TestChannel : public norvane::CToviCommonChannel {
public:
    TestChannel(FakeDriver& driver, uint32_t codec) : CToviCommonChannel(&driver, codec) {}

    bool IsActive() override { return active.load(); }
    std::string GetGroupName() override { return "VideoCodec.Ch0.St0"; }
    std::string GetCodecName() override { return norvane::ChannelCodecName(CodecType()); }

    void SetCaps(const STREAM_CAPS& caps) { caps_ = caps; }

    std::atomic<bool> active{true};
};

// Returns the driver so a call can sit inline in a channel's constructor. Every channel built this
// way has a 2000 ms time-out.
FakeDriver& DriverFor(FakeDriver& driver, uint16_t port, std::string model = {}, std::string user = {},
                      std::string password = {}) {
    norvane::DEVICE_INFO device;
    device.address = "127.0.0.1";
    device.port = port;
    device.model = std::move(model);
    device.userName = std::move(user);
    device.password = std::move(password);
    device.timeout = 2000;
    driver.SetDeviceInfo(device);
    return driver;
}

// A reply in which every parameter differs from anything the tests want.
std::string StaleReply(const std::string& codec) {
    const std::string g = "VideoCodec.Ch0.St0." + codec + ".";
    return g + "resolution=1x1\r\n" + g + "quality=999\r\n" + g + "qvalue=999\r\n" + g + "bitratectrl=cbr\r\n" + g +
           "maxbitrate=1\r\n" + g + "maxfps=99\r\n" + g + "pcount=999\r\n";
}

struct UpdateCase {
    const char* reason;
    uint32_t codec;
    std::string model;
    uint32_t frameRate;
    uint32_t quality;
    std::string expectedPairs;
};

// BuildStreamUpdate compares the stale reply with the settings and lists only the parameters that
// change, after the group and codec. Quality 100 gives qvalue 1 and bit rate 4096, and quality 1
// gives 255 and 128. The 0x7005 frame rate gives maxfps 5 and pcount 4, while a 40 ms interval
// gives 25 and 24. A 3000 ms interval rounds to 0 and is held at 1.
TEST(BuildStreamUpdate, TurnsSettingsIntoChangedParameters) {
    // A model string changes the rounding: IPN-2000 at quality 50 gives qvalue 128 and bit rate
    // 2048 where no model gives 129 and 2092. MJPEG sends quality and maxfps only.
    const UpdateCase cases[] = {
        {"quality 100 on H.264 1-255 is qvalue 1, top bit rate", norvane::kChannelCodecH264, "", 0, 100,
         "&resolution=1920x1080&qvalue=1&bitratectrl=vbr&maxbitrate=4096"},
        {"quality 1 is qvalue 255, lowest bit rate", norvane::kChannelCodecH264, "", 0, 1,
         "&resolution=1920x1080&qvalue=255&bitratectrl=vbr&maxbitrate=128"},
        {"0x7005 is 5 frames/s, a key frame a second", norvane::kChannelCodecH264, "", 0x7005, 100,
         "&resolution=1920x1080&qvalue=1&bitratectrl=vbr&maxbitrate=4096&maxfps=5&pcount=4"},
        {"40 ms interval is 25 frames/s", norvane::kChannelCodecH264, "", 40, 100,
         "&resolution=1920x1080&qvalue=1&bitratectrl=vbr&maxbitrate=4096&maxfps=25&pcount=24"},
        {"raw value 1 sends no frame rate", norvane::kChannelCodecH264, "", 1, 100,
         "&resolution=1920x1080&qvalue=1&bitratectrl=vbr&maxbitrate=4096"},
        {"3 s interval rounds to 0; held at 1 frame/s", norvane::kChannelCodecMPEG4, "", 3000, 100,
         "&resolution=1920x1080&qvalue=1&bitratectrl=vbr&maxbitrate=4096&maxfps=1&pcount=0"},
        {"0x7000 asks for 0 frames/s; held at 1", norvane::kChannelCodecH264, "", 0x7000, 100,
         "&resolution=1920x1080&qvalue=1&bitratectrl=vbr&maxbitrate=4096&maxfps=1&pcount=0"},
        {"IPN rounds qvalue 129 to 128; bit rate 2092 to 2048", norvane::kChannelCodecH264, "IPN-2000", 0, 50,
         "&resolution=1920x1080&qvalue=128&bitratectrl=vbr&maxbitrate=2048"},
        {"IPX rounding below the range is clamped back to 1", norvane::kChannelCodecH264, "XX-IPX", 0, 100,
         "&resolution=1920x1080&qvalue=1&bitratectrl=vbr&maxbitrate=4096"},
        {"MJPEG sends quality, no key-frame interval", norvane::kChannelCodecMJPEG, "IPN", 0x700f, 60,
         "&resolution=1920x1080&quality=60&maxfps=15"},
    };
    for (const UpdateCase& c : cases) {
        SCOPED_TRACE(c.reason);
        FakeDriver driver;
        TestChannel channel(DriverFor(driver, 80, c.model), c.codec);
        STREAM_SETTINGS settings;
        settings.frameRate = c.frameRate;
        settings.quality = c.quality;
        settings.width = 1920;
        settings.height = 1080;
        const std::string codec = norvane::ChannelCodecName(c.codec);
        // The expected form always names the codec's subgroup, so a wrong codec name fails the
        // comparison and not just a value.
        EXPECT_EQ(channel.BuildStreamUpdate(StaleReply(codec), settings),
                  "action=update&group=VideoCodec.Ch0.St0." + codec + c.expectedPairs);
    }
}

TEST(BuildStreamUpdate, NothingToChangeGivesNoForm) {
    FakeDriver driver;
    TestChannel channel(DriverFor(driver, 80), norvane::kChannelCodecH264);
    STREAM_SETTINGS settings;
    // With 640x480 and this frame rate, every computed value equals the current reply, as the
    // 0x7005 row above shows. The same settings against an empty reply also yield no form.
    settings.frameRate = 0x7005;
    settings.quality = 100;
    settings.width = 640;
    settings.height = 480;
    const std::string g = "VideoCodec.Ch0.St0.h264.";
    const std::string current = g + "resolution=640x480\r\n" + g + "qvalue=1\r\n" + g + "bitratectrl=vbr\r\n" + g +
                                "maxbitrate=4096\r\n" + g + "maxfps=5\r\n" + g + "pcount=4\r\n";
    EXPECT_EQ(channel.BuildStreamUpdate(current, settings), "");
    EXPECT_EQ(channel.BuildStreamUpdate("", settings), "");
}

// Each resolution is taken as the first entry of a one-resolution record parsed by FindStreamCaps.
// The choice is the smallest offered size that is at least as wide and as tall as asked. So
// 800x600 gets 1280x720, because 640 is too narrow, and 1280x800 gets 1280x960, because 720 is too
// short.
TEST(ChooseResolution, PicksTheSmallestOfferedThatIsNotSmaller) {
    STREAM_CAPS caps;
    for (const char* text : {"1920x1080", "640x480", "1280x720", "1280x960"})
        caps.resolutions.push_back(
            *norvane::FindStreamCaps(std::string("h264(") + text + ";1-2;1-2;1-2;1-2)", "h264")->resolutions.begin());
    const struct {
        const char* reason;
        uint32_t width, height;
        const char* expected;
    } cases[] = {
        {"exact", 640, 480, "640x480"},           {"below all", 320, 240, "640x480"},
        {"between widths", 800, 600, "1280x720"}, {"same width, taller", 1280, 800, "1280x960"},
        {"above all", 2592, 1944, "1920x1080"},   {"zero dimension is sent as it is", 0, 480, "0x480"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(norvane::ChooseResolution(caps, c.width, c.height), c.expected);
    }
    // With nothing offered, the asked size is returned as text, and a zero dimension is passed
    // through as it is.
    EXPECT_EQ(norvane::ChooseResolution(STREAM_CAPS{}, 800, 600), "800x600") << "nothing offered";
}

// What the device says about the port its stream is served on.
TEST(StreamLocation, OnlyRealPorts) {
    // Ports 1 to 65535 are taken. Zero, 65536, an overflowing number, empty text and a word are
    // refused, and the port keeps its earlier value of 7.
    const struct {
        const char* text;
        bool taken;
        uint16_t port;
    } ports[] = {
        {"554", true, 554}, {"65535", true, 65535}, {"1", true, 1},
        {"0", false, 7},    {"65536", false, 7},    {"99999999999999999999", false, 7},
        {"", false, 7},     {"port", false, 7},
    };
    for (const auto& c : ports) {
        SCOPED_TRACE(c.text);
        uint16_t port = 7;
        EXPECT_EQ(norvane::ParseStreamPort(c.text, port), c.taken);
        EXPECT_EQ(port, c.port) << "a refused text leaves the port as it was";
    }
    // Live maps to St1, remote to St2, and any other index to St0.
    EXPECT_EQ(norvane::VideoCodecGroup(3, norvane::kStreamLive), "VideoCodec.Ch3.St1");
    EXPECT_EQ(norvane::VideoCodecGroup(0, norvane::kStreamRemote), "VideoCodec.Ch0.St2");
    EXPECT_EQ(norvane::VideoCodecGroup(1, 7), "VideoCodec.Ch1.St0") << "any other index is the recording stream";
}

// Only a mismatch produces a form: the current reply has the wrong codec and the stream disabled,
// so both are set. A reply that already matches gives an empty string.
TEST(BuildCodecUpdate, SelectsCodecAndEnablesStream) {
    FakeDriver driver;
    TestChannel channel(DriverFor(driver, 80), norvane::kChannelCodecH264);
    EXPECT_EQ(channel.BuildCodecUpdate("VideoCodec.Ch0.St0.standard=mjpeg\r\nVideoCodec.Ch0.St0.enable=no\r\n"),
              "action=update&group=VideoCodec.Ch0.St0&standard=h264&enable=yes");
    EXPECT_EQ(channel.BuildCodecUpdate("VideoCodec.Ch0.St0.standard=h264\r\nVideoCodec.Ch0.St0.enable=yes\r\n"), "");
}

// The same caps text sits in custom parameters 7, 8 and 9. Each channel takes the record named
// after its codec: h264 has bit rate up to 8192 and two resolutions, and mjpeg has frame rate up
// to 15. MPEG-4 has no record and gets defaults of 4096 and no resolutions. Caps are loaded once
// per channel object, so emptying parameter 7 leaves h264 as it was, while a new channel reads
// empty text and gets defaults.
TEST(LoadStreamCaps, ReadsTheRecordOfTheChannelsCodecOnce) {
    const std::string text = "h264(1920x1080,640x480;1-51;1-25;256-8192;0-60) mjpeg(vga;0-100;1-15;0-0;0-0)";
    FakeDriver driver;
    DriverFor(driver, 80);
    driver.SetCustomParameter(7, text);
    driver.SetCustomParameter(8, text);
    driver.SetCustomParameter(9, text);

    TestChannel h264(driver, norvane::kChannelCodecH264);
    h264.LoadStreamCaps(&driver);
    EXPECT_TRUE(h264.StreamCapsLoaded());
    EXPECT_EQ(h264.StreamCaps().bitRate.maximum, 8192u);
    EXPECT_EQ(h264.StreamCaps().resolutions.size(), 2u);

    TestChannel mjpeg(driver, norvane::kChannelCodecMJPEG);
    mjpeg.LoadStreamCaps(&driver);
    EXPECT_EQ(mjpeg.StreamCaps().frameRate.maximum, 15u);

    TestChannel mpeg4(driver, norvane::kChannelCodecMPEG4);
    mpeg4.LoadStreamCaps(&driver);
    EXPECT_EQ(mpeg4.StreamCaps().bitRate.maximum, 4096u) << "codec absent: defaults";
    EXPECT_TRUE(mpeg4.StreamCaps().resolutions.empty());

    driver.SetCustomParameter(7, "");
    h264.LoadStreamCaps(&driver);
    EXPECT_EQ(h264.StreamCaps().bitRate.maximum, 8192u) << "loaded once per channel";
    TestChannel fresh(driver, norvane::kChannelCodecH264);
    fresh.LoadStreamCaps(&driver);
    EXPECT_EQ(fresh.StreamCaps().bitRate.maximum, 4096u) << "empty text: defaults";
}

// ---------------------------------------------------------------------------

class RequestPostTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Listening());
        // The route reads status, body and cut under the mutex because the server answers on its
        // own threads while the test thread changes them through Answer. A 204 gets no content
        // set.
        server.Route("/nvc-cgi/admin/param.fcgi", [this](const httplib::Request&, httplib::Response& response) {
            std::lock_guard<std::mutex> guard(mutex);
            response.status = status;
            if (cut) {
                // The whole length is declared, half of the body is sent, then
                // the connection is dropped.
                const std::string half = body.substr(0, body.size() / 2);
                // Declares the whole body length, but the provider returns false once the offset
                // reaches the half, so the connection ends short of the declared length.
                response.set_content_provider(
                    body.size(), "text/plain", [half](size_t offset, size_t, httplib::DataSink& sink) {
                        return offset < half.size() && sink.write(half.data() + offset, half.size() - offset);
                    });
            } else if (status != 204) {
                response.set_content(body, "text/plain");
            }
        });
    }

    // Takes effect for the next request the route serves, under the same mutex the route reads
    // with.
    void Answer(int newStatus, std::string newBody, bool cutShort = false) {
        std::lock_guard<std::mutex> guard(mutex);
        status = newStatus;
        body = std::move(newBody);
        cut = cutShort;
    }

    // This text matches how the channel names the device in its log lines, so the expected
    // messages are built from it.
    std::string Device() const { return "device 127.0.0.1:" + std::to_string(server.Port()); }

    HttpTestServer server;
    std::mutex mutex;
    int status = 200;
    std::string body;
    bool cut = false;
};

// For each status the test checks the result, the reply (emptied on every failure), the retry
// interval and the single log line at level 1. A success sets the interval to 2000. A 404 or
// another status sets 5000. A 503 sets 2000 and is logged as a 500. An empty 200 leaves the start
// value of 1000.
TEST_F(RequestPostTest, OutcomesSetReplyRetryIntervalAndMessages) {
    const std::string form = "action=list&group=VideoCodec.Ch0";
    const std::string method = "norvane::CToviCommonChannel::RequestPost: ";
    const struct {
        const char* reason;
        int status;
        std::string body;
        bool result;
        std::string reply;
        uint32_t retry;  // 0: unchanged from the start value 1000
        std::string message;
    } cases[] = {
        {"200 with a body", 200, "VideoCodec.Ch0.St0.enable=yes\r\n", true, "VideoCodec.Ch0.St0.enable=yes\r\n", 2000,
         ""},
        {"204", 204, "", true, "", 2000, ""},
        {"200 with an empty body", 200, "", false, "", 0,
         method + Device() + " sent incorrect response for \"" + form + "\" request. Response is empty"},
        {"404", 404, "", false, "", 5000, method + "The \"" + form + "\" URL was not found on " + Device()},
        {"other status", 418, "teapot", false, "", 5000,
         method + Device() + " is unable to process \"" + form + "\" request. HTTP status code is 418"},
        {"503 reads as a server error", 503, "", false, "", 2000,
         method + Device() + " returns \"500: Internal Server Error\" status during processing of \"" + form +
             "\" request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        FakeDriver driver;
        TestChannel channel(DriverFor(driver, server.Port()), norvane::kChannelCodecH264);
        Answer(c.status, c.body);
        std::string reply = "stale";
        EXPECT_EQ(channel.RequestPost(form, reply), c.result);
        EXPECT_EQ(reply, c.reply);
        EXPECT_EQ(channel.RetryInterval(), c.retry == 0 ? 1000u : c.retry);
        const auto lines = driver.Lines();
        if (c.message.empty()) {
            EXPECT_TRUE(lines.empty());
        } else {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].text, c.message);
            EXPECT_EQ(lines[0].level, 1u);
        }
    }
    // The last request must be a POST carrying the form as its body.
    ASSERT_FALSE(server.Requests().empty());
    EXPECT_EQ(server.Requests().back().body, form);
    EXPECT_EQ(server.Requests().back().method, "POST");
}

// Repeated 500s give intervals of 2000, 4000, 8000, 16000 and then 30000, because the interval is
// held to 30000. Only the first is logged. After a success resets the interval to 2000, the next
// 500 gives 4000 and is logged again.
TEST_F(RequestPostTest, ServerErrorsDoubleTheIntervalAndLogOnce) {
    FakeDriver driver;
    TestChannel channel(DriverFor(driver, server.Port()), norvane::kChannelCodecH264);
    Answer(500, "");
    std::string reply;
    std::vector<uint32_t> intervals;
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(channel.RequestPost("action=list&group=A", reply));
        intervals.push_back(channel.RetryInterval());
    }
    EXPECT_EQ(intervals, (std::vector<uint32_t>{2000, 4000, 8000, 16000, 30000}));
    EXPECT_EQ(driver.Lines().size(), 1u) << "the same error is repeated only once";

    Answer(200, "A.b=1\r\n");
    EXPECT_TRUE(channel.RequestPost("action=list&group=A", reply));
    EXPECT_EQ(channel.RetryInterval(), 2000u);
    Answer(500, "");
    EXPECT_FALSE(channel.RequestPost("action=list&group=A", reply));
    EXPECT_EQ(channel.RetryInterval(), 4000u);
    EXPECT_EQ(driver.Lines().size(), 2u) << "a success lets the error through again";
}

TEST_F(RequestPostTest, TransportFailureAndInactiveChannel) {
    uint16_t closedPort = 0;
    {
        // The server is destroyed at the end of the block, leaving a port with no listener.
        HttpTestServer gone;
        closedPort = gone.Port();
    }
    FakeDriver driver;
    TestChannel unreachable(DriverFor(driver, closedPort), norvane::kChannelCodecH264);
    std::string reply = "stale";
    EXPECT_FALSE(unreachable.RequestPost("action=list&group=A", reply));
    EXPECT_EQ(reply, "");
    // Nothing answering gives a 100 ms interval and, on a first failure, no log line. A channel
    // marked inactive returns false with an empty reply and makes no request at all.
    EXPECT_EQ(unreachable.RetryInterval(), 100u);
    EXPECT_TRUE(driver.Lines().empty());

    FakeDriver driver2;
    TestChannel stopped(DriverFor(driver2, server.Port()), norvane::kChannelCodecH264);
    stopped.active = false;
    Answer(200, "A.b=1\r\n");
    reply = "stale";
    EXPECT_FALSE(stopped.RequestPost("action=list&group=A", reply));
    EXPECT_EQ(reply, "");
    EXPECT_TRUE(server.Requests().empty()) << "a stopping channel sends nothing";
}

TEST_F(RequestPostTest, TransportFailuresBackOffAndAnAnswerStartsOver) {
    // A reply cut short counts as a transport failure: nothing of it reaches
    // the caller, and the device is asked again ever later, up to 2 s.
    FakeDriver driver;
    TestChannel channel(DriverFor(driver, server.Port()), norvane::kChannelCodecH264);
    const std::string form = "action=list&group=VideoCodec.Ch0.St0";
    const std::string whole = StaleReply("h264");
    std::string reply;
    std::vector<uint32_t> intervals;
    Answer(200, whole, true);
    for (int i = 0; i < 7; ++i) {
        reply = "stale";
        EXPECT_FALSE(channel.RequestPost(form, reply));
        EXPECT_EQ(reply, "");
        intervals.push_back(channel.RetryInterval());
    }
    // Cut-short replies double the interval from 100 until it is held at 2000, so 1600 is followed
    // by 2000 and not 3200. The outage is logged once, at level 2.
    EXPECT_EQ(intervals, (std::vector<uint32_t>{100, 200, 400, 800, 1600, 2000, 2000}));
    ASSERT_EQ(driver.Lines().size(), 1u) << "logged once while it goes on";
    EXPECT_EQ(driver.Lines()[0].level, 2u);
    EXPECT_EQ(driver.Lines()[0].text, "norvane::CToviCommonChannel::RequestPost: " + Device() +
                                          " broke off the response to \"" + form +
                                          "\" request; the partial response is discarded");

    // A server error after the outage waits as after a single transport
    // failure, and the next transport failure starts the back-off afresh.
    Answer(500, "");
    EXPECT_FALSE(channel.RequestPost(form, reply));
    EXPECT_EQ(channel.RetryInterval(), 2000u);
    Answer(200, whole, true);
    EXPECT_FALSE(channel.RequestPost(form, reply));
    EXPECT_EQ(channel.RetryInterval(), 100u);

    Answer(200, whole);
    EXPECT_TRUE(channel.RequestPost(form, reply));
    EXPECT_EQ(reply, whole);
    EXPECT_EQ(channel.RetryInterval(), 2000u);
    // A full answer clears the transport-failure count, and the interval returns to 2000.
    EXPECT_EQ(channel.TransportFailures(), 0u);

    // The same pacing when nothing answers at all.
    uint16_t closedPort = 0;
    {
        HttpTestServer gone;
        closedPort = gone.Port();
    }
    // A separate driver keeps this channel's log lines apart from those checked above.
    FakeDriver quiet;
    TestChannel unreachable(DriverFor(quiet, closedPort), norvane::kChannelCodecH264);
    intervals.clear();
    for (int i = 0; i < 7; ++i) {
        EXPECT_FALSE(unreachable.RequestPost(form, reply));
        intervals.push_back(unreachable.RetryInterval());
    }
    EXPECT_EQ(intervals, (std::vector<uint32_t>{100, 200, 400, 800, 1600, 2000, 2000}));
}

TEST_F(RequestPostTest, RejectedCredentialsAndNoPasswordInAnyLogLine) {
    const std::string user = "admin";
    const std::string password = "S3cr3t p@ss%!";
    // The server expects "other", so every request from this channel is refused whatever scheme it
    // uses.
    server.RequireCredentials(user, "other", {Challenge::DigestQopAuth});
    FakeDriver driver;
    TestChannel channel(DriverFor(driver, server.Port(), "", user, password), norvane::kChannelCodecH264);
    std::string reply;

    // Basic is offered first; learning Digest makes the sender try again, and
    // the device's refusal then reaches the channel as a 401.
    EXPECT_FALSE(channel.RequestPost("action=list&group=A", reply));
    EXPECT_EQ(channel.RetryInterval(), 5000u);
    ASSERT_EQ(driver.Lines().size(), 1u);
    EXPECT_EQ(driver.Lines()[0].text,
              "norvane::CToviCommonChannel::RequestPost: device 127.0.0.1:" + std::to_string(server.Port()) +
                  " is unable to process \"action=list&group=A\" request: "
                  "credentials are invalid");

    for (const char* form : {"action=update&group=A&b=2", "action=list&group=B"})
        EXPECT_FALSE(channel.RequestPost(form, reply));

    // The raw password, Base64 of user:password and of the password alone, and its percent and
    // plus encodings. None may appear in any log line.
    const std::string forbidden[] = {
        password,
        fennocap::test::Base64(user + ":" + password),
        fennocap::test::Base64(password),
        "S3cr3t%20p%40ss%25%21",
        "S3cr3t+p%40ss%25%21",
    };
    // The two later forms differ from the first request, so at least three lines are expected, and
    // every one of them is searched.
    EXPECT_GE(driver.Lines().size(), 3u);
    for (const auto& line : driver.Lines()) {
        for (const std::string& secret : forbidden)
            EXPECT_EQ(line.text.find(secret), std::string::npos) << line.text;
    }
}

}  // namespace
