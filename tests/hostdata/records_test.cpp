/*
 * Checks record builders against literal byte offsets, since the layouts are shared as raw bytes.
 * Values are read back with the GetU8, GetU16 and GetS16 helpers or compared as substrings, not
 * through a decoder.
 */
#include "hostdata/records.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/bytes.h"

namespace kx {
namespace {

TEST(ConfigRecord, PortWordAndTextFolderAtTheirOffsets) {
  const std::string raw = ConfigRecord::Encode(-2, "C:\\SBBS\\TXT", 1024);
  ASSERT_EQ(raw.size(), 1024u);
  EXPECT_EQ(GetS16(raw, 0), -2);
  // Byte 422 is the length, 11 for this folder, and the text fills 423 to 433, so zeros begin at
  // 434.
  EXPECT_EQ(GetU8(raw, 422), 11);
  EXPECT_EQ(raw.substr(423, 11), "C:\\SBBS\\TXT");
  EXPECT_EQ(raw.substr(2, 420), std::string(420, '\0'));
  EXPECT_EQ(raw.substr(434), std::string(1024 - 434, '\0'));
  // Never shorter than the folder's end.
  EXPECT_EQ(ConfigRecord::Encode(1, "C:\\", 0).size(), 426u);
}

TEST(Records, BuildersPutEveryFieldAtItsOffset) {
  // 38400 and 65535 lie above 32767 and would turn negative in a signed 16-bit read, while -5
  // needs one.
  const ExitInfoRecord caller = MakeExitInfo(38400, "JOHN DOE", "HOME", true, {1, 2, 3, 4}, 65535, 9, -5);
  EXPECT_EQ(caller.raw.size(), 644u);
  EXPECT_EQ(GetU16(caller.raw, 0), 38400);
  EXPECT_EQ(caller.raw.substr(241, 9), "\x08JOHN DOE");
  EXPECT_EQ(caller.raw.substr(277, 5), "\x04HOME");
  EXPECT_EQ(GetU8(caller.raw, 360), 8);
  EXPECT_EQ(caller.raw.substr(361, 4), "\x01\x02\x03\x04");
  EXPECT_EQ(GetU16(caller.raw, 373), 65535);
  EXPECT_EQ(GetU8(caller.raw, 393), 9);
  EXPECT_EQ(GetS16(caller.raw, 451), -5);

  const FileAreaRecord area = MakeFileArea("Games", "C:\\GAMES", 40000, {5, 0, 0, 7}, 200);
  EXPECT_EQ(area.raw.size(), 253u);
  EXPECT_EQ(area.raw.substr(0, 6), "\x05Games");
  // The literal is split because C is a hex digit and would otherwise become part of the \x08
  // escape.
  EXPECT_EQ(area.raw.substr(61, 9), "\x08" "C:\\GAMES");
  EXPECT_EQ(GetU16(area.raw, 141), 40000);
  EXPECT_EQ(area.raw.substr(143, 4), std::string("\x05\0\0\x07", 4));
  EXPECT_EQ(GetU8(area.raw, 154), 200);
}

}  // namespace
}  // namespace kx
