/*
 * Checks how log records reach a host sink: the level is remapped by host version, level 4 and
 * empty texts are dropped unless debug lines were asked for, and the text is formatted from
 * printf-style arguments. Further tests cover the text copy a CDebugInfo owns, the throttle that
 * thins out runs of different lines and passes an identical line once until reset, and CResultDef,
 * which keeps a level, code and message and reports them to a driver.
 */
#include "base/logging.h"

#include <gtest/gtest.h>

#include <cstdarg>

#include "support/fake_driver.h"

namespace norvane {
namespace {

TEST(LogLevelMappingTest, HostVersionDecidesWhatLevelsArrive) {
    struct Row {
        uint16_t major, minor;
        uint32_t level;
        std::optional<uint8_t> delivered;
        const char* reason;
    };
    // In short: level 4 is dropped; before 5.12 levels 3 and 100 become 2; from 5.12 through 6.2
    // level 100 becomes 3; from 6.3 level 100 passes; levels 1 and 2 never change.
    const Row rows[] = {
        {6, 3, 4, std::nullopt, "level 4 is never delivered"},
        {5, 0, 4, std::nullopt, "level 4 is never delivered, whatever the host"},
        {5, 11, 3, 2, "before 5.12 information becomes a warning"},
        {5, 11, 100, 2, "before 5.12 the opened line becomes a warning"},
        {4, 99, 3, 2, "major below 5 counts as before 5.12"},
        {5, 11, 1, 1, "errors pass unchanged"},
        {5, 12, 3, 3, "5.12 knows information"},
        {5, 12, 100, 3, "5.12 knows no level 100"},
        {6, 2, 100, 3, "6.2 knows no level 100"},
        {6, 2, 3, 3, "6.2 keeps information"},
        {6, 3, 100, 100, "6.3 takes level 100"},
        {7, 0, 100, 100, "later majors take level 100"},
        {6, 3, 2, 2, "warnings pass unchanged"},
    };
    for (const Row& row : rows) {
        // std::nullopt in a row means the record is not delivered at all.
        EXPECT_EQ(MapLogLevel(row.level, HostVersion{row.major, row.minor, 0, 0}), row.delivered)
            << row.major << "." << row.minor << " level " << row.level << ": " << row.reason;
    }
}

TEST(LogLevelMappingTest, DeliverLogHandsTheSinkOneRecordWithTheMappedLevel) {
    struct Sink : ipcapture::IHostLogSink {
        void OnLogMessage(CDebugInfoIf* record) override {
            levels.push_back(record->GetLevel());
            texts.push_back(record->GetText());
        }
        std::vector<uint8_t> levels;
        std::vector<std::string> texts;
    } sink;
    // A C-variadic lambda builds the va_list that DeliverLog takes, with va_end paired to each
    // va_start.
    auto deliver = [&](const HostVersion& version, uint32_t level, const char* format, ...) {
        va_list arguments;
        va_start(arguments, format);
        DeliverLog(&sink, version, level, format, arguments);
        va_end(arguments);
    };
    // Information at 5.11 arrives as level 2; the trailing empty %s adds nothing to the text.
    deliver(HostVersion{5, 11, 0, 0}, 3, "%s: %s is online%s", "norvane::X::Y", "Camera 10.0.0.1", "");
    deliver(HostVersion{6, 3, 0, 0}, 4, "suppressed %d", 1);
    deliver(HostVersion{6, 3, 0, 0}, 1, "%s", "");  // empty text: nothing sent
    deliver(HostVersion{6, 3, 0, 0}, 1, nullptr);
    // Only the first of the four calls reaches the sink: level 4, an empty text and a null format
    // each send nothing.
    ASSERT_EQ(sink.levels.size(), 1u);
    EXPECT_EQ(sink.levels[0], 2);
    EXPECT_EQ(sink.texts[0], "norvane::X::Y: Camera 10.0.0.1 is online");
}

// A host that asked for debug lines receives level 4 at level 4, whatever its
// version; every other level keeps its mapping.
TEST(LogLevelMappingTest, DebugLinesReachOnlyAHostThatAskedAndKeepLevelFour) {
    struct Sink : ipcapture::IHostLogSink {
        void OnLogMessage(CDebugInfoIf* record) override {
            lines.push_back(std::to_string(record->GetLevel()) + " " + record->GetText());
        }
        std::vector<std::string> lines;
    } sink;
    auto deliver = [&](const HostVersion& version, uint32_t level, const char* format, ...) {
        va_list arguments;
        va_start(arguments, format);
        DeliverLogWithDebug(&sink, version, level, format, arguments);
        va_end(arguments);
    };
    deliver(HostVersion{5, 11, 0, 0}, 4, "debug %d", 1);
    deliver(HostVersion{5, 11, 0, 0}, 3, "information");
    deliver(HostVersion{6, 3, 0, 0}, 4, "%s", "");  // empty text: nothing sent
    deliver(HostVersion{6, 2, 0, 0}, 100, "opened");
    // Level 4 reaches a 5.11 host at 4, while information at that host still drops to 2 and 100 at
    // 6.2 still becomes 3.
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"4 debug 1", "2 information", "3 opened"}));
}

TEST(DebugInfoTest, OwnsACopyOfTheText) {
    std::string text = "original";
    CDebugInfo record(3, text.c_str());
    text[0] = 'X';
    EXPECT_STREQ(record.GetText(), "original");
    EXPECT_EQ(record.GetLevel(), 3);
    CDebugInfo empty(1, "");
    EXPECT_STREQ(empty.GetText(), "");
}

TEST(ThrottleTest, ScheduleOfDifferentLinesInARow) {
    struct Row {
        uint32_t n;
        bool delivered;
        const char* reason;
    };
    // n is the counter after the call: ThrottleAdmits adds one, then admits n from 1 to 14,
    // multiples of 16 below 256, multiples of 256 below 4096, and multiples of 4096 up to 65534.
    const Row rows[] = {
        {1, true, "first lines all pass"},
        {14, true, "last of the free run"},
        {15, false, "15 is no multiple of 16"},
        {16, true, "every 16th"},
        {17, false, "between 16ths"},
        {240, true, "still every 16th"},
        {254, false, "last of the 16 band"},
        {255, false, "255 is no multiple of 256"},
        {256, true, "every 256th"},
        {272, false, "a 16th is no longer enough"},
        {3840, true, "every 256th"},
        {4094, false, "last of the 256 band"},
        {4095, false, "4095 is no multiple of 4096"},
        {4096, true, "every 4096th"},
        {8192, true, "every 4096th"},
        {61440, true, "every 4096th"},
        {65534, false, "last of the 4096 band"},
    };
    for (const Row& row : rows) {
        // Starting one below n makes the increment land on n, which the second check confirms.
        uint32_t counter = row.n - 1;
        EXPECT_EQ(ThrottleAdmits(counter), row.delivered) << "n = " << row.n << ": " << row.reason;
        EXPECT_EQ(counter, row.n);
    }
    // At 65535 the counter falls back to 4095 and the line is dropped; the
    // schedule continues from there.
    uint32_t counter = 65534;
    EXPECT_FALSE(ThrottleAdmits(counter));
    EXPECT_EQ(counter, 4095u);
    EXPECT_TRUE(ThrottleAdmits(counter));  // n = 4096
}

// A bare subclass that inherits the CLoggerInstance constructors and adds nothing, giving the
// tests an instance bound to a fake driver.
class ThrottledComponent : public CLoggerInstance {
public:
    using CLoggerInstance::CLoggerInstance;
};

TEST(ThrottleTest, TwentyDifferentLinesDeliverTheFirstFourteenAndTheSixteenth) {
    fennocap::test::FakeDriver driver;
    ThrottledComponent component(&driver);
    for (int i = 1; i <= 20; ++i) {
        // Each line differs in its request number, so the counter schedule applies: 1 to 14 pass,
        // then only 16 among 15 to 20, fifteen lines in all.
        component.LogThrottled(1, "%s: request %d failed", "norvane::Component::Retry", i);
    }
    auto texts = driver.Texts();
    ASSERT_EQ(texts.size(), 15u);
    EXPECT_EQ(texts[13], "norvane::Component::Retry: request 14 failed");
    EXPECT_EQ(texts[14], "norvane::Component::Retry: request 16 failed");
}

TEST(ThrottleTest, RepeatedLineIsDeliveredOnceUntilReset) {
    fennocap::test::FakeDriver driver;
    ThrottledComponent component(&driver);
    for (int i = 0; i < 5; ++i) {
        // Five identical lines reach the driver once; after ResetThrottle the same line is
        // delivered again at its level.
        component.LogThrottled(1, "%s: device %s is offline", "norvane::Component::Poll", "10.0.0.1:80");
    }
    EXPECT_EQ(driver.Lines().size(), 1u);
    component.ResetThrottle();
    component.LogThrottled(1, "%s: device %s is offline", "norvane::Component::Poll", "10.0.0.1:80");
    ASSERT_EQ(driver.Lines().size(), 2u);
    EXPECT_EQ(driver.Lines()[1].level, 1);
}

TEST(ThrottleTest, PercentSignsInTheTextArriveUnchanged) {
    fennocap::test::FakeDriver driver;
    ThrottledComponent component(&driver);
    // The text is the argument of %s, so its own %s and %n are copied as they stand instead of
    // being read as conversions.
    component.LogThrottled(1, "%s", "device said 100%s done %n");
    ASSERT_EQ(driver.Lines().size(), 1u);
    EXPECT_EQ(driver.Lines()[0].text, "device said 100%s done %n");
}

TEST(ResultDefTest, ReportsItsMessageUnlessEmptyOrSuppressed) {
    fennocap::test::FakeDriver driver;
    CResultDef result;
    // %% in the format becomes a single percent sign in the stored message.
    result.SetResultEx(1, 7, "%s: preset %d failed (50%%)", "norvane::PTZ::Goto", 3);
    EXPECT_EQ(result.Code(), 7u);
    result.Report(&driver);
    ASSERT_EQ(driver.Lines().size(), 1u);
    EXPECT_EQ(driver.Lines()[0].level, 1);
    EXPECT_EQ(driver.Lines()[0].text, "norvane::PTZ::Goto: preset 3 failed (50%)");

    // Level 4 is never reported, a null format leaves an empty message that is not reported, and
    // Report without a driver adds nothing, so only the first line remains.
    result.SetResultEx(4, 0, "%s", "never shown");
    result.Report(&driver);
    result.SetResultEx(1, 0, nullptr);
    EXPECT_TRUE(result.Message().empty());
    result.Report(&driver);
    result.Report(nullptr);
    EXPECT_EQ(driver.Lines().size(), 1u);
}

}  // namespace
}  // namespace norvane
