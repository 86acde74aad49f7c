/*
 * Checks that the host clock gives calendar fields within their ranges and that its millisecond
 * counter does not run backwards.
 */
#include <gtest/gtest.h>

#include "platform/host/host.h"

namespace kx {
namespace {

TEST(HostClock, GivesACalendarDateAndAClockThatNeverGoesBack) {
  auto clock = MakeHostClock();
  LocalTime t = clock->Now();
  EXPECT_GE(t.year, 2000);
  EXPECT_TRUE(t.month >= 1 && t.month <= 12);
  EXPECT_TRUE(t.day >= 1 && t.day <= 31);
  EXPECT_TRUE(t.hour >= 0 && t.hour <= 23);
  EXPECT_TRUE(t.minute >= 0 && t.minute <= 59);
  // 60 is allowed for a leap second.
  EXPECT_TRUE(t.second >= 0 && t.second <= 60);
  long long last = clock->MonotonicMs();
  for (int i = 0; i < 1000; ++i) {
    long long now = clock->MonotonicMs();
    // Equal readings are fine, as many calls fall within one millisecond.
    ASSERT_GE(now, last);
    last = now;
  }
}

}  // namespace
}  // namespace kx
