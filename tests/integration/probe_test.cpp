// The exported capability query, loaded with dlopen as a recorder loads it,
// against the device emulator: what each profile reports, both forms of the
// query, the earlier library's form, and the refusals and failures a host
// must see.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "camsim/device.h"
#include "fennocap/host_version.h"
#include "host/capability_results.h"
#include "host/driver_library.h"

namespace fennocap::host {
namespace {

using namespace std::chrono_literals;
using Outcome = RecordingCapabilityListener::Outcome;

// Loads the library as a recorder would. On failure it records a non-fatal error with the loader's
// message and returns null, so each caller must still ASSERT on the pointer to stop the test.
std::unique_ptr<DriverLibrary> LoadLibrary(const char* path) {
    std::string error;
    auto library = DriverLibrary::Load(path, error);
    EXPECT_NE(library, nullptr) << error;
    return library;
}

// Sets the host-version environment variable, overwriting any value, for as long as the object
// lives. The destructor removes it, so later tests run without a host version.
struct HostVersion {
    explicit HostVersion(const char* version) { ::setenv(norvane::ipcapture::kHostLibraryVersionVariable, version, 1); }
    ~HostVersion() { ::unsetenv(norvane::ipcapture::kHostLibraryVersionVariable); }
};

// Points a query at the emulator on loopback with the emulator's own port and credentials. The 60
// s time-out keeps a slow run from turning into a time-out failure.
CapabilityQueryRequest RequestFor(camsim::Device& device) {
    CapabilityQueryRequest request;
    request.address = "127.0.0.1";
    request.port = device.HttpPort();
    request.user = device.User();
    request.password = device.Password();
    request.timeoutMilliseconds = 60000;
    return request;
}

TEST(Probe, EachProfileWithBasicAndDigest) {
    // Each row gives a profile and an auth mode, the device name expected, the feature number of
    // the codec, and how many resolutions are expected.
    struct Row {
        const char* profile;
        camsim::AuthMode auth;
        const char* name;
        uint32_t codecFeature;
        uint32_t resolutions;
    };
    const Row rows[] = {
        {"single-h264", camsim::AuthMode::Basic, "TOVI IPN1080-S", 8, 3},
        {"single-h264", camsim::AuthMode::DigestQop, "TOVI IPN1080-S", 8, 3},
        {"ptz-dome", camsim::AuthMode::Digest, "TOVI IPX720-PTZ", 7, 4},
        {"video-server-4ch", camsim::AuthMode::Basic, "TOVI NVC4000", 6, 3},
    };
    auto library = LoadLibrary(FENNOCAP_DRIVER_LIBRARY);
    ASSERT_NE(library, nullptr);
    for (const Row& row : rows) {
        // Tags every failure in the loop with the row's profile and auth mode, so a failing row
        // can be told apart from the others.
        SCOPED_TRACE(std::string(row.profile) + " " + camsim::AuthModeName(row.auth));
        camsim::DeviceOptions options;
        options.auth = row.auth;
        // A fresh emulator for each row, so the auth mode applies from the start.
        camsim::Device device(camsim::Profile::LoadNamed(row.profile), options);
        ASSERT_TRUE(device.Start());
        RecordingCapabilityResults results;
        CapabilityQueryOutcome outcome = RunCapabilityQuery(*library, RequestFor(device), results);
        ASSERT_EQ(outcome.outcome, Outcome::kSucceeded) << outcome.message;
        EXPECT_EQ(results.deviceName, row.name);
        EXPECT_EQ(results.connection[0], "127.0.0.1");
        EXPECT_EQ(results.connection[1], std::to_string(device.HttpPort()));
        EXPECT_EQ(results.Feature(row.codecFeature), 1u);
        // Feature 11 marks the device as detected.
        EXPECT_EQ(results.Feature(11), 1u) << "detected";
        // Feature 0 carries the channel count, compared with the profile's channel list.
        EXPECT_EQ(results.Feature(0), device.GetProfile().channels.size());
        EXPECT_EQ(results.resolutions.size(), row.resolutions);
        EXPECT_FALSE(results.frameRates.empty());
        EXPECT_TRUE(results.defaultFrameRate.has_value());
        EXPECT_FALSE(results.Property("Capabilities of Recording Stream").value_or("").empty());
        EXPECT_TRUE(results.Property("Firmware version").has_value());
    }
}

// From host 6.1 on, the second and third streams are reported with their own
// texts; the frame interval of every rate is in milliseconds up to 30 fps.
TEST(Probe, SecondStreamForNewerHosts) {
    // The version is set before the library is loaded and stays set until the test ends.
    HostVersion version("6.4");
    auto library = LoadLibrary(FENNOCAP_DRIVER_LIBRARY);
    ASSERT_NE(library, nullptr);
    camsim::Device device(camsim::Profile::LoadNamed("single-h264"));
    ASSERT_TRUE(device.Start());
    RecordingCapabilityResults results;
    CapabilityQueryRequest request = RequestFor(device);
    // independent selects the other of the two query forms.
    request.independent = true;
    CapabilityQueryOutcome outcome = RunCapabilityQuery(*library, request, results);
    ASSERT_EQ(outcome.outcome, Outcome::kSucceeded) << outcome.message;
    EXPECT_EQ(results.Feature(27), 1u);
    EXPECT_EQ(results.Property("Live Stream: Supported Codecs"), "h264");
    EXPECT_EQ(results.Property("Live Stream: Supported Resolutions"), "640x360:33,1280x720:33");
    // rfind at position 0 is a prefix test: the text must start with "values=1000,500,".
    EXPECT_EQ(results.Property("Live Stream: Supported Framerates").value_or("").rfind("values=1000,500,", 0), 0u);
    EXPECT_EQ(results.Property("Audio Input Parameters"), "Count=1; IsStereo=0");
    EXPECT_EQ(results.Property("Device series"), "IPN/IPX");
    EXPECT_EQ(results.Property("File name of Preset XML Storage"), "TOVI_001C63123456.preset");
}

TEST(Probe, FailuresReachTheListener) {
    auto library = LoadLibrary(FENNOCAP_DRIVER_LIBRARY);
    ASSERT_NE(library, nullptr);
    camsim::Device device(camsim::Profile::LoadNamed("single-h264"));
    ASSERT_TRUE(device.Start());

    struct Row {
        const char* reason;
        std::string address;
        std::string password;
        uint32_t code;
        const char* message;
    };
    // The two malformed addresses share code 3 and one message. The wrong password gives code 1.
    const Row rows[] = {
        {"a port written into the address", "127.0.0.1:80", device.Password(), 3,
         "Failed to start capability fetching thread. Device address is invalid!"},
        {"a path in the address", "127.0.0.1/x", device.Password(), 3,
         "Failed to start capability fetching thread. Device address is invalid!"},
        {"wrong password", "127.0.0.1", "wrong", 1,
         "Failed to get camera properties, login failed (invalid credentials)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        // Clearing the log for each row lets the check below see only this row's requests.
        device.Requests().Clear();
        CapabilityQueryRequest request = RequestFor(device);
        request.address = row.address;
        request.password = row.password;
        RecordingCapabilityResults results;
        CapabilityQueryOutcome outcome = RunCapabilityQuery(*library, request, results);
        EXPECT_EQ(outcome.outcome, Outcome::kFailed);
        EXPECT_EQ(outcome.errorCode, row.code);
        EXPECT_EQ(outcome.message, row.message);
        // Only the address rows must send nothing. The wrong password has to reach the emulator in
        // order to be refused.
        if (row.address != "127.0.0.1") {
            EXPECT_TRUE(device.Requests().All().empty()) << "refused without traffic";
        }
    }

    camsim::DeviceOptions options;
    // The emulator is started only to get a port for the request, then stopped, so nothing answers
    // on that port and the query ends with code 2.
    camsim::Device silent(camsim::Profile::LoadNamed("single-h264"), options);
    ASSERT_TRUE(silent.Start());
    CapabilityQueryRequest request = RequestFor(silent);
    silent.Stop();
    RecordingCapabilityResults results;
    CapabilityQueryOutcome outcome = RunCapabilityQuery(*library, request, results);
    EXPECT_EQ(outcome.errorCode, 2u);
    EXPECT_EQ(outcome.message,
              "Failed to get camera properties, device is offline or is located in unaccessible subnet");
}

// The module-wide query: one object, one run at a time; Terminate ends a
// detection stalled on the device long before its time-outs.
TEST(Probe, ModuleWideQueryRules) {
    using namespace norvane::ipcapture;
    auto library = LoadLibrary(FENNOCAP_DRIVER_LIBRARY);
    ASSERT_NE(library, nullptr);
    // Resolve looks up each exported entry point by name. All four must be present before any
    // call.
    auto init = library->Resolve<InitCapabilityQueryFunction>("InitCapabilityQuery");
    auto start = library->Resolve<StartCapabilityQueryFunction>("StartCapabilityQuery");
    auto terminate = library->Resolve<TerminateCapabilityQueryFunction>("TerminateCapabilityQuery");
    auto uninit = library->Resolve<UninitCapabilityQueryFunction>("UninitCapabilityQuery");
    ASSERT_TRUE(init && start && terminate && uninit);

    camsim::Device device(camsim::Profile::LoadNamed("single-h264"));
    ASSERT_TRUE(device.Start());
    // The stall fault on param.cgi makes the detection hang inside that request.
    device.GetFaults().Add({camsim::FaultKind::Stall, "/nvc-cgi/admin/param.cgi", 0, {}, -1});

    RecordingCapabilityListener first;
    RecordingCapabilityListener second;
    RecordingCapabilityResults results;
    // Start returns 0 while no object exists.
    EXPECT_EQ(start("127.0.0.1", device.HttpPort(), "admin", "admin", &results), 0u) << "no object yet";
    EXPECT_EQ(init(&first, 0), 1u);
    // Only one object exists at a time. A second init is refused, and its listener is never
    // called.
    EXPECT_EQ(init(&second, 0), 0u) << "the first object stays";
    // A null address is refused, with no run started.
    EXPECT_EQ(start(nullptr, device.HttpPort(), "admin", "admin", &results), 0u);
    ASSERT_EQ(start("127.0.0.1", device.HttpPort(), "admin", "admin", &results), 1u);
    // While a run is active, a second start is refused.
    EXPECT_EQ(start("127.0.0.1", device.HttpPort(), "admin", "admin", &results), 0u) << "already running";

    std::this_thread::sleep_for(300ms);  // inside the stalled list request now
    auto terminated = std::chrono::steady_clock::now();
    // Terminate has to end the run stalled on the device. Its listener then gets a failure within
    // 3 s, well before the device time-out.
    EXPECT_EQ(terminate(), 1u);
    EXPECT_EQ(first.Wait(5000), Outcome::kFailed);
    EXPECT_LT(std::chrono::steady_clock::now() - terminated, 3s) << "the device time-out is 7.5 s";
    EXPECT_EQ(second.Calls(), 0);
    EXPECT_EQ(uninit(), 1u);
    // Uninit returns 1 again when called a second time.
    EXPECT_EQ(uninit(), 1u);
    // The first listener was called exactly once, by the terminated run.
    EXPECT_EQ(first.Calls(), 1) << "one outcome per run";
}

// The earlier library carries only the query, in its earlier form.
TEST(Probe, EarlierLibraryQuery) {
    auto library = LoadLibrary(FENNOCAP_KORVEX_LIBRARY);
    ASSERT_NE(library, nullptr);
    // The earlier library exports neither the driver factory nor the module-wide query.
    EXPECT_EQ(library->CreateDriver("CreateIPCapture"), nullptr);
    EXPECT_EQ(library->Symbol("CreateCapabilityQueryModule"), nullptr);
    camsim::Device device(camsim::Profile::LoadNamed("ptz-dome"));
    ASSERT_TRUE(device.Start());

    RecordingCapabilityResults results;
    CapabilityQueryOutcome outcome = RunCapabilityQuery(*library, RequestFor(device), results);
    ASSERT_EQ(outcome.outcome, Outcome::kSucceeded) << outcome.message;
    EXPECT_EQ(results.deviceName, "TOVI IPX720-PTZ");
    // Feature 1 reports PTZ for the dome.
    EXPECT_EQ(results.Feature(1), 1u) << "PTZ";

    CapabilityQueryRequest wrong = RequestFor(device);
    wrong.password = "wrong";
    RecordingCapabilityResults refused;
    outcome = RunCapabilityQuery(*library, wrong, refused);
    EXPECT_EQ(outcome.outcome, Outcome::kFailed);
    EXPECT_EQ(outcome.errorCode, 1u);
    // The earlier form gives only the short message, with code 1, for bad credentials.
    EXPECT_EQ(outcome.message, "Failed to get camera properties");
}

TEST(Probe, ResultsObjectRefusalFailsTheSave) {
    auto library = LoadLibrary(FENNOCAP_DRIVER_LIBRARY);
    ASSERT_NE(library, nullptr);
    camsim::Device device(camsim::Profile::LoadNamed("single-h264"));
    ASSERT_TRUE(device.Start());
    // For each kind of result in turn, the results object refuses to take it. Any single refusal
    // must fail the whole query with the same save message.
    for (const char* refused : {"name", "field", "feature", "resolution", "framerate", "property"}) {
        SCOPED_TRACE(refused);
        RecordingCapabilityResults results;
        results.refuse = refused;
        CapabilityQueryOutcome outcome = RunCapabilityQuery(*library, RequestFor(device), results);
        EXPECT_EQ(outcome.outcome, Outcome::kFailed);
        EXPECT_EQ(outcome.message, "Failed to save capability query results");
    }
}

}  // namespace
}  // namespace fennocap::host
