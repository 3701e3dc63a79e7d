// Fault knobs have their effect on the wire, bad bytes get answers, and the
// device restarts on a warm boot.
#include <gtest/gtest.h>

#include "camsim/device.h"
#include "test_client.h"

namespace camsim {
namespace {

constexpr const char* kList = "/nvc-cgi/admin/param.cgi?action=list&group=Brand";

// SetUp opens the single-h264 profile with authentication off; a test may call Open again for
// another auth mode or HTTPS. The 500 ms restart outage is the window the warm-boot test probes.
class FaultsTest : public ::testing::Test {
protected:
    void SetUp() override { Open(AuthMode::None); }
    void Open(AuthMode mode, bool https = false) {
        DeviceOptions options;
        options.auth = mode;
        options.https = https;
        options.restartOutage = std::chrono::milliseconds(500);
        device_ = std::make_unique<Device>(Profile::LoadNamed("single-h264"), options);
        std::string error;
        ASSERT_TRUE(device_->Start(&error)) << error;
    }
    // Tests that expect a stall pass a short timeout so curl gives up on its own.
    test::Reply Get(const std::string& target, long timeoutMs = 5000) {
        test::Request request = test::At(device_->HttpUrl() + target);
        request.timeoutMs = timeoutMs;
        return test::Fetch(request);
    }
    // Builds a fault for requests whose path begins with path, lasting count requests.
    FaultRule Rule(FaultKind kind, const std::string& path, int status = 500, int delayMs = 0, int count = -1) {
        FaultRule rule;
        rule.kind = kind;
        rule.pathPrefix = path;
        rule.status = status;
        rule.delay = std::chrono::milliseconds(delayMs);
        rule.remaining = count;
        return rule;
    }
    std::unique_ptr<Device> device_;
};

TEST_F(FaultsTest, StatusFaultsHitTheirPathForTheirCount) {
    for (int status : {401, 404, 500, 503}) {
        // Each status gets a new rule after the previous one is used up. The rule hits twice on
        // its path and never on another path. A 401 fault carries a Digest challenge even though
        // the device asks for no credentials.
        device_->GetFaults().Add(Rule(FaultKind::Status, "/nvc-cgi/admin/param.cgi", status, 0, 2));
        EXPECT_EQ(Get(kList).status, status);
        EXPECT_EQ(Get("/operator/basic_configuration.shtml").status, 200) << "another path is untouched";
        const test::Reply second = Get(kList);
        EXPECT_EQ(second.status, status);
        if (status == 401) {
            EXPECT_NE(second.headers.find("WWW-Authenticate: Digest"), std::string::npos);
        }
        EXPECT_EQ(Get(kList).status, 200) << "the fault is used up after two requests";
    }
    // An empty prefix also matches kList. The 204 reply has no body, and the request log records
    // its status.
    device_->GetFaults().Add(Rule(FaultKind::Status, "", 204, 0, 1));
    const test::Reply empty = Get(kList);
    EXPECT_EQ(empty.status, 204);
    EXPECT_TRUE(empty.body.empty());
    EXPECT_EQ(device_->Requests().All().back().status, 204);
}

TEST_F(FaultsTest, DeliveryFaultsShapeTheReply) {
    const std::string normal = Get(kList).body;
    ASSERT_FALSE(normal.empty());

    // Delay holds the reply for the given milliseconds but leaves the body unchanged.
    device_->GetFaults().Add(Rule(FaultKind::Delay, "/nvc-cgi", 0, 300, 1));
    const test::Reply late = Get(kList);
    EXPECT_EQ(late.body, normal);
    EXPECT_GE(late.elapsed.count(), 300);

    // The reply is trickled with a 5 ms step, so it takes at least 50 ms while curl still receives
    // every byte.
    device_->GetFaults().Add(Rule(FaultKind::Trickle, "/nvc-cgi", 0, 5, 1));
    const test::Reply trickled = Get(kList);
    EXPECT_EQ(trickled.code, CURLE_OK);
    EXPECT_EQ(trickled.body, normal) << "trickled bytes arrive whole";
    EXPECT_GE(trickled.elapsed.count(), 50);

    // Closing mid-body leaves curl with fewer bytes than announced, which it reports as a partial
    // file.
    device_->GetFaults().Add(Rule(FaultKind::CloseMidBody, "/nvc-cgi", 0, 0, 1));
    const test::Reply cut = Get(kList);
    EXPECT_EQ(cut.code, CURLE_PARTIAL_FILE);
    EXPECT_LT(cut.body.size(), normal.size());

    device_->GetFaults().Add(Rule(FaultKind::Malformed, "/nvc-cgi", 0, 0, 1));
    const test::Reply garbled = Get(kList);
    EXPECT_NE(garbled.code, CURLE_OK);
    // A malformed reply counts as no answer, so the log shows status 0.
    EXPECT_EQ(device_->Requests().All().back().status, 0) << "no proper answer was given";

    device_->GetFaults().Add(Rule(FaultKind::Stall, "/nvc-cgi", 0, 0, 1));
    // The 700 ms timeout ends the stalled request; the next request on a new connection is served
    // normally.
    const test::Reply stalled = Get(kList, 700);
    EXPECT_EQ(stalled.code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(Get(kList).body, normal) << "only the stalled connection hangs";
}

TEST_F(FaultsTest, StopEndsStalledConnections) {
    // No count is given, and an empty prefix stalls this request.
    device_->GetFaults().Add(Rule(FaultKind::Stall, ""));
    std::thread client([this] { Get(kList, 20000); });
    // Waits up to two seconds until the request is logged, so Stop finds a connection that is
    // already stalled.
    for (int i = 0; i < 200 && device_->Requests().Count() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto start = std::chrono::steady_clock::now();
    device_->Stop();
    // Stop must return well before the client's 20-second timeout; the thread is joined only
    // afterwards.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    client.join();
}

TEST_F(FaultsTest, CredentialFaults) {
    Open(AuthMode::Digest);
    test::Request request = test::At(device_->HttpUrl() + kList);
    request.authMask = CURLAUTH_DIGEST;
    request.user = "admin";
    request.password = "admin";
    EXPECT_EQ(test::Fetch(request).status, 200);

    // RejectAll refuses even the right password. StaleNonce answers 401 with stale=true. AcceptAny
    // takes a wrong password but not a missing one.
    device_->GetFaults().SetCredentialFault(CredentialFault::RejectAll);
    EXPECT_EQ(test::Fetch(request).status, 401);

    device_->GetFaults().SetCredentialFault(CredentialFault::StaleNonce);
    const test::Reply stale = test::Fetch(request);
    EXPECT_EQ(stale.status, 401);
    EXPECT_NE(stale.headers.find("stale=true"), std::string::npos);

    device_->GetFaults().SetCredentialFault(CredentialFault::AcceptAny);
    request.password = "wrong";
    EXPECT_EQ(test::Fetch(request).status, 200);
    request.authMask = CURLAUTH_NONE;
    EXPECT_EQ(test::Fetch(request).status, 401) << "a request without credentials is still refused";
}

TEST_F(FaultsTest, WarmBootTakesEveryInterfaceDownAndKeepsTheTree) {
    const std::uint16_t port = device_->HttpPort();
    // This setting must survive the restart.
    ASSERT_EQ(Get("/nvc-cgi/admin/param.fcgi?action=update&group=VideoCodec.Ch0.St0.h264&maxfps=7").body,
              "#200|OK|update");
    EXPECT_EQ(Get("/nvc-cgi/admin/param.fcgi?action=update&group=System.Power&control=warmboot").body,
              "#200|OK|update");
    // The outage lasts 500 ms; the reply above went out before it began.
    bool refused = false;
    // Probes for up to 50 tries until a connection is refused, which shows the listener really
    // went down.
    for (int i = 0; i < 50 && !refused; ++i) {
        refused = Get(kList, 1000).code == CURLE_COULDNT_CONNECT;
        if (!refused)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(refused);
    ASSERT_TRUE(device_->WaitRestarted(std::chrono::seconds(10)));
    // After restart the device listens on the same port, has counted exactly one restart and still
    // holds maxfps=7. The power control reads "none" again.
    EXPECT_EQ(device_->HttpPort(), port);
    EXPECT_EQ(device_->RestartCount(), 1u);
    EXPECT_NE(Get("/nvc-cgi/admin/param.cgi?action=list&group=VideoCodec.Ch0.St0.h264").body.find("maxfps=7\r\n"),
              std::string::npos);
    EXPECT_EQ(device_->GetParameter("System.Power.control"), "none") << "a boot request is not a setting";
}

TEST_F(FaultsTest, BytesThatAreNoRequestGetAnAnswerAndALogLine) {
    struct Case {
        std::string bytes;
        const char* statusLine;
        const char* reason;
    } cases[] = {
        {std::string("\x16\x03\x01\x00\x05hello\r\n\r\n", 14), "HTTP/1.1 400", "a TLS hello on the plain port"},
        {"GET /x HTTP/1.1 extra\r\n\r\n", "HTTP/1.1 400", "a request line with four parts"},
        {"GET nopath HTTP/1.1\r\n\r\n", "HTTP/1.1 400", "a target that is no path"},
        {"GET / HTTP/2.0\r\n\r\n", "HTTP/1.1 505", "a version we do not speak"},
        {"GET / HTTP/1.1\r\nNo colon here\r\n\r\n", "HTTP/1.1 400", "a header line without a colon"},
        {"POST / HTTP/1.1\r\nContent-Length: 12x\r\n\r\n", "HTTP/1.1 400", "a length that is no number"},
        {"POST / HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", "HTTP/1.1 413", "a body beyond the bound"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 411", "chunked bodies are refused"},
        {"GET / HTTP/1.1\r\nX: " + std::string(20000, 'a'), "HTTP/1.1 431", "a head that never ends"},
    };
    // Every row must add exactly one log entry, even though none of them is a proper request.
    for (const Case& row : cases) {
        const std::size_t before = device_->Requests().Count();
        const std::string reply = test::RawExchange(device_->HttpPort(), row.bytes);
        // rfind(x, 0) == 0 checks that the reply begins with the status line.
        EXPECT_EQ(reply.rfind(row.statusLine, 0), 0u) << row.reason << ": " << reply.substr(0, 40);
        EXPECT_EQ(device_->Requests().Count(), before + 1) << row.reason;
    }
    EXPECT_EQ(Get(kList).status, 200) << "the device still serves";
}

TEST_F(FaultsTest, PipelinedRequestsOnOneConnectionAreAnsweredInOrder) {
    // The POST body is exactly the 32 characters "action=list&group=Network.eth0.m", so the group
    // name is cut short and unknown. The third request begins right after the body. Its
    // Connection: close ends the exchange.
    const std::string reply = test::RawExchange(
        device_->HttpPort(),
        "GET /nvc-cgi/admin/param.cgi?action=list&group=Version.firmware HTTP/1.1\r\nHost: x\r\n\r\n"
        "POST /nvc-cgi/admin/param.fcgi HTTP/1.1\r\nHost: x\r\nContent-Length: "
        "32\r\n\r\naction=list&group=Network.eth0.m"
        "GET /nvc-cgi/admin/param.cgi?action=list&group=Brand.brand HTTP/1.1\r\nConnection: close\r\n\r\n");
    const std::size_t first = reply.find("Version.firmware=");
    const std::size_t second = reply.find("#401|BAD REQUEST|list|not found group parameter|");
    const std::size_t third = reply.find("Brand.brand=CAP");
    ASSERT_NE(first, std::string::npos) << reply;
    ASSERT_NE(second, std::string::npos) << "the body ends at its length, not at the next request";
    ASSERT_NE(third, std::string::npos);
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
}

TEST_F(FaultsTest, HttpsServesTheSameDevice) {
    Open(AuthMode::Basic, true);
    test::Request request = test::At("https://127.0.0.1:" + std::to_string(device_->HttpsPort()) + kList);
    // insecure turns off curl's certificate checks for the device's certificate. The request log
    // marks the request as HTTPS.
    request.insecure = true;
    request.authMask = CURLAUTH_BASIC;
    request.user = "admin";
    request.password = "admin";
    const test::Reply reply = test::Fetch(request);
    EXPECT_EQ(reply.code, CURLE_OK);
    EXPECT_EQ(reply.status, 200);
    EXPECT_NE(reply.body.find("Brand.brand=CAP"), std::string::npos);
    EXPECT_TRUE(device_->Requests().All().back().https);
    // Plain HTTP keeps working next to it.
    request.url = device_->HttpUrl() + kList;
    EXPECT_EQ(test::Fetch(request).status, 200);
}

TEST_F(FaultsTest, ExpectContinueGetsTheGoAheadBeforeTheBody) {
    // No body follows the head, so the reply must start with the 100 Continue line before anything
    // else.
    const std::string reply =
        test::RawExchange(device_->HttpPort(),
                          "POST /nvc-cgi/admin/param.fcgi HTTP/1.1\r\n"
                          "Expect: 100-continue\r\nContent-Length: 23\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(reply.rfind("HTTP/1.1 100 Continue\r\n\r\n", 0), 0u) << reply;
}

}  // namespace
}  // namespace camsim
