/*
 * Table-driven tests for the rtsp_request functions that build request URLs and header lines. They
 * cover the base URL from Content-Base or host, port and path; the stream path of a device
 * location; the track URL from a base and an SDP control; the Transport line per mode; and Basic
 * and Digest Authorization lines. Each function is checked alone with fixed inputs, and an empty
 * string or nullopt marks a refused input.
 */
#include "media/rtsp_request.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace norvane {
namespace {

using namespace rtsp_request;

TEST(RtspRequestTest, BaseUrl) {
    const struct {
        const char* contentBase;
        const char* path;
        const char* expected;
        const char* reason;
    } cases[] = {
        {"", "live/ch1", "rtsp://cam:554/live/ch1", "path without '/'"},
        {"", "/live/ch1", "rtsp://cam:554/live/ch1", "a leading '/' gives the same URL"},
        {"", "//live", "rtsp://cam:554/live", "every leading '/' is dropped"},
        {"", "", "rtsp://cam:554/", "no path"},
        {"rtsp://other:8554/x/", "live", "rtsp://other:8554/x/", "a stored Content-Base wins"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BaseUrl(c.contentBase, "cam", 554, c.path), c.expected) << c.reason;
}

// A control character anywhere, in the path or the authority, gives nullopt, while a space is
// kept; otherwise the result is the text from the first '/' after the authority, or the whole
// location when there is no scheme.
TEST(RtspRequestTest, StreamPathOfADeviceLocation) {
    using namespace std::string_view_literals;
    // The NUL case uses a string_view literal so the bytes after the NUL are kept; a plain const
    // char* would end at it.
    const struct {
        std::string_view url;
        std::optional<std::string> expected;
        const char* reason;
    } cases[] = {
        {"rtsp://10.0.0.5:8554/live/one", "/live/one", "the path after the authority"},
        {"rtsp://10.0.0.5:8554", "", "no path after the authority"},
        {"rtsp://10.0.0.5/a/b?x=1", "/a/b?x=1", "the query stays with the path"},
        {"stream/two", "stream/two", "without a scheme the location is the path"},
        {"://", "", "a scheme and nothing else"},
        {"rtsp://h/a b", "/a b", "a space is not a control character"},
        {"rtsp://h/live\0X-Injected: 1"sv, std::nullopt, "NUL"},
        {"rtsp://h/live\vX-Injected: 1", std::nullopt, "vertical tab"},
        {"rtsp://h/live\rX-Injected: 1", std::nullopt, "lone CR"},
        {"live\nX-Injected: 1", std::nullopt, "LF in a bare path"},
        {"rtsp://h/live\t", std::nullopt, "tab"},
        {"rtsp://h/live\x7f", std::nullopt, "DEL"},
        {"rtsp://h\x1b/live", std::nullopt, "escape in the authority"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StreamPath(std::string(c.url)), c.expected) << c.reason;
}

TEST(RtspRequestTest, TrackUrl) {
    const struct {
        const char* base;
        const char* control;
        const char* expected;
        const char* reason;
    } cases[] = {
        {"rtsp://h:554/x/", "track1", "rtsp://h:554/x/track1", "relative control after a base with '/'"},
        {"rtsp://h:554/x", "track1", "rtsp://h:554/x/track1", "relative control after a base without '/'"},
        {"rtsp://h:554/x/", "/track1", "rtsp://h:554/x/track1", "control with its own '/'"},
        {"rtsp://h:554/x/", "rtsp://other/video", "rtsp://other/video", "absolute control is used unchanged"},
        {"rtsp://h:554/x/", "", "rtsp://h:554/x/", "no control leaves the base URL"},
        {"", "track1", "", "no base URL"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TrackUrl(c.base, c.control), c.expected) << c.reason;
}

// RTP/AVP, or an empty profile, is sent as RTP/AVP/UDP or RTP/AVP/TCP; other profiles are sent
// unchanged, and the interleaved mode drops client_port.
TEST(RtspRequestTest, TransportLineForEachMode) {
    const struct {
        const char* profile;
        std::uint32_t transport;
        const char* expected;
        const char* reason;
    } cases[] = {
        {"RTP/AVP", kRtpOverUdp, "Transport: RTP/AVP/UDP;unicast;client_port=5000-5001\r\n", "UDP"},
        {"", kRtpOverUdp, "Transport: RTP/AVP/UDP;unicast;client_port=5000-5001\r\n", "no profile in the SDP"},
        {"RTP/AVP", kRtpOverTcp, "Transport: RTP/AVP/TCP;unicast;client_port=5000-5001\r\n", "TCP"},
        {"RTP/AVP", kRtpInterleaved, "Transport: RTP/AVP/TCP;unicast\r\n", "interleaved names no port"},
        {"RTP/SAVP", kRtpOverUdp, "Transport: RTP/SAVP;unicast;client_port=5000-5001\r\n",
         "other profiles are sent as written"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TransportLine(c.profile, c.transport, 5000, 5001), c.expected) << c.reason;
}

// The line is empty when user:password is too long: 30 + 1 + 41 = 72 bytes pass, 30 + 1 + 42 = 73
// do not.
TEST(RtspRequestTest, BasicAuthorization) {
    EXPECT_EQ(BasicAuthorizationLine("admin", "secret"), "Authorization: Basic YWRtaW46c2VjcmV0\r\n");
    const std::string user(30, 'u');
    EXPECT_FALSE(BasicAuthorizationLine(user, std::string(41, 'p')).empty());  // 72 bytes in all
    EXPECT_TRUE(BasicAuthorizationLine(user, std::string(42, 'p')).empty());   // 73: does not fit
}

// Responses computed independently (RFC 2617 without qop).
TEST(RtspRequestTest, DigestAuthorization) {
    EXPECT_EQ(DigestAuthorizationLine("DESCRIBE", "rtsp://127.0.0.1:8554/stream", "admin", "secret",
                                      "GStreamer RTSP Server", "df7bf9148eaf39c8"),
              "Authorization: Digest username=\"admin\", realm=\"GStreamer RTSP Server\", "
              "nonce=\"df7bf9148eaf39c8\", uri=\"rtsp://127.0.0.1:8554/stream\", "
              "response=\"f9715d7a27eee35876c49fa912df6d3b\"\r\n");
    // The SETUP URI keeps its trailing '/', and only the response field is checked.
    EXPECT_NE(DigestAuthorizationLine("SETUP", "rtsp://127.0.0.1:8554/stream/", "admin", "secret",
                                      "GStreamer RTSP Server", "df7bf9148eaf39c8")
                  .find("response=\"62bf25cacc107f089a093f4782d24a84\""),
              std::string::npos);
    // An empty password or an empty nonce yields no line at all, rather than a response computed
    // from empty values.
    EXPECT_EQ(DigestAuthorizationLine("DESCRIBE", "rtsp://h/", "admin", "", "r", "n"), "");
    EXPECT_EQ(DigestAuthorizationLine("DESCRIBE", "rtsp://h/", "admin", "secret", "r", ""), "");
}

}  // namespace
}  // namespace norvane
