/*
 * Checks both raw conversions on a termios built in memory, so no terminal is needed.
 * CookedSevenBitLine gives the start, ExpectRawBytes checks what both results share, and each test
 * then compares the control and flow bits with that start.
 */
#include "platform/host/raw_mode.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

// A cooked line of seven data bits with even parity, hardware flow control,
// XON/XOFF and modem control ignored, at 2400 bps.
termios CookedSevenBitLine() {
  termios t{};
  t.c_iflag = BRKINT | ICRNL | ISTRIP | IXON | IXOFF;
  t.c_oflag = OPOST | ONLCR;
  t.c_lflag = ECHO | ECHOE | ICANON | ISIG | IEXTEN;
  t.c_cflag = CS7 | PARENB | CLOCAL | CRTSCTS | HUPCL;
  // These differ from the 1 and 0 expected of raw mode, so a conversion that left them alone would
  // fail.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 5;
  cfsetispeed(&t, B2400);
  cfsetospeed(&t, B2400);
  return t;
}

void ExpectRawBytes(const termios& raw) {
  EXPECT_FALSE(raw.c_lflag & (ECHO | ECHONL | ICANON | ISIG | IEXTEN));
  EXPECT_FALSE(raw.c_oflag & OPOST);
  EXPECT_FALSE(raw.c_iflag & (BRKINT | ICRNL | ISTRIP));
  EXPECT_EQ(raw.c_cc[VMIN], 1);
  EXPECT_EQ(raw.c_cc[VTIME], 0);
}

TEST(RawMode, LeavesSpeedDataFormatAndFlowControlAsFound) {
  const termios found = CookedSevenBitLine();
  const termios raw = RawMode(found);
  ExpectRawBytes(raw);
  EXPECT_EQ(raw.c_cflag, found.c_cflag);
  EXPECT_EQ(raw.c_iflag & (IXON | IXOFF), found.c_iflag & (IXON | IXOFF));
  EXPECT_EQ(cfgetospeed(&raw), B2400);
}

TEST(RawMode, EightBitModeChangesOnlyTheDataFormat) {
  const termios found = CookedSevenBitLine();
  const termios raw = RawEightBitMode(found);
  ExpectRawBytes(raw);
  EXPECT_EQ(raw.c_cflag & CSIZE, CS8);
  EXPECT_FALSE(raw.c_cflag & PARENB);
  // The starting line lacks CREAD, so the conversion itself has to turn the receiver on.
  EXPECT_TRUE(raw.c_cflag & CREAD);
  // CBAUD covers the speed bits held in c_cflag.
  const tcflag_t kept = CLOCAL | CRTSCTS | HUPCL | CBAUD;
  EXPECT_EQ(raw.c_cflag & kept, found.c_cflag & kept);
  EXPECT_EQ(raw.c_iflag & (IXON | IXOFF), found.c_iflag & (IXON | IXOFF));
  EXPECT_EQ(cfgetospeed(&raw), B2400);
}

}  // namespace
}  // namespace kx
