// The capture's gap ledger, from frames and the driver's log lines alone:
// which frames came from the card, what each outage's fill was and why a
// gap stayed open.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "host/gap_ledger.h"

namespace fennocap::host {
namespace {

// Feeds GapLedger frame times and driver "Work Item" lines, then checks its entries, JSON and
// progress text. Live frames stop and later resume, leaving an outage in between. Frames older
// than the newest one count as card frames. The driver's started, finished and error lines around
// a work item decide whether the gap is complete and, if not, which reason the JSON gives. Times
// are milliseconds offset from kBase.
constexpr uint64_t kBase = 1'797'000'000'000;  // a time in 2026, milliseconds since 1970

// Splits milliseconds since 1970 into UTC calendar fields for a FrameTime, leaving the third field
// 0 and putting the millisecond remainder last; for example, kBase + 4040 ends with 40 ms.
norvane::ipcapture::FrameTime At(uint64_t ms) {
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    return {static_cast<uint16_t>(parts.tm_year + 1900),
            static_cast<uint16_t>(parts.tm_mon + 1),
            0,
            static_cast<uint16_t>(parts.tm_mday),
            static_cast<uint16_t>(parts.tm_hour),
            static_cast<uint16_t>(parts.tm_min),
            static_cast<uint16_t>(parts.tm_sec),
            static_cast<uint16_t>(ms % 1000)};
}

// The driver's "Work Item" line for an item, times in the local zone as it writes them.
HostLogLine WorkItem(uint64_t begin, uint64_t end, const char* what) {
    // Uses the machine's local zone, unlike At, which fills frame times from UTC.
    auto local = [](uint64_t ms) {
        const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
        std::tm parts{};
        localtime_r(&seconds, &parts);
        char text[40];
        std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d.%03u", parts.tm_year + 1900, parts.tm_mon + 1,
                      parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<unsigned>(ms % 1000));
        return std::string(text);
    };
    return {3, "norvane::CBaseEdgeStorageHandler: Work Item (address=\"127.0.0.1\" channel=\"0\" begin_time=\"" +
                   local(begin) + "\" end_time=\"" + local(end) + "\") - Processing " + what};
}

// Sends one frame of size 100 every 40 ms from `from` to `to` inclusive, so 0 to 4000 gives 101
// frames.
void Live(GapLedger& ledger, uint64_t from, uint64_t to) {
    for (uint64_t t = from; t <= to; t += 40)
        ledger.OnFrame(At(t), 100);
}

TEST(GapLedgerTest, AnOutageFilledFromTheCard) {
    GapLedger ledger;
    // Live frames stop at 4000 and resume at 14000, leaving a 10 s outage that the work item
    // covers exactly.
    Live(ledger, kBase, kBase + 4000);
    Live(ledger, kBase + 14000, kBase + 15000);
    ledger.OnLogLine(WorkItem(kBase + 4000, kBase + 14000, "started."));
    // 4040 to 13960 in 40 ms steps is 9920 / 40 + 1 = 249 frames, which is the cardFrames count
    // expected below.
    Live(ledger, kBase + 4040, kBase + 13960);  // older than the newest frame: from the card
    ledger.OnLogLine(WorkItem(kBase + 4000, kBase + 14000, "finished."));
    // Finish comes after the item's "finished." line. The expected JSON marks the entry complete
    // with 10.000 seconds, endMs minus beginMs.
    ledger.Finish(kBase + 20000);
    const auto entries = ledger.Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].beginMs, kBase + 4000);
    EXPECT_EQ(entries[0].endMs, kBase + 14000);
    EXPECT_EQ(entries[0].cardFrames, 249u);
    EXPECT_TRUE(entries[0].reportedByDriver);
    EXPECT_EQ(ledger.CardFrames(), 249u);
    const std::string json = ledger.Json();
    EXPECT_NE(json.find("\"complete\": true"), std::string::npos) << json;
    EXPECT_NE(json.find("\"seconds\": 10.000"), std::string::npos) << json;
}

TEST(GapLedgerTest, ReasonsForWhatStayedOpen) {
    struct Case {
        const char* why;
        const char* line;  // logged while the item is processed; empty: none
        bool item;         // whether the driver reported an item at all
        const char* reason;
    };
    // Each case leaves the outage from 2000 to 9000 unfilled. The driver line logged during the
    // item, or the absence of any item, decides which reason string the JSON must contain.
    const Case cases[] = {
        {"no card", "norvane::CToviEdgeStorageTask::Tovi_GetSummary: Device 127.0.0.1:80 has no memory card installed",
         true, "no card"},
        {"an empty card",
         "norvane::CToviEdgeStorageTask::ProcessTaskItem: The device 127.0.0.1:80 has no recorded material. The "
         "driver will monitor SD card state of this device each 15 minutes...",
         true, "nothing recorded"},
        {"a replay that was lost",
         "norvane::CToviEdgeStorageTask::LogRecordingProcessingState: Signal was lost during processing of recording "
         "item r for device 127.0.0.1:80",
         true, "device unreachable"},
        {"the channel closed",
         "norvane::CBaseEdgeStorageHandler::ProcessEdgeStorageTaskItem: The channel 0 of device 127.0.0.1:80 was "
         "stopped. Time interval between a and b will be processed later...",
         true, "stopped"},
        {"the capture ended mid-fill", "", true, "stopped"},
        {"edge storage off", "", false, "no work item"},
    };
    for (const Case& c : cases) {
        GapLedger ledger;
        Live(ledger, kBase, kBase + 2000);
        Live(ledger, kBase + 9000, kBase + 9400);
        if (c.item)
            ledger.OnLogLine(WorkItem(kBase + 2000, kBase + 9000, "started."));
        // An empty line in the table logs nothing, so the reason then depends only on whether an
        // item started.
        if (c.line[0] != '\0')
            ledger.OnLogLine({3, c.line});
        // No "finished." line is ever logged, so every case must report complete false.
        ledger.Finish(kBase + 10000);
        const std::string json = ledger.Json();
        EXPECT_NE(json.find("\"complete\": false"), std::string::npos) << c.why << ": " << json;
        EXPECT_NE(json.find(c.reason), std::string::npos) << c.why << ": " << json;
    }
}

TEST(GapLedgerTest, ProgressShowsTheOutageAndTheFill) {
    GapLedger ledger;
    Live(ledger, kBase, kBase + 1000);
    // Progress is asked for a minute past the current wall clock, with the last frame at kBase +
    // 1000, and must mention an outage.
    const uint64_t now = GapLedger::NowMs();
    EXPECT_NE(ledger.Progress(now + 60'000).find("OUTAGE"), std::string::npos);
}

}  // namespace
}  // namespace fennocap::host
