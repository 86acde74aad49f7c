#include "door/session/command_tail.h"

#include <gtest/gtest.h>

#include "tests/support/started_call.h"

namespace kx {
namespace {

using test::FakeCall;

TEST(CommandTail, SkipsBlanksCutsAtCrOrNulAndUpperCasesAsciiOnly) {
  struct Row {
    std::string raw;
    std::string tail;
  };
  const Row rows[] = {
      {"   /t /p2", "/T /P2"},
      {"/a c:\\files\r/n", "/A C:\\FILES"},
      {std::string("/t\0/n", 5), "/T"},
      {"/a c:\\\x84\x81" "ber", "/A C:\\\x84\x81" "BER"},  // code page 437 letters stay
      {"\t/t", "\t/T"},                              // only blanks are skipped
      {"    ", ""},
      {"", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(CommandTail(r.raw), r.tail) << r.raw;
}

TEST(Switches, HasSwitchAndGetParm) {
  struct Row {
    std::string tail;
    std::string switch_text;
    bool present;
    std::string value;
  };
  const Row rows[] = {
      {"/A C:\\FILES /N", "/A", true, "C:\\FILES "},  // the trailing blank stays
      {"/N /A", "/A", true, ""},                      // at the very end
      {"/A/N", "/A", true, "/N"},                     // a "/" right after the switch
      {"/A   d:\\up/T", "/A", true, "D:\\UP"},         // up to the next "/"
      {"/a c:\\x", "/A", true, "C:\\X"},              // upper-cased tail
      {"/T /N", "/A", false, "/A"},                   // absent: the switch itself
      {"/P3/T", "/T", true, ""},
  };
  for (const auto& r : rows) {
    FakeCall door({}, r.tail);
    EXPECT_EQ(HasSwitch(door.ctx, r.switch_text), r.present) << r.tail;
    EXPECT_EQ(GETPARM(door.ctx, r.switch_text), r.value) << r.tail;
  }
  FakeCall t({}, "/n/t");
  EXPECT_TRUE(TestMode(t.ctx));
  FakeCall none({}, "/N");
  EXPECT_FALSE(TestMode(none.ctx));
}

}  // namespace
}  // namespace kx
