// The device's credential check, against libcurl as an independent client and
// against the worked example of RFC 2617 section 3.5.
#include <gtest/gtest.h>

#include "camsim/authenticator.h"
#include "camsim/device.h"
#include "test_client.h"

namespace camsim {
namespace {

// Starts the named profile with the given mode and the operator/s3cret credentials. A failed start
// is reported through EXPECT, and the device is returned anyway.
std::unique_ptr<Device> StartDevice(AuthMode mode) {
    DeviceOptions options;
    options.auth = mode;
    options.user = "operator";
    options.password = "s3cret";
    auto device = std::make_unique<Device>(Profile::LoadNamed("single-h264"), options);
    std::string error;
    EXPECT_TRUE(device->Start(&error)) << error;
    return device;
}

// Fetches the Brand parameter list as operator, letting the client use only the schemes in
// authMask, which takes the CURLAUTH_* values.
test::Reply List(const Device& device, long authMask, const std::string& password) {
    test::Request request = test::At(device.HttpUrl() + "/nvc-cgi/admin/param.cgi?action=list&group=Brand");
    request.authMask = authMask;
    request.user = "operator";
    request.password = password;
    return test::Fetch(request);
}

TEST(Authentication, EachModeAcceptsItsSchemeWithTheRightPasswordOnly) {
    struct Case {
        AuthMode mode;
        long curlScheme;
        // Text that must appear in the 401 challenge headers; challengeLacks must not appear
        // there.
        const char* challengeHas;
        const char* challengeLacks;
        // The scheme name the device's request log must record for an accepted request.
        const char* logged;
    } cases[] = {
        {AuthMode::Basic, CURLAUTH_BASIC, "Basic realm=\"camsim\"", "nonce", "basic"},
        {AuthMode::Digest, CURLAUTH_DIGEST, "Digest realm=\"camsim\"", "qop", "digest"},  // RFC 2617 without qop
        {AuthMode::DigestQop, CURLAUTH_DIGEST, "qop=\"auth\"", "stale", "digest"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(AuthModeName(row.mode));
        auto device = StartDevice(row.mode);
        const test::Reply good = List(*device, row.curlScheme, "s3cret");
        EXPECT_EQ(good.status, 200);
        EXPECT_NE(good.body.find("Brand.brand=CAP"), std::string::npos);
        const auto log = device->Requests().All();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back().authScheme, row.logged);
        EXPECT_TRUE(log.back().authorized);

        EXPECT_EQ(List(*device, row.curlScheme, "wrong").status, 401);
        // CURLAUTH_NONE sends no credentials, so the plain challenge can be inspected and the log
        // records "none".
        const test::Reply challenge = List(*device, CURLAUTH_NONE, "");
        EXPECT_EQ(challenge.status, 401);
        EXPECT_NE(challenge.headers.find(row.challengeHas), std::string::npos) << challenge.headers;
        EXPECT_EQ(challenge.headers.find(row.challengeLacks), std::string::npos) << challenge.headers;
        EXPECT_EQ(device->Requests().All().back().authScheme, "none");
        // A device set to one scheme refuses the other even with the right password.
        const long otherScheme = row.mode == AuthMode::Basic ? CURLAUTH_DIGEST : CURLAUTH_BASIC;
        EXPECT_EQ(List(*device, otherScheme, "s3cret").status, 401);
    }
}

TEST(Authentication, OpenDeviceAnswersWithoutCredentials) {
    auto device = StartDevice(AuthMode::None);
    EXPECT_EQ(List(*device, CURLAUTH_NONE, "").status, 200);
    EXPECT_EQ(device->Requests().All().back().authScheme, "none");
}

// Builds a bare GET with target and path both set to uri and a single Authorization header, so
// Authenticator::Check can run without a server.
HttpRequest WithAuthorization(const std::string& uri, const std::string& header) {
    HttpRequest request;
    request.method = "GET";
    request.target = uri;
    request.path = uri;
    request.headers.emplace_back("Authorization", header);
    return request;
}

// RFC 2617 section 3.5: user Mufasa, password "Circle Of Life".
constexpr const char* kRfcNonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
// Only nc, uri and response vary between calls. User, realm, nonce, cnonce and opaque stay fixed
// at the example's values.
std::string RfcAnswer(const char* nc, const char* uri, const char* response) {
    return std::string("Digest username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"") + kRfcNonce +
           "\", uri=\"" + uri + "\", qop=auth, nc=" + nc + ", cnonce=\"0a4f113b\", response=\"" + response +
           "\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"";
}

TEST(Authentication, DigestQopMatchesTheRfcExampleAndRefusesReplays) {
    Authenticator authenticator(AuthMode::DigestQop, "Mufasa", "Circle Of Life", "testrealm@host.com");
    // A fixed nonce source makes the challenge carry the example's nonce, so the example's
    // response matches it.
    authenticator.SetNonceSource([] { return std::string(kRfcNonce); });
    EXPECT_EQ(authenticator.Challenge(false),
              "Digest realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", algorithm=MD5, "
              "qop=\"auth\"");
    const char* rfcResponse = "6629fae49393a05397450978507c4ef1";
    const AuthCheck first =
        authenticator.Check(WithAuthorization("/dir/index.html", RfcAnswer("00000001", "/dir/index.html", rfcResponse)),
                            CredentialFault::None);
    EXPECT_TRUE(first.authorized);
    EXPECT_EQ(first.scheme, "digest");
    // The same nc again is a replay; an answer for another URI is refused too.
    EXPECT_FALSE(authenticator
                     .Check(WithAuthorization("/dir/index.html", RfcAnswer("00000001", "/dir/index.html", rfcResponse)),
                            CredentialFault::None)
                     .authorized);
    // nc 00000002 is new, but the request path /other.html differs from the answer's uri, so the
    // check fails.
    EXPECT_FALSE(authenticator
                     .Check(WithAuthorization("/other.html", RfcAnswer("00000002", "/dir/index.html", rfcResponse)),
                            CredentialFault::None)
                     .authorized);
    // A nonce the device never issued is stale, so a client knows to retry.
    Authenticator fresh(AuthMode::DigestQop, "Mufasa", "Circle Of Life", "testrealm@host.com");
    // This authenticator has no fixed nonce source and never issued this nonce, so the answer is
    // refused with stale set.
    const AuthCheck unknown =
        fresh.Check(WithAuthorization("/dir/index.html", RfcAnswer("00000001", "/dir/index.html", rfcResponse)),
                    CredentialFault::None);
    EXPECT_FALSE(unknown.authorized);
    EXPECT_TRUE(unknown.stale);
}

TEST(Authentication, MalformedAuthorizationHeadersAreRefusedNotTrusted) {
    Authenticator authenticator(AuthMode::Digest, "admin", "admin", "camsim");
    const char* headers[] = {
        "Digest",                               // no parameters
        "Digest username=\"admin",              // unterminated quote
        "Digest username=admin,,realm=camsim",  // empty item
        "Digest =x",                            // no key
        "Basic !!!!",                           // not Base64
        "Basic YWRtaW4=",                       // "admin" without a colon
        "Bearer abc",                           // a scheme the device does not know
    };
    // Each header must come back unauthorized, with no credential fault injected.
    for (const char* header : headers) {
        const AuthCheck check = authenticator.Check(WithAuthorization("/", header), CredentialFault::None);
        EXPECT_FALSE(check.authorized) << header;
    }
}

}  // namespace
}  // namespace camsim
