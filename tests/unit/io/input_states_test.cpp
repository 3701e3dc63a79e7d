// The reader of the device's input reply and the output request texts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/input_states.h"

namespace {

using norvane::ParseInputStates;
using namespace std::string_literals;

struct InputCase {
    const char* reason;
    std::string reply;
    uint32_t count;
    std::vector<uint32_t> expected;
};

TEST(InputStates, ReadsEachInputFromTheReply) {
    const std::vector<InputCase> cases = {
        {"closed and open inputs", "DIDO.DI.Ch0.trig=close\r\nDIDO.DI.Ch1.trig=open\r\n", 2, {2, 1}},
        {"order in the reply does not matter", "DIDO.DI.Ch1.trig=close\r\nDIDO.DI.Ch0.trig=open\r\n", 2, {1, 2}},
        {"a value ends at ';'", "DIDO.DI.Ch0.trig=close;DIDO.DI.Ch1.trig=open\r\n", 1, {2}},
        {"a value ends at a bare LF", "DIDO.DI.Ch0.trig=open\nDIDO.DI.Ch1.trig=close", 2, {1, 2}},
        {"an input the reply does not mention is unknown", "DIDO.DI.Ch0.trig=open\r\n", 3, {1, 0, 0}},
        {"an unknown state word", "DIDO.DI.Ch0.trig=closed\r\nDIDO.DI.Ch1.trig=OPEN\r\n", 2, {0, 0}},
        {"the value is not trimmed", "DIDO.DI.Ch0.trig= close\r\n", 1, {0}},
        {"the name is trimmed", "  DIDO.DI.Ch0.trig \t=close\r\n", 1, {2}},
        {"cut in the middle of the value", "DIDO.DI.Ch0.trig=open\r\nDIDO.DI.Ch1.trig=clo", 2, {1, 0}},
        {"cut in the middle of the name", "DIDO.DI.Ch0.trig=open\r\nDIDO.DI.Ch1.tr", 2, {1, 0}},
        {"Ch10 does not answer for Ch1", "DIDO.DI.Ch10.trig=close\r\n", 2, {0, 0}},
        {"a device error line", "#401|BAD REQUEST|list|not found group parameter|\r\n", 1, {0}},
        {"garbage and NUL bytes", "\0\xff=close\r\n==\r\nDIDO.DI.Ch0.trig\r\n"s, 1, {0}},
        {"empty reply", "", 2, {0, 0}},
        {"no inputs asked", "DIDO.DI.Ch0.trig=close\r\n", 0, {}},
    };
    for (const InputCase& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(ParseInputStates(c.reply, c.count), c.expected);
    }
}

TEST(InputStates, RequestTexts) {
    EXPECT_EQ(norvane::InputListPath(false), "/nvc-cgi/admin/param.fcgi?action=list&group=DIDO.DI");
    EXPECT_EQ(norvane::InputListPath(true), "/nvc-cgi/admin/param.fcgi?action=list&group=DIDO.DI.Ch*");
    EXPECT_EQ(norvane::OutputSwitchPath(0, 2), "/nvc-cgi/admin/param.fcgi?action=update&group=DIDO.DO.Ch0&trig=on");
    EXPECT_EQ(norvane::OutputSwitchPath(12, 1), "/nvc-cgi/admin/param.fcgi?action=update&group=DIDO.DO.Ch12&trig=off");
    EXPECT_EQ(norvane::OutputSwitchPath(0, 0), "");
    EXPECT_EQ(norvane::OutputSwitchPath(0, 3), "");
}

TEST(InputStates, OutputReplyOutcome) {
    EXPECT_TRUE(norvane::OutputSwitchAccepted("#200|OK|update"));
    EXPECT_TRUE(norvane::OutputSwitchAccepted(""));  // 200 without a body
    EXPECT_FALSE(norvane::OutputSwitchAccepted("#401|BAD REQUEST|update|invalid value|"));
    EXPECT_FALSE(norvane::OutputSwitchAccepted("\r\n#400|BAD REQUEST|update|malformed request|"));
}

}  // namespace
