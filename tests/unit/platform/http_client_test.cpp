/*
 * Checks the HTTP client's failure paths against the loopback address. A session opens a
 * connection, a request is opened on that connection, and a failed Send is explained through
 * LastError. Connect and Open return null and put a code in their out-parameter when they refuse
 * an argument.
 */
#include "platform/http_client.h"

#include <gtest/gtest.h>

namespace norvane::platform {
namespace {

// Nothing listens on port 1 of the loopback address.
TEST(PlatformHttpClientTest, ARefusedConnectionFailsTheSendWithItsCode) {
    HttpSession session("fennocap-test");
    ASSERT_TRUE(session.IsOpen());
    std::uint32_t error = 0;
    // Connect does not contact the server. A connection object comes back even though nothing
    // listens, and the refusal only shows up at Send.
    auto connection = HttpConnection::Connect(session, "127.0.0.1", 1, error);
    ASSERT_NE(connection, nullptr) << error;
    auto request = HttpRequest::Open(connection, "GET", "/index.html", 0, error);
    ASSERT_NE(request, nullptr) << error;
    EXPECT_TRUE(request->SetCredentials(http_auth::kBasic, "admin", "secret"));
    EXPECT_TRUE(request->AddHeader("Accept: text/plain"));
    EXPECT_FALSE(request->Send({}, 0));
    EXPECT_EQ(request->LastError(), http_error::kCannotConnect);

    EXPECT_EQ(HttpRequest::Open(connection, "", "/", 0, error), nullptr);
    EXPECT_EQ(error, http_error::kInvalidParameter);
    EXPECT_EQ(HttpConnection::Connect(session, "bad host", 80, error), nullptr);
    EXPECT_EQ(error, http_error::kInvalidUrl);
}

TEST(PlatformHttpClientTest, AClosedRequestFailsAsCancelled) {
    HttpSession session("fennocap-test");
    std::uint32_t error = 0;
    auto connection = HttpConnection::Connect(session, "127.0.0.1", 1, error);
    ASSERT_NE(connection, nullptr);
    auto request = HttpRequest::Open(connection, "GET", "/", 0, error);
    ASSERT_NE(request, nullptr);
    // Closing before Send makes the next Send fail as cancelled, so kOperationCancelled is
    // reported here instead of kCannotConnect.
    request->Close();
    EXPECT_FALSE(request->Send({}, 0));
    EXPECT_EQ(request->LastError(), http_error::kOperationCancelled);
}

}  // namespace
}  // namespace norvane::platform
