#include "door/terminal/output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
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

// A group of lines gives the console and the caller what SendLine and
// SendLineShowing give them line by line, the caller's in one block write.
TEST(LineGroup, SameBytesAsLineByLineInOneBlock) {
  struct Line {
    std::string text;
    std::size_t from, size;  // the part shown as pictures
  };
  const std::vector<Line> lines = {
      {"\x1b[2J", 0, 0}, {"", 0, 0}, {" ", 0, 0}, {"name \x07\x1b!", 5, 2}, {"held;", 0, 0}, {";", 0, 0},
      {"prompt: ;", 0, 0},
  };
  for (float speed : {38400.0f, 0.0f}) {
    SCOPED_TRACE(speed);
    FakeCall one_by_one, grouped;
    one_by_one.ctx.ConnectSpeed = grouped.ctx.ConnectSpeed = speed;
    LineGroup group(grouped.ctx);
    for (const Line& l : lines) {
      SendLineShowing(one_by_one.ctx, l.text, l.from, l.size);
      group.AddShowing(l.text, l.from, l.size);
    }
    EXPECT_EQ(grouped.screen.out, one_by_one.screen.out);  // the console's before the send
    group.Send();
    EXPECT_EQ(grouped.fossil.sent, one_by_one.fossil.sent);
    EXPECT_EQ(grouped.fossil.RequestsOf(fossil::kWriteBlock).size(), speed > 0 ? 1u : 0u);
  }
}

// A text's lines as a reader takes them one by one: lines end at CR LF, LF
// or CR, a byte 26 ends the text, and what follows the last line end is a
// line of its own.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  bool open = false;
  for (std::size_t i = 0; i < text.size() && text[i] != '\x1a'; ++i) {
    const char c = text[i];
    if (c != '\r' && c != '\n') {
      line += c;
      open = true;
      continue;
    }
    lines.push_back(line);
    line.clear();
    open = false;
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  if (open) lines.push_back(line);
  return lines;
}

struct Sent {
  std::string line;
  std::string console;
  bool any_line;
  std::size_t blocks;  // block writes to the driver
};

// The text through a TextSender, `block` bytes read at a time.
Sent InBlocks(const std::string& text, std::size_t block, float speed = 38400) {
  FakeCall s;
  s.ctx.ConnectSpeed = speed;
  TextSender sender(s.ctx, block);
  for (std::size_t at = 0;;) {
    std::span<char> room = sender.Room();
    const std::size_t n = std::min(room.size(), text.size() - at);
    std::copy_n(text.data() + at, n, room.data());
    at += n;
    if (n == 0 || !sender.Add(n)) break;
  }
  sender.Finish();
  return {s.fossil.sent, s.screen.out, sender.AnyLine(), s.fossil.RequestsOf(fossil::kWriteBlock).size()};
}

// The same text sent line by line.
Sent ByLines(const std::string& text, float speed = 38400) {
  FakeCall s;
  s.ctx.ConnectSpeed = speed;
  const std::vector<std::string> lines = LinesOf(text);
  for (const std::string& line : lines) SendLine(s.ctx, line);
  return {s.fossil.sent, s.screen.out, !lines.empty(), 0};
}

// Every cut of the text between two blocks, at any byte: a CR LF, a ";"
// and its line end, a line end and the byte 26 split apart.
TEST(TextSender, BlocksSendWhatLinesSend) {
  const std::vector<std::string> texts = {
      "",
      "\x1a",
      "\x1ahidden\r\n",
      ";",
      ";;\r\n;\r\n",
      "a;\r\nb;\nc;\rd;",
      "plain\r\nlines\r\n",
      "no end",
      "lf\nonly\n",
      "cr\ronly\r",
      "cr\r\x1a",
      "\r\n\r\n\n\r\r",
      "mixed\r\n\nends\r\rand\n\r;\r\n",
      "cut\x1ahere\r\n",
      std::string("nul\0and\xff\r\n", 10),
      "a;\x1a",
  };
  for (const std::string& text : texts)
    for (std::size_t block : {1, 2, 3, 5, 64}) {
      SCOPED_TRACE(testing::PrintToString(text) + " in blocks of " + std::to_string(block));
      const Sent want = ByLines(text), got = InBlocks(text, block);
      EXPECT_EQ(got.line, want.line);
      EXPECT_EQ(got.console, want.console);
      EXPECT_EQ(got.any_line, want.any_line);
    }
}

TEST(TextSender, RandomTextsAndLongLines) {
  std::mt19937 random(27);
  const std::string alphabet = std::string("ab;;\r\r\n\n \xff") + std::string(1, '\0');
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const std::size_t length = random() % 200;
    for (std::size_t i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
    if (round % 10 == 0) text += "\x1a" + text;
    // Lines longer than a block and longer than what waits for its end.
    if (round % 50 == 1) text = text + std::string(5000, 'x') + ";\r\n" + std::string(9000, 'y') + "\r" + text;
    for (std::size_t block : {1, 7, 64, 4096}) {
      SCOPED_TRACE(testing::PrintToString(text) + " in blocks of " + std::to_string(block));
      const Sent want = ByLines(text), got = InBlocks(text, block);
      ASSERT_EQ(got.line, want.line);
      ASSERT_EQ(got.console, want.console);
    }
  }
  // A local session: the console alone.
  const std::string text = "local\r\nonly;\r\nx";
  EXPECT_EQ(InBlocks(text, 4, 0).console, ByLines(text, 0).console);
  EXPECT_EQ(InBlocks(text, 4, 0).line, "");
}

// A long text of ordinary lines goes to the driver in a few large blocks,
// not a block per line.
TEST(TextSender, OrdinaryLinesGoInLargeBlocks) {
  std::string text;
  while (text.size() < 300'000) text += "An ordinary line of a help text, seventy-odd bytes long, no more.\r\n";
  const Sent got = InBlocks(text, TextSender::kBlock);
  EXPECT_EQ(got.line, ByLines(text).line);
  EXPECT_LE(got.blocks, 2 * (text.size() / TextSender::kBlock + 1));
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
