#include "bimodem/progress_line.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kx::bimodem {
namespace {

using std::chrono::milliseconds;
const ProgressLine::Time t0{};

TEST(ProgressLine, OneLineRedrawnInPlaceWithRateAndTimeLeftEndedWithTheFile) {
  ProgressLine line;
  EXPECT_EQ(line.Start("sending BIG.ZIP", 10240000, t0), "\rbimodem: sending BIG.ZIP  0 of 10240000 bytes");
  // Not yet a quarter of a second: nothing to redraw.
  EXPECT_EQ(line.Update(1024000, -1, t0 + milliseconds(200)), "");
  EXPECT_EQ(line.Update(2048000, -1, t0 + milliseconds(1000)),
            "\rbimodem: sending BIG.ZIP  2048000 of 10240000 bytes  2000 KB/s  0:04 left");
  // The last drawing is shorter and covers the one before; then the line ends.
  const std::string end = line.End(10240000, t0 + milliseconds(2000));
  EXPECT_EQ(end, "\rbimodem: sending BIG.ZIP  10240000 of 10240000 bytes  5000 KB/s" + std::string(10, ' ') + "\n");
  EXPECT_EQ(line.End(10240000, t0 + milliseconds(3000)), "");
  EXPECT_EQ(line.Update(5, 5, t0 + milliseconds(3000)), "");
}

TEST(ProgressLine, AtMostFourDrawingsASecondAndNoLineEndBeforeTheFileEnds) {
  ProgressLine line;
  std::string all = line.Start("receiving \"a.bin\"", -1, t0);
  for (int ms = 10; ms <= 2000; ms += 10) all += line.Update(ms * 1000, 2000000 + 1, t0 + milliseconds(ms));
  EXPECT_EQ(std::count(all.begin(), all.end(), '\r'), 1 + 8);
  EXPECT_EQ(all.find('\n'), std::string::npos);
  // The total the receiver learnt shows from then on.
  EXPECT_NE(all.find("of 2000001 bytes"), std::string::npos);
  // A new file ends the line of the one before first.
  const std::string next = line.Start("receiving \"b.bin\"", -1, t0 + milliseconds(2000));
  EXPECT_EQ(std::count(next.begin(), next.end(), '\n'), 1);
  EXPECT_LT(next.find('\n'), next.find("b.bin"));
}

TEST(ProgressLine, LongTimesLeftShowHours) {
  ProgressLine line;
  line.Start("sending SLOW.ZIP", 7'201'000'000LL, t0);
  EXPECT_NE(line.Update(1'000'000, -1, t0 + milliseconds(1000)).find("  2:00:00 left"), std::string::npos);
}

}  // namespace
}  // namespace kx::bimodem
