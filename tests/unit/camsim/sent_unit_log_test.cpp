#include <gtest/gtest.h>

#include "camsim/media/rtp_stream.h"

namespace camsim {
namespace {

// Benchmarks compare the total with the frames a receiver got over minutes,
// far beyond what the log keeps: the total must not stop at the bound.
TEST(SentUnitLogTest, TotalCountsUnitsTheBoundDropped) {
    SentUnitLog log(3);
    for (uint64_t index = 0; index < 10; ++index) {
        SentUnit unit;
        unit.index = index;
        log.Add(unit);
    }

    const auto kept = log.Snapshot();
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept.front().index, 7u) << "the newest units are kept";
    EXPECT_EQ(log.Total(), 10u);

    log.Clear();
    EXPECT_EQ(log.Total(), 0u);
    EXPECT_TRUE(log.Snapshot().empty());
}

}  // namespace
}  // namespace camsim
