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
      {"\x1b[1;5C", Ext(0x4D)},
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

TEST(ParseTerminalKey, UnfinishedSequenceWaitsThenIsEscape) {
  for (std::string bytes : {"\x1b", "\x1b[", "\x1b[1", "\x1b[15", "\x1b[1;", "\x1bO", "\x1b[["}) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    EXPECT_EQ(ParseTerminalKey(bytes, false).used, 0u);
    TerminalKey k = ParseTerminalKey(bytes, true);
    EXPECT_EQ(k.used, 1u);
    EXPECT_EQ(k.key, "\x1b");
  }
  // Escape then a key that starts no sequence: Escape alone, at once.
  for (std::string bytes : {"\x1bx"s, "\x1b\x1b"s, "\x1b[\x01"s, "\x1b["s + std::string(40, '1') + "~"}) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    TerminalKey k = ParseTerminalKey(bytes, false);
    EXPECT_EQ(k.used, 1u);
    EXPECT_EQ(k.key, "\x1b");
  }
  EXPECT_EQ(ParseTerminalKey("", true).used, 0u);
}

}  // namespace
}  // namespace kx
