#include "bimodem/line.h"

#include <gtest/gtest.h>

namespace kx::bimodem {
namespace {

TEST(Line, APurgeWaitsAFewCharacterTimesOnASerialLineAndNotElsewhere) {
  const struct {
    bool serial;
    std::optional<long long> speed;
    int quiet_ms;
  } rows[] = {
      {true, 300, 267},          // eight characters of ten bits
      {true, 2400, 100},         // the floor
      {true, 115200, 100},       //
      {true, 110, 500},          // never longer than an unknown speed
      {true, std::nullopt, 500}, // no /B
      {true, 0, 500},            //
      {false, 300, 0},           // a socket, pipe or pty: the speed is only a figure
      {false, std::nullopt, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.serial) + " " + std::to_string(row.speed.value_or(-1)));
    EXPECT_EQ(QuietMs(row.serial, row.speed), row.quiet_ms);
  }
}

}  // namespace
}  // namespace kx::bimodem
