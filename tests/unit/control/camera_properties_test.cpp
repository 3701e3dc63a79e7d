// Device detection against the in-process emulator: what each profile is
// detected as, the rules that turn replies into properties, and how a
// detection fails.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "camsim/device.h"
#include "control/camera_properties.h"
#include "control/capability_query.h"
#include "control/stream_caps.h"

namespace norvane {
namespace {

// Builds and starts a device from the named profile. started keeps the result for tests to ASSERT
// on, since a constructor cannot stop the test itself.
struct RunningDevice {
    explicit RunningDevice(const std::string& profile, camsim::DeviceOptions options = {})
        : device(camsim::Profile::LoadNamed(profile), options) {
        std::string error;
        started = device.Start(&error);
        EXPECT_TRUE(started) << error;
    }
    // The connection record the detector takes: loopback, this device's HTTP port, user admin and
    // a 3000 ms timeout. Tests pass a different password to provoke a login failure.
    DEVICE_INFO Record(const std::string& password = "admin") const {
        DEVICE_INFO record;
        record.address = "127.0.0.1";
        record.port = device.HttpPort();
        record.userName = "admin";
        record.password = password;
        record.timeout = 3000;
        return record;
    }
    camsim::Device device;
    bool started = false;
};

// Requests answered 401 are skipped, so an authentication challenge and its authenticated retry of
// the same target count once.
size_t CountRequests(camsim::Device& device, const std::string& target) {
    size_t count = 0;
    for (const auto& record : device.Requests().All()) {
        count += record.target == target && record.status != 401 ? 1 : 0;
    }
    return count;
}

// Each row gives what detection must report for one profile, from identity and counts through to
// the first stream's encodings.
TEST(CameraProperties, DetectsEachProfile) {
    struct Row {
        const char* profile;
        const char* manufacturer;
        const char* model;
        uint16_t channels;
        uint32_t standard;
        uint32_t series;
        uint16_t streams;
        uint32_t inputs, outputs, audioIn, audioOut;
        bool ptz;
        bool edgeStorage;
        std::set<uint32_t> firstEncodings;
    };
    const Row rows[] = {
        // Newer series, "WxH" lists, memory card with recordings.
        {"single-h264", "TOVI", "IPN1080-S", 1, 1, 3, 2, 1, 1, 1, 1, false, true, {kEncodingH264}},
        // A card slot without a card still reports the feature ("There is no SD").
        {"ptz-dome", "TOVI", "IPX720-PTZ", 1, 0, 3, 2, 0, 0, 0, 0, true, true, {kEncodingH264, kEncodingMJPEG}},
        // Older series without System.Info: audio and I/O counts from the fallbacks; "NVC" models steer PTZ.
        {"video-server-4ch", "TOVI", "NVC4000", 4, 0, 0, 1, 4, 4, 1, 0, false, false, {kEncodingMPEG4, kEncodingMJPEG}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.profile);
        RunningDevice running(row.profile);
        ASSERT_TRUE(running.started);
        CToviCameraProperties properties(running.Record(), 1);
        // code starts at 99, so a Detect that never writes it fails the check for 0.
        uint32_t code = 99;
        ASSERT_TRUE(properties.Detect(code)) << properties.GetErrorText();
        EXPECT_EQ(code, 0u);
        EXPECT_TRUE(properties.Detected());
        EXPECT_EQ(properties.Manufacturer(), row.manufacturer);
        EXPECT_EQ(properties.Model(), row.model);
        EXPECT_EQ(properties.VideoChannels(), row.channels);
        EXPECT_EQ(properties.VideoStandard(), row.standard);
        EXPECT_EQ(properties.Series(), row.series);
        EXPECT_EQ(properties.StreamCount(), row.streams);
        EXPECT_EQ(properties.DigitalInputs(), row.inputs);
        EXPECT_EQ(properties.DigitalOutputs(), row.outputs);
        EXPECT_EQ(properties.AudioInput().ChannelCount(), row.audioIn);
        EXPECT_EQ(properties.AudioOutput().ChannelCount(), row.audioOut);
        EXPECT_EQ(properties.PtzCapable(), row.ptz);
        EXPECT_EQ(properties.EdgeStorage(), row.edgeStorage);
        EXPECT_EQ(properties.StreamSet(0).encodings, row.firstEncodings);
        // The expectation comes from the running profile itself, so the row table needs no column
        // for it.
        EXPECT_EQ(properties.AsteriskInUri(), running.device.GetProfile().asteriskRequired);
        // A MAC such as 00:1C:63:12:34:56 is 17 characters. Without its five colons it is 12.
        EXPECT_EQ(properties.MacAddress().size(), 12u) << "colons removed";
        EXPECT_TRUE(properties.GetErrorText().empty());
    }
}

// The capability text the host keeps for a device is read back, codec by
// codec, by the channel's parameter interface: every limit must survive.
TEST(CameraProperties, StreamCapabilityTextRoundTrip) {
    // Each stream's capability text must give back, codec by codec, the same limits and resolution
    // list the detector holds.
    for (const char* profile : {"single-h264", "ptz-dome", "video-server-4ch"}) {
        SCOPED_TRACE(profile);
        RunningDevice running(profile);
        ASSERT_TRUE(running.started);
        CToviCameraProperties properties(running.Record(), 0);
        uint32_t code = 0;
        ASSERT_TRUE(properties.Detect(code));
        for (uint32_t stream = 0; stream < properties.StreamCount(); ++stream) {
            const std::string text = properties.StreamCapabilityText(stream);
            ASSERT_FALSE(text.empty());
            for (const CodecRecord& record : properties.StreamCapabilities()[stream].codecs) {
                // Maps each encoding to the name FindStreamCaps looks for in the text; anything
                // other than H.264 or MPEG-4 is taken as MJPEG.
                const char* name = record.encoding == kEncodingH264    ? "h264"
                                   : record.encoding == kEncodingMPEG4 ? "mpeg4"
                                                                       : "mjpeg";
                auto parsed = FindStreamCaps(text, name);
                ASSERT_TRUE(parsed.has_value()) << text;
                EXPECT_EQ(parsed->quality.minimum, record.caps.quality.minimum);
                EXPECT_EQ(parsed->quality.maximum, record.caps.quality.maximum);
                EXPECT_EQ(parsed->frameRate.maximum, record.caps.frameRate.maximum);
                EXPECT_EQ(parsed->bitRate.maximum, record.caps.bitRate.maximum);
                EXPECT_EQ(parsed->keyFrameInterval.maximum, record.caps.keyFrameInterval.maximum);
                // ASSERT here so the index loop below never reads past either list.
                ASSERT_EQ(parsed->resolutions.size(), record.caps.resolutions.size());
                for (size_t i = 0; i < parsed->resolutions.size(); ++i) {
                    EXPECT_EQ(parsed->resolutions[i].text, record.caps.resolutions[i].text);
                    EXPECT_EQ(parsed->resolutions[i].width, record.caps.resolutions[i].width);
                }
            }
        }
    }
}

// Each row writes one device parameter before detection and reads one property back through a
// plain function pointer, which the captureless lambdas below convert to.
TEST(CameraProperties, RepliesBecomeProperties) {
    struct Row {
        const char* reason;
        const char* parameter;
        const char* value;
        bool detected;
        std::string (*read)(const CToviCameraProperties&);
        const char* expected;
    };
    auto manufacturer = [](const CToviCameraProperties& p) {
        return p.Manufacturer();
    };
    auto standard = [](const CToviCameraProperties& p) {
        return std::to_string(p.VideoStandard());
    };
    auto mac = [](const CToviCameraProperties& p) {
        return p.MacAddress();
    };
    const Row rows[] = {
        {"brand CAP is the family's own", "Brand.brand", "CAP", true, manufacturer, "TOVI"},
        {"another brand is kept", "Brand.brand", "Acme", true, manufacturer, "Acme"},
        {"a blank brand falls back to the web address", "Brand.brand", " ", true, manufacturer, "Vazirir"},
        {"standard compares without case", "VideoIn.Ch0.standard", "PAL", true, standard, "0"},
        {"lower case pal", "VideoIn.Ch0.standard", "pal", true, standard, "0"},
        {"anything else is the other standard", "VideoIn.Ch0.standard", "secam", true, standard, "1"},
        {"MAC address loses its colons", "Network.eth0.mac", "00:1c:63:ab:cd:ef", true, mac, "001c63abcdef"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        RunningDevice running("single-h264");
        ASSERT_TRUE(running.started);
        // Set in every row so the blank-brand row has a known fallback: its expected manufacturer
        // is the name taken from this address.
        running.device.SetParameter("Brand.weburl", "http://www.vazirir.example");
        // Asserts the write took, so a failing row points at detection rather than at the setup.
        ASSERT_TRUE(running.device.SetParameter(row.parameter, row.value));
        CToviCameraProperties properties(running.Record(), 1);
        uint32_t code = 0;
        EXPECT_EQ(properties.Detect(code), row.detected) << properties.GetErrorText();
        EXPECT_EQ(row.read(properties), row.expected);
    }
}

// Each row breaks one reply so Detect fails with kDetectOther. The text names the failed check,
// except a count with a trailing letter, which fails with empty text.
TEST(CameraProperties, FailuresCarryCodeAndText) {
    struct Row {
        const char* reason;
        const char* parameter;
        const char* value;
        uint32_t code;
        const char* text;
    };
    const Row rows[] = {
        {"channel count with a letter counts as none", "VideoIn.nbrofchannel", "2a", kDetectOther, ""},
        {"no channel count at all", "VideoIn.nbrofchannel", "", kDetectOther, "Unable to detect video channel count"},
        {"no model", "Brand.prodshortname", "", kDetectOther, "Unable to detect device model"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        RunningDevice running("single-h264");
        ASSERT_TRUE(running.started);
        ASSERT_TRUE(running.device.SetParameter(row.parameter, row.value));
        CToviCameraProperties properties(running.Record(), 1);
        uint32_t code = 0;
        EXPECT_FALSE(properties.Detect(code));
        EXPECT_EQ(code, row.code);
        EXPECT_EQ(properties.GetErrorText(), row.text);
    }
}

TEST(CameraProperties, WrongPasswordAndSilentDeviceCodes) {
    RunningDevice running("single-h264");
    ASSERT_TRUE(running.started);
    CToviCameraProperties wrong(running.Record("not-the-password"), 1);
    uint32_t code = 0;
    EXPECT_FALSE(wrong.Detect(code));
    EXPECT_EQ(code, kDetectCredentials);
    // DetectionFailureMessage turns a code into user text. For the credentials and no-answer
    // codes, the detector's own text does not appear in it.
    EXPECT_EQ(DetectionFailureMessage(code, wrong.GetErrorText()),
              "Failed to get camera properties, login failed (invalid credentials)");

    DEVICE_INFO record = running.Record();
    // Stopping the device closes its port, so the next detection gets no answer at all.
    running.device.Stop();
    CToviCameraProperties silent(record, 1);
    EXPECT_FALSE(silent.Detect(code));
    EXPECT_EQ(code, kDetectNoAnswer);
    EXPECT_EQ(DetectionFailureMessage(code, ""),
              "Failed to get camera properties, device is offline or is located in unaccessible subnet");
    EXPECT_EQ(DetectionFailureMessage(kDetectOther, "Unable to detect device model"),
              "Failed to get camera properties: Unable to detect device model");

    // A reply cut short is no answer: half of "IPN1080-S" is no model name.
    camsim::DeviceOptions basic;
    basic.auth = camsim::AuthMode::Basic;  // one exchange per request: the first list is the one cut
    RunningDevice cutting("single-h264", basic);
    ASSERT_TRUE(cutting.started);
    // One fault rule on param.cgi closes the connection partway through a reply body.
    cutting.device.GetFaults().Add(camsim::FaultRule{camsim::FaultKind::CloseMidBody, "/nvc-cgi/admin/param.cgi", 0,
                                                     std::chrono::milliseconds(0), 1});
    CToviCameraProperties cut(cutting.Record(), 1);
    EXPECT_FALSE(cut.Detect(code));
    EXPECT_EQ(code, kDetectNoAnswer);
    // A cut reply counts as no answer with empty text, not as a missing model.
    EXPECT_EQ(cut.GetErrorText(), "");
}

// An input rule already off is left alone; one that drives an output is
// switched off with one request per input.
TEST(CameraProperties, InputRulesRewrittenOnlyWhenSet) {
    // The exact target the detector must send to switch the input rule off.
    const std::string update = "/nvc-cgi/admin/param.fcgi?action=update&group=Event.Rule.di&di1do=0";
    for (const char* rule : {"0", "1"}) {
        SCOPED_TRACE(rule);
        RunningDevice running("single-h264");
        ASSERT_TRUE(running.started);
        ASSERT_TRUE(running.device.SetParameter("Event.Rule.di.di1do", rule));
        CToviCameraProperties properties(running.Record(), 1);
        uint32_t code = 0;
        ASSERT_TRUE(properties.Detect(code));
        // With rule 0 no update is logged, and with rule 1 exactly one is; either way the rule
        // ends at 0.
        EXPECT_EQ(CountRequests(running.device, update), std::string(rule) == "1" ? 1u : 0u);
        EXPECT_EQ(running.device.GetParameter("Event.Rule.di.di1do").value_or(""), "0");
    }
}

// param.cgi stalls on every request, and the time-out is raised to 20 s, so only the stop can end
// Detect quickly.
TEST(CameraProperties, StopEventEndsAStalledDetection) {
    RunningDevice running("single-h264");
    ASSERT_TRUE(running.started);
    running.device.GetFaults().Add({camsim::FaultKind::Stall, "/nvc-cgi/admin/param.cgi", 0, {}, -1});
    DEVICE_INFO record = running.Record();
    record.timeout = 20000;
    CToviCameraProperties properties(record, 1);
    // After 300 ms a second thread sets the stop event and calls Abort, which must make the
    // blocked Detect return false.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        properties.StopEvent().Set();
        properties.Abort();
    });
    auto started = std::chrono::steady_clock::now();
    uint32_t code = 0;
    EXPECT_FALSE(properties.Detect(code));
    auto elapsed = std::chrono::steady_clock::now() - started;
    // Joined before properties leaves scope, so the thread never touches a destroyed object.
    stopper.join();
    EXPECT_LT(elapsed, std::chrono::seconds(5)) << "well inside the 20 s time-out";
}

// Rows show named HD sizes giving 1, uxga/sxga giving 2, all-WxH lists giving 3, and older named
// sizes, a mixed list or an empty value giving 0.
TEST(CameraProperties, SeriesFromResolutionValues) {
    struct Row {
        const char* value;
        uint32_t series;
    };
    const Row rows[] = {
        {"enum|rw|hd1080,hd720,d1", 1},
        {"enum|rw|uxga,sxga", 2},
        {"", 0},
        {"enum|rw|1920x1080,1280x720", 3},
        {"x1920x1080", 3},  // no "|": from the second character
        {"enum|rw|4cif,cif", 0},
        {"enum|rw|1920x1080,vga", 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(SeriesFromResolutionValue(row.value), row.series) << row.value;
    }
}

// Without the flag the result is rounded milliseconds per frame: 25 gives 40, 7 gives 1000/7 =
// 142.9, so 143, and 60 gives 16.7, so 17. Rate 0 gives 1000. With the flag, 30 still gives 33,
// but 60 gives the table's other form.
TEST(CameraProperties, FrameIntervalEncoding) {
    struct Row {
        uint32_t rate;
        bool hostFlag1;
        uint32_t interval;
    };
    const Row rows[] = {
        {0, false, 1000}, {25, false, 40}, {30, true, 33}, {60, false, 17}, {60, true, 0x7000003C}, {7, false, 143},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(EncodeFrameInterval(row.rate, row.hostFlag1), row.interval) << row.rate << " " << row.hostFlag1;
    }
}

// The rows place flag3 on at 5.9 but off at 5.8, flag2 on at 6.1, and flag1 on at 6.4, with all
// three on at 7.0.
TEST(CameraProperties, HostFeatureFlagsFromVersion) {
    struct Row {
        uint16_t major, minor;
        bool flag1, flag2, flag3;
    };
    const Row rows[] = {
        {5, 8, false, false, false}, {5, 9, false, false, true}, {6, 1, false, true, true},
        {6, 4, true, true, true},    {7, 0, true, true, true},
    };
    for (const Row& row : rows) {
        // A default DEVICE_INFO is enough, because setting and reading host flags makes no
        // connection.
        CToviCameraProperties properties(DEVICE_INFO(), 0);
        properties.SetHostVersion(row.major, row.minor);
        EXPECT_EQ(properties.HostFlag1(), row.flag1) << row.major << "." << row.minor;
        EXPECT_EQ(properties.HostFlag2(), row.flag2) << row.major << "." << row.minor;
        EXPECT_EQ(properties.HostFlag3(), row.flag3) << row.major << "." << row.minor;
    }
}

// ToText writes "Count=N; IsStereo=0 or 1". Parsing is strict: only IsStereo=1 means stereo, and
// an unreadable count or empty text gives zero channels and mono.
TEST(AudioCapabilities, TextForm) {
    EXPECT_EQ(CAudioCapabilities(2, true).ToText(), "Count=2; IsStereo=1");
    struct Row {
        const char* text;
        uint32_t count;
        bool stereo;
    };
    const Row rows[] = {
        {"Count=1; IsStereo=0", 1, false},
        {"Count=2; IsStereo=1", 2, true},
        {"Count=2; IsStereo=2", 2, false},  // stereo only for exactly 1
        {"Count=x; IsStereo=1", 0, false},  // anything else: no channels, mono
        {"", 0, false},
    };
    for (const Row& row : rows) {
        CAudioCapabilities capabilities(row.text);
        EXPECT_EQ(capabilities.ChannelCount(), row.count) << row.text;
        EXPECT_EQ(capabilities.IsStereo(), row.stereo) << row.text;
    }
}

}  // namespace
}  // namespace norvane
