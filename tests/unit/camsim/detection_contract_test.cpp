// Each committed profile answers the driver's detection sequence with the
// model the issue asks for. Values are picked out of the replies with a
// lookup of the test's own, the way a driver reads them.
#include <gtest/gtest.h>

#include "camsim/device.h"
#include "test_client.h"

namespace camsim {
namespace {

// Returns the value of the first "name=" that begins the reply or follows a '\n', so a key such as
// "Brand.brand" is not matched inside a longer name ending in it. The value runs up to the next
// "\r\n", or to the end of the reply if there is none. An absent name and an empty value both give
// "". Example: reply "A=1\r\nB=2\r\n" with name "B" finds "B=" at 5, after a '\n'; "\r\n" is at 8,
// so the result is substr(7, 1) = "2".
std::string Value(const std::string& reply, const std::string& name) {
    const std::string key = name + "=";
    // The search resumes one character past each rejected hit, so every occurrence is tried until
    // one starts a line.
    for (std::size_t at = reply.find(key); at != std::string::npos; at = reply.find(key, at + 1)) {
        if (at != 0 && reply[at - 1] != '\n')
            continue;
        const std::size_t end = reply.find("\r\n", at);
        // The length is end - at - key.size(), the characters between '=' and "\r\n"; npos takes
        // the rest of the reply.
        return reply.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
    }
    return {};
}

// Series by the query value of the first stream's H.264 resolutions.
int Series(const std::string& resolutions) {
    // The checks run in this order, so a list holding both "hd1080" and "uxga" counts as series 1.
    if (resolutions.find("hd1080") != std::string::npos)
        return 1;
    if (resolutions.find("uxga") != std::string::npos)
        return 2;
    if (resolutions.empty())
        return 0;
    // The tail after the last '|' must hold only digits, commas and 'x' for series 3. For example,
    // "enum|rw|640x360,1280x720" gives the tail "640x360,1280x720" and series 3, while a named
    // size such as "vga" gives 0. Without any '|', the tail starts at the second character.
    const std::size_t bar = resolutions.rfind('|');
    const std::string tail = resolutions.substr(bar == std::string::npos ? 1 : bar + 1);
    return tail.find_first_not_of("0123456789,x") == std::string::npos ? 3 : 0;
}

// One row per committed profile. Counts are strings because Value returns the reply text
// unchanged.
struct Expected {
    const char* profile;
    const char* model;
    const char* channels;
    const char* standard;
    const char* firstCodecs;  // VideoCodec.Ch0.St0.standard query choices
    int series;
    const char* audioIn;
    const char* audioOut;
    const char* inputs;
    const char* outputs;
    // Compared against System.Info.option.ptzcam not being "none", which happens only on the
    // systemInfo path.
    bool ptz;
    // Picks where the audio and I/O counts are read: System.Info when true, otherwise the AudioIn,
    // AudioOut and DIDO groups, with System.Info expected to answer with an error.
    bool systemInfo;
    const char* card;  // what GetSummary shows, "" = not asked (older series)
};

TEST(DetectionContract, ProfilesAnswerTheDetectionSequence) {
    const Expected cases[] = {
        {"single-h264", "IPN1080-S", "1", "ntsc", "enum|rw|h264", 3, "1", "1", "1", "1", false, true,
         "<NumberRecordings>3</NumberRecordings>"},
        {"ptz-dome", "IPX720-PTZ", "1", "pal", "enum|rw|h264,mjpeg", 3, "0", "0", "0", "0", true, true,
         "There is no SD"},
        {"video-server-4ch", "NVC4000", "4", "pal", "enum|rw|mpeg4,mjpeg", 0, "1", "0", "4", "4", true, false, ""},
    };
    for (const Expected& row : cases) {
        SCOPED_TRACE(row.profile);
        // Default options, so the device asks for credentials. Each request therefore sends
        // admin/admin and lets curl answer either a Basic or a Digest challenge.
        Device device(Profile::LoadNamed(row.profile));
        std::string error;
        ASSERT_TRUE(device.Start(&error)) << error;
        auto get = [&](const std::string& target) {
            test::Request request = test::At(device.HttpUrl() + target);
            request.authMask = CURLAUTH_BASIC | CURLAUTH_DIGEST;
            request.user = "admin";
            request.password = "admin";
            return test::Fetch(request);
        };
        auto list = [&](const std::string& groups) {
            return get("/nvc-cgi/admin/param.cgi?action=list&group=" + groups).body;
        };
        auto query = [&](const std::string& groups) {
            return get("/nvc-cgi/admin/param.cgi?action=query&group=" + groups).body;
        };

        // Only the status of the first page is checked.
        EXPECT_EQ(get("/operator/basic_configuration.shtml?submenuid=1").status, 200);
        const std::string brand = list("Brand");
        EXPECT_EQ(Value(brand, "Brand.brand"), "CAP");
        EXPECT_EQ(Value(brand, "Brand.prodshortname"), row.model);
        const std::string videoIn = list("VideoIn");
        EXPECT_EQ(Value(videoIn, "VideoIn.nbrofchannel"), row.channels);
        EXPECT_EQ(Value(videoIn, "VideoIn.Ch0.standard"), row.standard);
        // Two groups joined by a comma come back in one reply.
        const std::string identity = list("Version.firmware,Network.eth0.mac");
        EXPECT_FALSE(Value(identity, "Version.firmware").empty());
        // Seventeen characters fits six two-digit hex bytes with five separators.
        EXPECT_EQ(Value(identity, "Network.eth0.mac").size(), 17u);
        const std::string codecs = query("VideoCodec");
        EXPECT_EQ(Value(codecs, "VideoCodec.Ch0.St0.standard"), row.firstCodecs);
        // Pointer arithmetic skips the first eight characters, so every row's firstCodecs must
        // begin with "enum|rw|". For example, "enum|rw|h264,mjpeg" gives "h264,mjpeg", whose first
        // entry makes the key "VideoCodec.Ch0.St0.h264.resolution".
        const std::string firstCodec = row.firstCodecs + 8;  // after "enum|rw|"
        EXPECT_EQ(
            Series(Value(codecs, "VideoCodec.Ch0.St0." + firstCodec.substr(0, firstCodec.find(',')) + ".resolution")),
            row.series);
        EXPECT_EQ(Value(codecs, "VideoCodec.nbrofchannel"), row.channels);
        // The same group must also answer a list action, not only a query.
        EXPECT_FALSE(list("VideoCodec").empty());

        const std::string info = list("System.Info.*");
        if (row.systemInfo) {
            EXPECT_EQ(Value(info, "System.Info.nbrofaudioin"), row.audioIn);
            EXPECT_EQ(Value(info, "System.Info.nbrofaudioout"), row.audioOut);
            EXPECT_EQ(Value(info, "System.Info.nbrofdi"), row.inputs);
            EXPECT_EQ(Value(info, "System.Info.nbrofdo"), row.outputs);
            EXPECT_EQ(Value(info, "System.Info.option.ptzcam") != "none", row.ptz);
        } else {
            EXPECT_NE(info.find("not found group parameter"), std::string::npos);
            const std::string audio = list("AudioIn.nbrofchannel,AudioOut.nbrofchannel");
            EXPECT_EQ(Value(audio, "AudioIn.nbrofchannel"), row.audioIn);
            EXPECT_EQ(Value(audio, "AudioOut.nbrofchannel"), row.audioOut);
            const std::string io = list("DIDO");
            EXPECT_EQ(Value(io, "DIDO.DI.nbrofchannel"), row.inputs);
            EXPECT_EQ(Value(io, "DIDO.DO.nbrofchannel"), row.outputs);
        }
        // An empty card string skips the memory-card step. The ptz-dome row instead expects the
        // "There is no SD" error text in the summary.
        if (*row.card) {
            const std::string record = list("Record");
            EXPECT_FALSE(Value(record, "Record.recmode").empty());
            EXPECT_FALSE(Value(record, "Record.Storage.target").empty());
            EXPECT_NE(get("/nvc-cgi/adrdownload.cgi?action=GetSummary").body.find(row.card), std::string::npos);
        }
        // The stream-standard step: plain first, then with ".*".
        const bool plain = !Value(list("VideoCodec.Ch0.St0"), "VideoCodec.Ch0.St0.standard").empty();
        const bool starred = !Value(list("VideoCodec.Ch0.St0.*"), "VideoCodec.Ch0.St0.standard").empty();
        EXPECT_TRUE(starred);
        // The profile is loaded again only to read its asteriskRequired flag. The starred form
        // must always work, and the plain form must work exactly when that flag is off.
        EXPECT_EQ(plain, !Profile::LoadNamed(row.profile).asteriskRequired);
    }
}

}  // namespace
}  // namespace camsim
