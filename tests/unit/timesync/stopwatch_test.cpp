/*
 * CTime holds a file-time mark and reports the milliseconds since it: construction and Start take
 * the current time, Set takes any mark, and a future mark reads as 0 elapsed.
 */
#include "timesync/stopwatch.h"

#include <gtest/gtest.h>

#include "timesync/time_helpers.h"

namespace norvane {
namespace {

TEST(Stopwatch, StartsNowAndMeasuresFromItsMark) {
    const std::uint64_t before = GetCurrentFileTime();
    CTime watch;
    EXPECT_GE(watch.Get(), before);
    EXPECT_LT(watch.Elapsed(), 60'000u);

    watch.Set(GetCurrentFileTime() - 90 * kFileTimeTicksPerSecond);
    EXPECT_GE(watch.Elapsed(), 90'000u);
    EXPECT_LT(watch.Elapsed(), 150'000u);

    watch.Set(GetCurrentFileTime() + 90 * kFileTimeTicksPerSecond);
    EXPECT_EQ(watch.Elapsed(), 0u);

    watch.Start();
    EXPECT_LT(watch.Elapsed(), 60'000u);
}

// Reset clears the mark to 0, and Elapsed then saturates at the largest 32-bit value, so any
// interval check counts as due.
TEST(Stopwatch, ResetExpiresEveryInterval) {
    CTime watch;
    watch.Reset();
    EXPECT_EQ(watch.Get(), 0u);
    EXPECT_EQ(watch.Elapsed(), 0xFFFF'FFFFu);
}

}  // namespace
}  // namespace norvane
