#include "hostdata/system_log.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

TEST(SystemLogLine, OneDatedLineWhateverTheTextHolds) {
  const LocalTime when{2026, 7, 9, 8, 5, 59};
  EXPECT_EQ(SystemLogLine(when, "Transfer programs run unconfined"), "09-Jul-26 08:05  Transfer programs run unconfined\r\n");
  // A caller's name with line ends and escapes stays on its line.
  EXPECT_EQ(SystemLogLine(when, "A\r\nB\x1b[2J\x7f"), "09-Jul-26 08:05  A  B [2J \r\n");
}

}  // namespace
}  // namespace kx
