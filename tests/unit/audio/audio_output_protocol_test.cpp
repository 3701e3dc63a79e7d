// The talk-back wire format and the device requests, byte for byte.

#include <gtest/gtest.h>

#include <string>

#include "audio/audio_output_protocol.h"

namespace norvane {
namespace {

// The 64-byte header stores its lengths little-endian. The header length 64 is at byte 0, and the
// total length at byte 12 (64 + 160 = 224 = 0xE0). The device audio output starts at byte 40.
TEST(AudioOutputProtocol, HeaderOfA160ByteFrame) {
    TalkbackHeader header;
    ASSERT_TRUE(BuildTalkbackHeader(160, 3, header));
    const TalkbackHeader expected = {
        0x40, 0x00, 0x00, 0x00,                                      // header length 64
        'F',  'O',  'O',  'D',                                       // magic
        0x00, 'N',  'E',  'T',                                       // second magic
        0xE0, 0x00, 0x00, 0x00,                                      // total length 64 + 160 = 224
        0,    0,    0,    0,    0, 0, 0, 0,                          // not assigned
        0x82, 0x01,                                                  // 0x0182
        0x05,                                                        // 5
        0,    0,    0,    0,    0,                                   // not assigned
        0,    0,    0,    0,                                         // 0
        0,    0,    0,    0,                                         // 0
        0x03, 0x00, 0x00, 0x00,                                      // device audio output 3
        0,    0,    0,    0,                                         // 0
        0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // not assigned
    };
    EXPECT_EQ(header, expected);
}

TEST(AudioOutputProtocol, HeaderLengthsAtTheLimits) {
    TalkbackHeader header;
    // Sound length 0xFFFFFFFF - 64 makes the total exactly 0xFFFFFFFF. One byte more would not fit
    // in 32 bits, so the build fails instead of wrapping. The output 0x01020304 checks byte order:
    // 0x04 sits at byte 40 and 0x01 at byte 43.
    ASSERT_TRUE(BuildTalkbackHeader(0xFFFFFFFFu - 64, 0x01020304, header));
    EXPECT_EQ(header[12], 0xFF);
    EXPECT_EQ(header[15], 0xFF) << "total length exactly 0xFFFFFFFF";
    EXPECT_EQ(header[40], 0x04);
    EXPECT_EQ(header[43], 0x01) << "output number little-endian";
    EXPECT_FALSE(BuildTalkbackHeader(0xFFFFFFFFu - 63, 0, header)) << "the total length would wrap";
}

TEST(AudioOutputProtocol, RequestTexts) {
    // The output number becomes part of the parameter group name.
    EXPECT_EQ(AudioOutputPortRequest(1), "/nvc-cgi/admin/param.cgi?action=list&group=AudioOut.Ch1.tcp.port");
    struct Row {
        uint16_t volume;
        const char* part;
        const char* reason;
    };
    // Volumes above 255 are clamped, so 300 and 255 both send 255. Values 1 to 254 are sent as
    // they are, and 0 leaves out the volume field altogether.
    for (const Row& row : {Row{300, "&volume=255", "above 254 is sent as 255"}, Row{255, "&volume=255", "maximum"},
                           Row{254, "&volume=254", "highest sent as is"}, Row{1, "&volume=1", "lowest sent"},
                           Row{0, "", "0 leaves the device's volume alone"}}) {
        EXPECT_EQ(
            AudioOutputUpdateRequest(0, row.volume),
            std::string("/nvc-cgi/admin/param.cgi?action=update&group=AudioOut.Ch0&enable=yes&standard=line-mono") +
                row.part + "&source=tcp")
            << row.reason;
    }
}

// Only the exact key for the requested output counts, on whichever line it appears, and its value
// must be plain digits that fit in 16 bits. An error reply, an empty value, a sign, a leading
// blank, a longer key name or a number above 65535 all give 0, the same as a device naming no
// port.
TEST(AudioOutputProtocol, PortFromReply) {
    struct Row {
        const char* reply;
        uint16_t port;
        const char* reason;
    };
    for (const Row& row : {
             Row{"AudioOut.Ch0.tcp.port=9000\r\n", 9000, "plain"},
             Row{"AudioOut.Ch0.tcp.port=9000", 9000, "no line end"},
             Row{"AudioOut.Ch1.tcp.port=9001\r\nAudioOut.Ch0.tcp.port=9000\r\n", 9000, "among other outputs"},
             Row{"AudioOut.Ch0.tcp.port=0\r\n", 0, "the device names no port"},
             Row{"AudioOut.Ch0.tcp.port=\r\n", 0, "empty"},
             Row{"#401|BAD REQUEST|list|not found group parameter|", 0, "no such group"},
             Row{"AudioOut.Ch0.tcp.port=65536\r\n", 0, "beyond 16 bits is not wrapped"},
             Row{"AudioOut.Ch0.tcp.port=99999999999\r\n", 0, "far beyond"},
             Row{"AudioOut.Ch0.tcp.port=-1\r\n", 0, "sign"},
             Row{"AudioOut.Ch0.tcp.port= 9000\r\n", 0, "blank before the number"},
             Row{"AudioOut.Ch0.tcp.portx=9000\r\n", 0, "longer name"},
         }) {
        EXPECT_EQ(AudioOutputPortFromReply(row.reply, 0), row.port) << row.reason;
    }
}

// By these cases, a refusal is a '#' status line whose code is not 200; an empty reply or a
// parameter line is not one.
TEST(AudioOutputProtocol, RefusalLines) {
    EXPECT_FALSE(IsParameterRefusal("#200|OK|update"));
    EXPECT_FALSE(IsParameterRefusal(""));
    EXPECT_TRUE(IsParameterRefusal("#401|BAD REQUEST|update|invalid value|"));
    EXPECT_TRUE(IsParameterRefusal("#500|ERROR|update|"));
    EXPECT_FALSE(IsParameterRefusal("AudioOut.Ch0.enable=yes"));
}

}  // namespace
}  // namespace norvane
