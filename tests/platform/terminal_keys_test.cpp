#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/terminal_keys.h"

namespace kx {
namespace {

using namespace std::string_literals;

std::string Ext(unsigned char scan) { return {'\0', static_cast<char>(scan)}; }

TEST(ParseTerminalKey, GivesWhatAPcKeyboardGives) {
  struct Row {
    std::string bytes;
    std::string key;
  };
  const std::vector<Row> rows = {
      {"a", "a"},
      {"\r", "\r"},
      {"\x7f", "\b"},
      {"\b", "\b"},
      {"\x1a", "\x1a"},
      {"\xe9", "\xe9"},
      {"\0"s, Ext(0x03)},
      {"\x1bOP", Ext(0x3B)},
      {"\x1bOQ", Ext(0x3C)},
      {"\x1bOR", Ext(0x3D)},
      {"\x1bOS", Ext(0x3E)},
      {"\x1b[11~", Ext(0x3B)},
      {"\x1b[[A", Ext(0x3B)},
      {"\x1b[[E", Ext(0x3F)},
      {"\x1b[15~", Ext(0x3F)},
      {"\x1b[17~", Ext(0x40)},
      {"\x1b[18~", Ext(0x41)},
      {"\x1b[19~", Ext(0x42)},
      {"\x1b[20~", Ext(0x43)},
      {"\x1b[21~", Ext(0x44)},
      {"\x1b[A", Ext(0x48)},
      {"\x1b[B", Ext(0x50)},
      {"\x1b[C", Ext(0x4D)},
      {"\x1b[D", Ext(0x4B)},
      {"\x1bOA", Ext(0x48)},
      {"\x1bOD", Ext(0x4B)},
      {"\x1b[23~", Ext(0x85)},
      {"\x1b[24~", Ext(0x86)},
      {"\x1b[1~", Ext(0x47)},
      {"\x1b[7~", Ext(0x47)},
      {"\x1b[H", Ext(0x47)},
      {"\x1bOH", Ext(0x47)},
      {"\x1b[4~", Ext(0x4F)},
      {"\x1b[8~", Ext(0x4F)},
      {"\x1b[F", Ext(0x4F)},
      {"\x1b[5~", Ext(0x49)},
      {"\x1b[6~", Ext(0x51)},
      {"\x1b[2~", Ext(0x52)},
      {"\x1b[3~", Ext(0x53)},
      {"\x1b[3;2~", Ext(0x53)},
      {"\x1b[99~", ""},    // no PC key: the sequence is swallowed whole
      {"\x1b[200~", ""},
      {"\x1bOx", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.bytes));
    TerminalKey k = ParseTerminalKey(row.bytes + "z", false);  // keys sent together
    EXPECT_EQ(k.used, row.bytes.size());
    EXPECT_EQ(k.key, row.key);
  }
}

// xterm's modified keys (CSI 1;m X, CSI n;m ~, SS3 m X) and Alt as Escape
// before a key give the PC's own codes for Shift, Ctrl and Alt.
TEST(ParseTerminalKey, ModifiedKeysGiveThePcCodes) {
  struct Row {
    std::string bytes;
    std::string key;
  };
  const std::vector<Row> rows = {
      {"\x1b[1;2P", Ext(0x54)},   // Shift+F1
      {"\x1b[1;5P", Ext(0x5E)},   // Ctrl+F1
      {"\x1b[1;3P", Ext(0x68)},   // Alt+F1
      {"\x1bO5Q", Ext(0x5F)},     // Ctrl+F2, SS3 form
      {"\x1b[15;2~", Ext(0x58)},  // Shift+F5
      {"\x1b[21;5~", Ext(0x67)},  // Ctrl+F10
      {"\x1b[21;3~", Ext(0x71)},  // Alt+F10
      {"\x1b[23;2~", Ext(0x87)},  // Shift+F11
      {"\x1b[24;2~", Ext(0x88)},
      {"\x1b[23;5~", Ext(0x89)},
      {"\x1b[24;5~", Ext(0x8A)},  // Ctrl+F12
      {"\x1b[23;3~", Ext(0x8B)},
      {"\x1b[24;3~", Ext(0x8C)},  // Alt+F12
      {"\x1b[1;5A", Ext(0x8D)},   // Ctrl+Up
      {"\x1b[1;5B", Ext(0x91)},
      {"\x1b[1;5C", Ext(0x74)},
      {"\x1b[1;5D", Ext(0x73)},
      {"\x1b[1;5H", Ext(0x77)},
      {"\x1b[1;5F", Ext(0x75)},
      {"\x1b[5;5~", Ext(0x84)},   // Ctrl+PgUp
      {"\x1b[6;5~", Ext(0x76)},
      {"\x1b[2;5~", Ext(0x92)},
      {"\x1b[3;5~", Ext(0x93)},   // Ctrl+Del
      {"\x1b[1;3A", Ext(0x98)},   // Alt+Up
      {"\x1b[1;3D", Ext(0x9B)},
      {"\x1b[1;3H", Ext(0x97)},
      {"\x1b[6;3~", Ext(0xA1)},
      {"\x1b[3;3~", Ext(0xA3)},   // Alt+Del
      {"\x1b[1;2A", Ext(0x48)},   // Shift leaves a cursor key as it is
      {"\x1b[1;7A", Ext(0x98)},   // Ctrl+Alt: Alt wins
      {"\x1b[1;6P", Ext(0x5E)},   // Ctrl+Shift: Ctrl wins
      {"\x1b[Z", Ext(0x0F)},      // Shift+Tab
      {"\x1bx", Ext(0x2D)},       // Alt+X
      {"\x1bX", Ext(0x2D)},
      {"\x1bq", Ext(0x10)},
      {"\x1bm", Ext(0x32)},
      {"\x1b" "1", Ext(0x78)},       // Alt+1
      {"\x1b" "0", Ext(0x81)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.bytes));
    TerminalKey k = ParseTerminalKey(row.bytes + "z", false);
    EXPECT_EQ(k.used, row.bytes.size());
    EXPECT_EQ(k.key, row.key);
  }
}

TEST(ParseTerminalKey, UnfinishedSequenceWaitsThenIsEscape) {
  for (std::string bytes : {"\x1b", "\x1b[", "\x1b[1", "\x1b[15", "\x1b[1;", "\x1bO", "\x1b[["}) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    EXPECT_EQ(ParseTerminalKey(bytes, false).used, 0u);
    TerminalKey k = ParseTerminalKey(bytes, true);
    EXPECT_EQ(k.used, 1u);
    EXPECT_EQ(k.key, "\x1b");
  }
  // Escape then a key that starts no sequence: Escape alone, at once.
  for (std::string bytes : {"\x1b-"s, "\x1b\x1b"s, "\x1b[\x01"s, "\x1b["s + std::string(40, '1') + "~"}) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    TerminalKey k = ParseTerminalKey(bytes, false);
    EXPECT_EQ(k.used, 1u);
    EXPECT_EQ(k.key, "\x1b");
  }
  EXPECT_EQ(ParseTerminalKey("", true).used, 0u);
}

}  // namespace
}  // namespace kx
