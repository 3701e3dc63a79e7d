// The device HTTP sender against a real server on 127.0.0.1: scheme learning,
// protocol fallback, read budgets, broken bodies (never handed out in part)
// and cancellation.

#include "control/http_sender.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../../support/http_test_server.h"
#include "platform/http_errors.h"

namespace {

using fennocap::test::Challenge;
using fennocap::test::HttpTestServer;
using fennocap::test::SelfSignedCertificate;
using Web::CHttpSender;
using Web::HTTP_REQUEST;
namespace http_auth = norvane::platform::http_auth;
namespace http_error = norvane::platform::http_error;
using namespace std::chrono_literals;

// Points the device at loopback with an optional user and password. The timeout is in
// milliseconds, judging by the "5 s time-out" messages that go with the 5000 default.
norvane::DEVICE_INFO Device(uint16_t port, std::string user = {}, std::string password = {}, uint32_t timeout = 5000) {
    norvane::DEVICE_INFO device;
    device.address = "127.0.0.1";
    device.port = port;
    device.userName = std::move(user);
    device.password = std::move(password);
    device.timeout = timeout;
    return device;
}

// Offers Basic unless told otherwise, so the authentication cases can start from either scheme and
// watch what the sender learns.
HTTP_REQUEST Get(const std::string& path, uint32_t authMode = HTTP_REQUEST::kAuthBasic) {
    HTTP_REQUEST request("GET", path);
    request.authMode = authMode;
    return request;
}

// Ignores ReadResponse's count and returns whatever ended up in the vector. For a broken body, the
// tests below expect that to be empty.
std::string Body(CHttpSender& sender) {
    std::vector<uint8_t> body;
    sender.ReadResponse(body);
    return std::string(body.begin(), body.end());
}

// Uses steady_clock so that a wall-clock change during a test cannot shift the elapsed-time
// bounds.
double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What the first two requests of a sender end in, for each way a server and
// a client can disagree about credentials.
struct AuthCase {
    const char* reason;
    std::vector<Challenge> offers;  // server's challenges, in order
    std::string user;
    std::string password;
    uint32_t authMode;  // what the request offers first
    // This is SendRequest's return value, which need not match the status. The rows show true with
    // a 401 where a retry with a learned scheme took place, and false with a 401 where the
    // server's scheme was the one already offered.
    bool firstResult;
    uint32_t firstStatus;
    // Zero means nothing was learned, because the offered credentials were accepted and no 401
    // reached the sender.
    uint32_t learned;  // scheme the sender keeps
    bool secondResult;
    uint32_t secondStatus;
};

class HttpSenderAuth : public ::testing::TestWithParam<AuthCase> {};

// The server demands admin/s3cret with the case's challenges in order. Two requests go out through
// one sender: the first may learn a scheme from a 401, and the second shows what is reused.
TEST_P(HttpSenderAuth, LearnsTheServersSchemeOnce) {
    const AuthCase& c = GetParam();
    SCOPED_TRACE(c.reason);
    HttpTestServer server;
    ASSERT_TRUE(server.Listening());
    server.RequireCredentials("admin", "s3cret", c.offers);
    server.ReplyText("/p", 200, "ok");

    CHttpSender sender(Device(server.Port(), c.user, c.password));
    EXPECT_EQ(sender.SendRequest(Get("/p", c.authMode)), c.firstResult);
    EXPECT_EQ(sender.StatusCode(), c.firstStatus);
    EXPECT_EQ(sender.AuthScheme(), c.learned);

    // Clearing the recorded requests leaves the Basic check below with only the second exchange's
    // traffic.
    server.ClearRequests();
    EXPECT_EQ(sender.SendRequest(Get("/p", c.authMode)), c.secondResult);
    EXPECT_EQ(sender.StatusCode(), c.secondStatus);
    // Once Digest is learned, no request of the second exchange may carry Basic credentials. rfind
    // with position 0 is a prefix test.
    if (c.learned == http_auth::kDigest) {
        for (const auto& seen : server.Requests())
            EXPECT_EQ(seen.authorization.rfind("Basic", 0), std::string::npos) << "Basic sent after Digest was learned";
    }
}

// Results may differ between the two requests for the same status, as in the wrong-password Digest
// row (false, then true, both 401), so both are checked. The "several offers" rows show that a
// Basic that is right is accepted at once even though Digest is listed first.
const AuthCase kAuthCases[] = {
    {"Basic offered to an RFC 2617 Digest server: resent with Digest, kept",
     {Challenge::DigestRfc2617},
     "admin",
     "s3cret",
     HTTP_REQUEST::kAuthBasic,
     true,
     200,
     http_auth::kDigest,
     true,
     200},
    {"Basic offered to a qop=auth Digest server",
     {Challenge::DigestQopAuth},
     "admin",
     "s3cret",
     HTTP_REQUEST::kAuthBasic,
     true,
     200,
     http_auth::kDigest,
     true,
     200},
    {"Digest offered to a Digest server: no 401 reaches the sender, nothing learned",
     {Challenge::DigestQopAuth},
     "admin",
     "s3cret",
     HTTP_REQUEST::kAuthDigest,
     true,
     200,
     0,
     true,
     200},
    {"Digest offered to a Basic-only server: resent with Basic, kept",
     {Challenge::Basic},
     "admin",
     "s3cret",
     HTTP_REQUEST::kAuthDigest,
     true,
     200,
     http_auth::kBasic,
     true,
     200},
    {"Basic to a Basic server",
     {Challenge::Basic},
     "admin",
     "s3cret",
     HTTP_REQUEST::kAuthBasic,
     true,
     200,
     0,
     true,
     200},
    {"several offers, a right Basic is accepted at once",
     {Challenge::DigestQopAuth, Challenge::Basic},
     "admin",
     "s3cret",
     HTTP_REQUEST::kAuthBasic,
     true,
     200,
     0,
     true,
     200},
    {"several offers, wrong password: the first offer (Digest) is learned and tried, its 401 returned",
     {Challenge::DigestQopAuth, Challenge::Basic},
     "admin",
     "wrong",
     HTTP_REQUEST::kAuthBasic,
     true,
     401,
     http_auth::kDigest,
     true,
     401},
    {"wrong password, Digest: the offered scheme is the server's, no second try",
     {Challenge::DigestRfc2617},
     "admin",
     "wrong",
     HTTP_REQUEST::kAuthDigest,
     false,
     401,
     http_auth::kDigest,
     true,
     401},
    {"wrong password, Basic",
     {Challenge::Basic},
     "admin",
     "wrong",
     HTTP_REQUEST::kAuthBasic,
     false,
     401,
     http_auth::kBasic,
     true,
     401},
    {"empty user, Digest server: learned scheme differs, one more try, 401 returned",
     {Challenge::DigestRfc2617},
     "",
     "",
     HTTP_REQUEST::kAuthBasic,
     true,
     401,
     http_auth::kDigest,
     true,
     401},
    {"empty user, Basic server: learned scheme is the offered one",
     {Challenge::Basic},
     "",
     "",
     HTTP_REQUEST::kAuthBasic,
     false,
     401,
     http_auth::kBasic,
     true,
     401},
    {"no credentials wanted (authMode 5) though a user is set",
     {Challenge::Basic},
     "admin",
     "s3cret",
     HTTP_REQUEST::kAuthNoCredentials,
     true,
     401,
     http_auth::kBasic,
     true,
     401},
};

INSTANTIATE_TEST_SUITE_P(Cases, HttpSenderAuth, ::testing::ValuesIn(kAuthCases));

// Digest with qop=auth on a POST: the form body must still reach the handler after the challenge
// round, and the route echoes it back so the exact bytes can be compared.
TEST(HttpSender, PostCarriesItsBodyThroughDigest) {
    HttpTestServer server;
    server.RequireCredentials("admin", "s3cret", {Challenge::DigestQopAuth});
    server.Route("/nvc-cgi/admin/param.fcgi", [](const httplib::Request& request, httplib::Response& response) {
        response.set_content("echo:" + request.body, "text/plain");
    });
    CHttpSender sender(Device(server.Port(), "admin", "s3cret"));
    HTTP_REQUEST post("POST", "/nvc-cgi/admin/param.fcgi");
    post.authMode = HTTP_REQUEST::kAuthDigest;
    const std::string form = "action=list&group=VideoCodec";
    post.body.assign(form.begin(), form.end());
    ASSERT_TRUE(sender.SendRequest(post));
    EXPECT_EQ(sender.StatusCode(), 200u);
    EXPECT_EQ(Body(sender), "echo:" + form);
}

TEST(HttpSender, NoContentReadsNothing) {
    HttpTestServer server;
    server.ReplyText("/none", 204, "");
    CHttpSender sender(Device(server.Port()));
    ASSERT_TRUE(sender.SendRequest(Get("/none")));
    EXPECT_EQ(sender.StatusCode(), 204u);
    EXPECT_EQ(sender.ContentLength(), 0u);
    // The vector is pre-filled with three bytes, so the test shows that ReadResponse clears it for
    // a 204 rather than leaving or appending to it.
    std::vector<uint8_t> body{1, 2, 3};
    EXPECT_EQ(sender.ReadResponse(body), 0u);
    EXPECT_TRUE(body.empty());
}

// A 3 MiB reply without a length is cut at 1048576 bytes. A declared 1.5 MiB body is read whole
// even though it is larger than that cut.
TEST(HttpSender, ReadBudgets) {
    HttpTestServer server;
    server.ReplyUnsized("/unsized", 3 * 1024 * 1024);
    server.Route("/sized", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(1536 * 1024, 's'), "text/plain");
    });
    CHttpSender sender(Device(server.Port()));

    ASSERT_TRUE(sender.SendRequest(Get("/unsized")));
    EXPECT_EQ(sender.ContentLength(), 0u);
    EXPECT_EQ(Body(sender).size(), 1048576u) << "a body without a length is cut at 1 MiB";

    ASSERT_TRUE(sender.SendRequest(Get("/sized")));
    EXPECT_EQ(sender.ContentLength(), 1536u * 1024);
    EXPECT_EQ(Body(sender).size(), 1536u * 1024) << "a declared length is read whole";
}

TEST(HttpSender, BodiesAreBytesNotStrings) {
    HttpTestServer server;
    // Built with an explicit length of 10, so the two NUL bytes are part of the string and must
    // come back unchanged.
    const std::string withNul("a=1\0b=2\r\n\0", 10);
    server.ReplyText("/nul", 200, withNul);
    server.ReplyText("/empty", 200, "");
    server.ReplyText("/missing", 404, "gone");
    CHttpSender sender(Device(server.Port()));

    std::string text;
    EXPECT_TRUE(Web::HttpGetText(sender, "/nul", text));
    EXPECT_EQ(text, withNul);
    EXPECT_FALSE(Web::HttpGetText(sender, "/empty", text)) << "an empty 200 is no text";
    EXPECT_TRUE(text.empty());
    EXPECT_FALSE(Web::HttpGetText(sender, "/missing", text));
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(sender.StatusCode(), 404u);
}

// A 400 KiB header makes the send fail. The challenge route then puts its one known scheme after
// 500 unknown ones. The final /ok request shows that neither case leaves the sender unusable.
TEST(HttpSender, HostileHeadersAreRefusedOrBounded) {
    HttpTestServer server;
    server.Route("/giant", [](const httplib::Request&, httplib::Response& response) {
        response.set_header("X-Filler", std::string(400 * 1024, 'g'));
        response.set_content("never", "text/plain");
    });
    // Hundreds of unknown challenges before a known one: only the first few
    // are kept, so no scheme is learned and the send fails closed.
    server.Route("/challenges", [](const httplib::Request&, httplib::Response& response) {
        response.status = 401;
        for (int i = 0; i < 500; ++i)
            response.set_header("WWW-Authenticate", "Custom" + std::to_string(i) + " realm=\"x\"");
        response.set_header("WWW-Authenticate", "Basic realm=\"x\"");
    });
    server.ReplyText("/ok", 200, "fine");
    CHttpSender sender(Device(server.Port(), "admin", "s3cret"));

    EXPECT_FALSE(sender.SendRequest(Get("/giant")));
    EXPECT_FALSE(sender.SendRequest(Get("/challenges")));
    EXPECT_EQ(sender.StatusCode(), 401u);
    EXPECT_EQ(sender.AuthScheme(), 0u);

    ASSERT_TRUE(sender.SendRequest(Get("/ok")));
    EXPECT_EQ(Body(sender), "fine");
}

// How a caller reads a body: all at once, or available size and chunks.
std::string ChunkLoop(CHttpSender& sender) {
    std::vector<uint8_t> body;
    // Stops when GetAvailableSize reports 0 or ReadChunk returns 0. The body has no statements
    // because each call adds to body, which is how the test below gets "fine" back whole.
    while (sender.GetAvailableSize() != 0 && sender.ReadChunk(body, 4096, false) != 0) {
    }
    return std::string(body.begin(), body.end());
}

// Each broken body is read three ways in turn: with ReadResponse, with the chunk loop, and with
// HttpGetText. A clean /ok request follows each one. BodyFailed must be false right after the send
// and true once the read reaches the break.
TEST(HttpSender, ABodyCutShortIsNeverHandedOutInPart) {
    HttpTestServer server;
    server.ReplyTruncated("/short", 100000, 1000);
    server.ReplyTruncated("/long-short", 1024 * 1024, 600 * 1024);
    server.ReplyStalledBody("/stall", std::string(64, 'x'), 10, 5s);
    server.Route("/chunked-short", [](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
            // One chunk, then the connection ends without the last chunk.
            return offset == 0 && sink.write("Brand.brand=CAP\r\nBrand.prod", 27);
        });
    });
    server.ReplyText("/ok", 200, "fine");
    const struct {
        const char* reason;
        const char* path;
        uint32_t error;  // 0: any
        // Only the 600 KiB case leaves this false. There, bytes past what is held back may already
        // have been handed to the chunk reader before the break.
        bool chunksSeeNothing;
    } cases[] = {
        {"closed after 1000 of 100000 declared bytes", "/short", http_error::kConnectionError, true},
        {"silent after 10 of 64 declared bytes", "/stall", http_error::kTimeout, true},
        {"chunked body without its last chunk", "/chunked-short", 0, true},
        // Past what is held back, bytes are handed out as they come; the
        // break still fails the read that meets it.
        {"closed after 600 KiB of 1 MiB", "/long-short", http_error::kConnectionError, false},
    };
    // The 300 ms time-out lets the /stall route, silent for 5 s after its first 10 bytes, end in
    // kTimeout quickly.
    CHttpSender sender(Device(server.Port(), {}, {}, 300));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        ASSERT_TRUE(sender.SendRequest(Get(c.path)));
        EXPECT_EQ(sender.StatusCode(), 200u);
        EXPECT_FALSE(sender.BodyFailed()) << "nothing was read yet";
        EXPECT_EQ(Body(sender), "");
        EXPECT_TRUE(sender.BodyFailed());
        // The chunked case gives 0 and accepts any error code.
        if (c.error != 0) {
            EXPECT_EQ(sender.LastError(), c.error);
        }

        ASSERT_TRUE(sender.SendRequest(Get(c.path)));
        const std::string chunks = ChunkLoop(sender);
        EXPECT_TRUE(sender.BodyFailed());
        if (c.chunksSeeNothing) {
            EXPECT_EQ(chunks, "");
        }

        // Pre-set so the check below shows HttpGetText clears the text on failure rather than
        // leaving it alone.
        std::string text = "stale";
        EXPECT_FALSE(Web::HttpGetText(sender, c.path, text));
        EXPECT_EQ(text, "");

        // The sender is still usable afterwards, and a whole body reads clean.
        ASSERT_TRUE(sender.SendRequest(Get("/ok")));
        EXPECT_EQ(ChunkLoop(sender), "fine");
        EXPECT_FALSE(sender.BodyFailed());
    }
    server.Release();
}

TEST(HttpSender, TrickleWithinTheTimeoutIsReadWhole) {
    HttpTestServer server;
    // Twenty bytes, 2 every 30 ms, take about 300 ms in all. Each gap is far below the 1000 ms
    // time-out, so the body arrives whole.
    server.ReplyTrickle("/slow", "0123456789abcdefghij", 2, 30ms);
    CHttpSender sender(Device(server.Port(), {}, {}, 1000));
    ASSERT_TRUE(sender.SendRequest(Get("/slow")));
    EXPECT_EQ(Body(sender), "0123456789abcdefghij");
}

TEST(HttpSender, TrickleCannotHoldARequestForever) {
    // Every piece arrives well inside the silence limit, but the whole
    // exchange is held to ten time-outs.
    HttpTestServer server;
    // 400 bytes at one every 20 ms would take about 8 s. Ten 200 ms time-outs allow only 2 s, so
    // the read fails with kTimeout well before the 6 s bound.
    server.ReplyTrickle("/slower", std::string(400, 'z'), 1, 20ms);
    CHttpSender sender(Device(server.Port(), {}, {}, 200));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(sender.SendRequest(Get("/slower")));
    const std::string body = Body(sender);
    EXPECT_EQ(body, "") << "a body that did not arrive whole in time is no body";
    EXPECT_TRUE(sender.BodyFailed());
    EXPECT_EQ(sender.LastError(), http_error::kTimeout);
    EXPECT_LT(SecondsSince(start), 6.0);
}

// A second thread calls CloseRequest 200 ms in, once while the sender waits for the head and once
// while it waits inside a stalled body. Both must end far inside the 5 s time-out.
TEST(HttpSender, CloseRequestFromAnotherThreadEndsAStalledRequest) {
    HttpTestServer server;
    server.ReplySilent("/silent", 20s);
    server.ReplyStalledBody("/half", std::string(100, 'h'), 5, 20s);
    CHttpSender sender(Device(server.Port(), {}, {}, 5000));

    // Waiting for the response head.
    auto start = std::chrono::steady_clock::now();
    std::thread closer([&] {
        std::this_thread::sleep_for(200ms);
        sender.CloseRequest();
    });
    // This blocks on the silent route until the other thread's CloseRequest ends it.
    EXPECT_FALSE(sender.SendRequest(Get("/silent")));
    closer.join();
    EXPECT_LT(SecondsSince(start), 1.5) << "a fraction of the 5 s time-out";
    EXPECT_EQ(sender.LastError(), http_error::kOperationCancelled);

    // Waiting inside the body.
    ASSERT_TRUE(sender.SendRequest(Get("/half")));
    start = std::chrono::steady_clock::now();
    // The first thread was joined above. Assigning a new thread to a still-joinable std::thread
    // would call std::terminate.
    closer = std::thread([&] {
        std::this_thread::sleep_for(200ms);
        sender.CloseRequest();
    });
    std::vector<uint8_t> body;
    sender.ReadResponse(body);
    closer.join();
    EXPECT_LT(SecondsSince(start), 1.5);
    EXPECT_EQ(body.size(), 0u) << "the 5 bytes that came are not the body";
    EXPECT_TRUE(sender.BodyFailed());
    EXPECT_EQ(sender.GetAvailableSize(), 0u) << "no request is left after closing";
    server.Release();
}

// On port 443 the sender starts on HTTPS. A plain server there makes it fall back to HTTP, and the
// second request shows it stays on HTTP.
TEST(HttpSender, Port443TriesHttpsThenStaysOnHttp) {
    HttpTestServer server(443);
    if (!server.Listening())
        GTEST_SKIP() << "cannot bind 127.0.0.1:443 (needs root and a free port)";
    server.ReplyText("/p", 200, "plain");
    CHttpSender sender(Device(443));
    EXPECT_TRUE(sender.UseHttps());
    ASSERT_TRUE(sender.SendRequest(Get("/p")));
    EXPECT_EQ(Body(sender), "plain");
    EXPECT_FALSE(sender.UseHttps());

    ASSERT_TRUE(sender.SendRequest(Get("/p")));
    EXPECT_EQ(sender.StatusCode(), 200u);
    EXPECT_FALSE(sender.UseHttps());
}

TEST(HttpSender, HttpsWithSelfSignedCertificate) {
    SelfSignedCertificate certificate;
    if (!certificate.Ok())
        GTEST_SKIP() << "the openssl tool could not make a certificate";
    HttpTestServer server(0, &certificate);
    ASSERT_TRUE(server.Listening());
    server.RequireCredentials("admin", "s3cret", {Challenge::DigestQopAuth});
    server.ReplyText("/p", 200, "secret text");

    // Any port but 443 starts on HTTP; the TLS-only device makes it switch.
    CHttpSender sender(Device(server.Port(), "admin", "s3cret"));
    EXPECT_FALSE(sender.UseHttps());
    // The device speaks only TLS, so this request makes the sender switch to HTTPS. It succeeds
    // against a self-signed certificate, which shows that Get's default flags include
    // kFlagIgnoreCertificateErrors.
    ASSERT_TRUE(sender.SendRequest(Get("/p", HTTP_REQUEST::kAuthDigest)));
    EXPECT_EQ(Body(sender), "secret text");
    EXPECT_TRUE(sender.UseHttps());

    // Without the waiver the self-signed certificate is refused.
    HTTP_REQUEST strict = Get("/p", HTTP_REQUEST::kAuthDigest);
    strict.flags &= ~HTTP_REQUEST::kFlagIgnoreCertificateErrors;
    // A new sender is used so the first sender's switch to HTTPS is not reused; only the cleared
    // flag differs.
    CHttpSender strictSender(Device(server.Port(), "admin", "s3cret"));
    EXPECT_FALSE(strictSender.SendRequest(strict));
}

TEST(HttpSender, ManySendersOnManyThreads) {
    // Each sender brings up the HTTP library if nobody has yet.
    HttpTestServer server;
    server.ReplyText("/p", 200, "ok");
    std::vector<std::thread> threads;
    std::atomic<int> successes{0};
    for (int i = 0; i < 8; ++i) {
        // Eight senders are built at the same moment on separate threads, and every one must fetch
        // "ok". The counter is atomic because the threads increment it concurrently.
        threads.emplace_back([&] {
            CHttpSender sender(Device(server.Port()));
            std::string text;
            if (Web::HttpGetText(sender, "/p", text) && text == "ok")
                ++successes;
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(successes.load(), 8);
}

TEST(HttpSender, UnreachableDeviceFailsWithoutResponse) {
    uint16_t port = 0;
    {
        // The server is destroyed at the end of this block, so nothing listens on the port
        // afterwards. The send then fails with status 0 and a non-zero LastError.
        HttpTestServer server;  // a port that was free a moment ago and is closed now
        port = server.Port();
    }
    CHttpSender sender(Device(port, {}, {}, 1000));
    EXPECT_FALSE(sender.SendRequest(Get("/p")));
    EXPECT_EQ(sender.StatusCode(), 0u);
    EXPECT_NE(sender.LastError(), 0u);
}

}  // namespace

namespace {

// A stopping owner closes the request it may be in; if its thread is between
// two requests, that close used to be forgotten by the next request, which
// then ran to its time-out while the owner waited to stop.
TEST(HttpSender, AnOwnersStopAlsoCancelsTheRequestsStartedAfterIt) {
    // With the stop event set before any request starts, CloseRequest has nothing to end, yet the
    // next SendRequest must still return at once with kOperationCancelled. Resetting the event
    // lets requests reach the server again.
    HttpTestServer server;
    server.ReplySilent("/silent", 20s);
    CHttpSender sender(Device(server.Port(), {}, {}, 5000));
    norvane::CManualEvent stop;
    sender.SetStopEvent(&stop);

    stop.Set();
    sender.CloseRequest();  // nothing under way: the close alone finds nothing
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(sender.SendRequest(Get("/silent")));
    EXPECT_LT(SecondsSince(start), 1.5) << "a fraction of the 5 s time-out";
    EXPECT_EQ(sender.LastError(), http_error::kOperationCancelled);

    stop.Reset();  // started again: requests go out as before
    server.ClearRequests();
    // The 404 result is ignored. Only the server's request count shows that the request went out.
    sender.SendRequest(Get("/missing"));  // a 404, but it reached the server
    EXPECT_EQ(server.Requests().size(), 1u);
}

}  // namespace
