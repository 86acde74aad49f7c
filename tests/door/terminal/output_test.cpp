#include "door/terminal/output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/started_call.h"

namespace kx {
namespace {

using test::FakeCall;

TEST(SendLine, SemicolonRuleAndBothLineEnds) {
  struct Row {
    std::string text;
    float speed;
    std::string line;   // bytes that reach the caller
    std::string local;  // bytes on the local console
  };
  const std::vector<Row> rows = {
      {"abc", 2400, "abc\n\r", "abc\r\n"},
      {"abc;", 2400, "abc", "abc"},
      {";", 2400, "", ""},
      {";;", 2400, ";", ";"},
      {"a;b", 2400, "a;b\n\r", "a;b\r\n"},
      {"", 2400, "\n\r", "\r\n"},
      {"abc", 0, "", "abc\r\n"},
      {"", 0, "", "\r\n"},
      {"abc;", 0, "", "abc"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("\"" + row.text + "\" at " + std::to_string(row.speed));
    FakeCall s;
    s.ctx.ConnectSpeed = row.speed;
    SendLine(s.ctx, row.text);
    EXPECT_EQ(s.fossil.sent, row.line);
    EXPECT_EQ(s.screen.out, row.local);
    // Nothing to send is no request at all; a local session never writes.
    if (row.line.empty()) {
      EXPECT_TRUE(s.fossil.RequestsOf(fossil::kWriteBlock).empty());
    }
  }
}

TEST(SendLine, OneBlockPerLineAndABlankLineIsNeverEmpty) {
  FakeCall s;
  s.ctx.ConnectSpeed = 38400;
  SendLine(s.ctx, "\x1b[1;33;40mHello");
  BlankLine(s.ctx);
  auto blocks = s.fossil.RequestsOf(fossil::kWriteBlock);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].block, "\x1b[1;33;40mHello\n\r");
  EXPECT_EQ(blocks[1].block, " \n\r");
  EXPECT_EQ(s.screen.out, "\x1b[1;33;40mHello\r\n \r\n");
}

TEST(TXTZENTR, BlanksAreHalfTheRoomRoundedToEven) {
  struct Row {
    std::size_t length;
    std::int16_t width;
    std::size_t blanks;
  };
  const std::vector<Row> rows = {
      {21, 78, 28},   // 28.5
      {23, 78, 28},   // 27.5
      {25, 78, 26},   // 26.5
      {22, 78, 28},
      {77, 78, 0},    // 0.5
      {78, 78, 0},
      {79, 78, 0},    // -0.5
      {81, 78, 0},    // -1.5: no blanks, nothing cut
      {100, 78, 0},
      {10, 88, 39},
      {0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.length) + " in " + std::to_string(row.width));
    const std::string original(row.length, 'x');
    std::string text = original;
    TXTZENTR(text, row.width);
    EXPECT_EQ(text, std::string(row.blanks, ' ') + original);
  }
}

// The colour texts of foregrounds 0 to 17 on background 0.
const char* const kForegroundTexts[] = {
    "\x1b[0;30;40m", "\x1b[0;34;40m", "\x1b[0;32;40m", "\x1b[0;36;40m", "\x1b[0;31;40m", "\x1b[0;35;40m",
    "\x1b[0;33;40m", "\x1b[0;37;40m", "\x1b[1;30;40m", "\x1b[1;34;40m", "\x1b[1;32;40m", "\x1b[1;36;40m",
    "\x1b[1;31;40m", "\x1b[1;35;40m", "\x1b[1;33;40m", "\x1b[1;37;40m", "\x1b[1;34;40m", "\x1b[1;3;40m",
};

TEST(ACOLOR, ForegroundsZeroToSeventeen) {
  for (std::int16_t fg = 0; fg <= 17; ++fg) {
    SCOPED_TRACE(fg);
    EXPECT_EQ(ACOLOR(fg, 0), kForegroundTexts[fg]);
  }
}

TEST(ACOLOR, BackgroundsAndValuesOutsideTheTable) {
  EXPECT_EQ(ACOLOR(7, 1), "\x1b[0;37;44m");
  EXPECT_EQ(ACOLOR(7, 4), "\x1b[0;37;41m");
  EXPECT_EQ(ACOLOR(7, 8), "\x1b[0;37;44m");
  EXPECT_EQ(ACOLOR(7, 9), "\x1b[0;37;4m");
  EXPECT_EQ(ACOLOR(-1, 0), "\x1b[0;3;40m");
  EXPECT_EQ(ACOLOR(24, -3), "\x1b[1;3;4m");
}

TEST(FillColourTable, AnsiCallersGetPrefixesOthersNothing) {
  FakeCall s;
  s.ctx.AnsiEnabled = 1;
  FillColourTable(s.ctx);
  for (std::size_t i = 0; i < s.ctx.ColourTable.size(); ++i) EXPECT_EQ(s.ctx.ColourTable[i], kForegroundTexts[i]) << i;

  s.ctx.AnsiEnabled = 0;
  FillColourTable(s.ctx);
  for (const auto& entry : s.ctx.ColourTable) EXPECT_EQ(entry, "");
}

}  // namespace
}  // namespace kx
