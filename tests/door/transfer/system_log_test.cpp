/*
 * Checks that WriteLogEntry starts a line with the session clock's time, as day, month
 * abbreviation, two-digit year, hours and minutes.
 */
#include "door/transfer/system_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/started_call.h"

namespace kx {
namespace {

using test::StartedCall;

TEST(SystemLog, EntriesAreDatedByTheClock) {
  struct Case {
    LocalTime now;
    std::string line;
  };
  // Seconds are cut, not rounded: 23:59:59 stays 23:59 on the same day.
  const std::vector<Case> cases = {
      {{1994, 3, 5, 14, 7, 33}, "05-Mar-94 14:07  text\r\n"},
      {{2000, 1, 1, 0, 0, 0}, "01-Jan-00 00:00  text\r\n"},
      {{2009, 12, 31, 23, 59, 59}, "31-Dec-09 23:59  text\r\n"},
  };
  for (const auto& c : cases) {
    StartedCall f;
      f.clock.now = c.now;
    WriteLogEntry(f.ctx, "text");
    EXPECT_EQ(f.SystemLog(), c.line);
  }
}

}  // namespace
}  // namespace kx
