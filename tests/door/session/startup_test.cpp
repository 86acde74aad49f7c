#include "door/call.h"

#include <gtest/gtest.h>

#include "platform/bytes.h"
#include "platform/runtime_error.h"
#include "tests/door/session/door_fixture.h"
#include "tests/support/bbs_tree.h"

namespace kx {
namespace {

using test::FakeDoor;
using test::TempDir;

// A tree the whole start-up can run on.
struct Tree {
  TempDir dir;
  ExitInfoRecord caller = MakeExitInfo(38400, "JOHN DOE", "HOME", true, {0x07, 0, 0, 0}, 100, 5, 500);
  std::vector<FileAreaRecord> areas = {
      MakeFileArea("Uploads", "C:\\FILES\\UP\\", 10),
      MakeFileArea("Sysop", "C:\\FILES\\SYSOP", 65535),
      MakeFileArea("Games", "C:\\FILES\\GAMES", 100, {0x05, 0, 0, 0}),
  };
  std::int16_t port = 3;
  std::string minutes = " 37 ";

  void Write() const {
    dir.Write("CONFIG.BBS", test::ConfigBytes(port, "C:\\SBBS\\TXT"));
    dir.Write("EXITINFO.BBS", caller.raw);
    dir.Write("FLSEARCH.BBS", test::AreaFileBytes(areas));
    dir.Write("DORINFO1.DEF", test::DropFileBytes(minutes));
  }
};

TEST(StartUp, FillsTheSessionFromTheTree) {
  Tree tree;
  PutS16(tree.caller.raw, ExitInfoRecord::kTodayDownloadKb, 350);
  tree.Write();
  tree.dir.Write("KESTRIX.DIR", "stale area list\r\n");
  tree.dir.Write("KESTRIX.PTH", std::string(248, 'X'));
  tree.dir.Write("SYSTEM.LOG", "earlier entry\r\n");

  FakeDoor door(tree.dir);
  ASSERT_TRUE(StartUp(door.ctx));
  const SessionContext& ctx = door.ctx;

  EXPECT_EQ(ctx.NextReportNumber, 1);
  EXPECT_EQ(ctx.ClearScreenText, "\x1b[2J");
  EXPECT_EQ(ctx.VersionText, "v0.17\xE1");
  EXPECT_EQ(ctx.ProgramName, "Kestrix");
  EXPECT_EQ(ctx.ReturnChoiceKey, 52);
  EXPECT_EQ(ctx.ChoiceLimitKey, 53);
  EXPECT_EQ(ctx.RuleText, std::string(60, '\xC4'));
  EXPECT_EQ(ctx.MonthNames[1], "Jan");
  EXPECT_EQ(ctx.MonthNames[12], "Dec");

  EXPECT_EQ(ctx.SbbsDir, tree.dir.Str() + "\\");
  EXPECT_EQ(ctx.TransferLogPath, tree.dir.Str() + "\\KESTRIX.ICL");
  EXPECT_EQ(ctx.TextDir, "C:\\SBBS\\TXT\\");
  EXPECT_EQ(ctx.PortNumber, 2);
  ASSERT_FALSE(door.fossil.requests.empty());
  EXPECT_EQ(door.fossil.requests.front().port, 2);

  EXPECT_EQ(ctx.ConnectSpeed, 38400.0f);  // unsigned: a remote caller
  EXPECT_EQ(ctx.CallerSecurity, 100);
  EXPECT_EQ(ctx.AnsiEnabled, 8);
  EXPECT_EQ(ctx.CallerFlags[1], 0x07);
  EXPECT_EQ(ctx.TimeLeftText, " 37 ");
  EXPECT_EQ(ctx.DownloadAllowanceKb, 150);
  EXPECT_EQ(ctx.DownloadAllowanceText, " 150000");
  EXPECT_TRUE(ctx.ExitInfoFile.IsOpen());
  EXPECT_EQ(ctx.ExitInfo.raw, tree.caller.raw);

  // Security 100 and flag byte 1 of 07h: the sysop area stays closed.
  EXPECT_EQ(tree.dir.Read("KESTRIX.DIR"), "C:\\FILES\\UP\\\r\nC:\\FILES\\GAMES\r\n");
  EXPECT_EQ(ctx.AreaNames, (std::vector<std::string>{"Uploads", "Games"}));
  EXPECT_EQ(tree.dir.Read("KESTRIX.PTH"), "");

  EXPECT_FALSE(ctx.ColourTable[7].empty());
  EXPECT_EQ(door.fossil.sent.substr(0, 3), " \n\r");
  ASSERT_TRUE(ctx.SystemLogFile.IsOpen());
  EXPECT_EQ(tree.dir.Read("SYSTEM.LOG"), "earlier entry\r\n");
  EXPECT_TRUE(door.screen.out.ends_with("\x1b[?25h"));
}

TEST(StartUp, PortSwitchDigitRule) {
  struct Row {
    std::string tail;
    std::int16_t port_number;
  };
  const Row rows[] = {
      {"", 2},          // CONFIG.BBS port 3
      {"/P2", 1},       {"/p3", 2},  {"/T/P", -1}, {"/P /T", -1},
      {"/PX", -1},      {"/P12", 0}, {"/P0", -1},
  };
  for (const auto& r : rows) {
    Tree tree;
    tree.Write();
    FakeDoor door(tree.dir, r.tail);
    ASSERT_TRUE(StartUp(door.ctx)) << r.tail;
    EXPECT_EQ(door.ctx.PortNumber, r.port_number) << r.tail;
    EXPECT_EQ(door.fossil.requests.front().port, r.port_number) << r.tail;
  }
}

TEST(StartUp, DownloadAllowanceText) {
  struct Row {
    std::int16_t limit;
    std::int16_t today;
    std::int16_t allowance;
    const char* text;
  };
  const Row rows[] = {
      {200, 50, 150, " 150000"},
      {100, 100, 0, " 10"},
      {10, 50, -40, " 10"},
  };
  for (const auto& r : rows) {
    Tree tree;
    PutS16(tree.caller.raw, ExitInfoRecord::kDownloadLimitKb, r.limit);
    PutS16(tree.caller.raw, ExitInfoRecord::kTodayDownloadKb, r.today);
    tree.Write();
    FakeDoor door(tree.dir);
    ASSERT_TRUE(StartUp(door.ctx));
    EXPECT_EQ(door.ctx.DownloadAllowanceKb, r.allowance) << r.limit << " " << r.today;
    EXPECT_EQ(door.ctx.DownloadAllowanceText, r.text) << r.limit << " " << r.today;
  }
}

TEST(StartUp, LocalCallerGetsNothingOnTheLineUnlessInTestMode) {
  Tree tree;
  PutU16(tree.caller.raw, ExitInfoRecord::kSpeed, 0);
  tree.Write();

  FakeDoor local(tree.dir);
  ASSERT_TRUE(StartUp(local.ctx));
  EXPECT_EQ(local.ctx.ConnectSpeed, 0.0f);
  EXPECT_EQ(local.fossil.sent, "");
  EXPECT_EQ(local.screen.out.find("TestMode"), std::string::npos);

  FakeDoor test_mode(tree.dir, "/T");
  ASSERT_TRUE(StartUp(test_mode.ctx));
  EXPECT_EQ(test_mode.ctx.ConnectSpeed, 2400.0f);
  EXPECT_EQ(test_mode.fossil.sent.substr(0, 3), " \n\r");
  EXPECT_NE(test_mode.screen.out.find("\xFE TestMode\r\n"), std::string::npos);
  EXPECT_EQ(test_mode.fossil.local_echo.find("TestMode"), std::string::npos);
}

TEST(StartUp, NoDriverStopsBeforeAnySessionFile) {
  Tree tree;
  tree.Write();
  std::filesystem::remove(tree.dir / "EXITINFO.BBS");
  std::filesystem::remove(tree.dir / "FLSEARCH.BBS");
  tree.dir.Write("KESTRIX.PTH", "earlier requests");

  FakeDoor door(tree.dir);
  door.fossil.answers_init = false;
  door.fossil.answers_init_port = false;
  EXPECT_FALSE(StartUp(door.ctx));
  EXPECT_FALSE(tree.dir.Exists("EXITINFO.BBS"));
  EXPECT_FALSE(tree.dir.Exists("FLSEARCH.BBS"));
  EXPECT_FALSE(tree.dir.Exists("KESTRIX.DIR"));
  EXPECT_FALSE(tree.dir.Exists("SYSTEM.LOG"));
  EXPECT_EQ(tree.dir.Read("KESTRIX.PTH"), "earlier requests");
}

TEST(StartUp, MissingDropFileEndsAfterTheOtherSessionFiles) {
  Tree tree;
  tree.Write();
  std::filesystem::remove(tree.dir / "DORINFO1.DEF");
  std::filesystem::remove(tree.dir / "EXITINFO.BBS");
  tree.dir.Write("KESTRIX.DIR", "stale\r\n");
  tree.dir.Write("KESTRIX.PTH", "stale");

  FakeDoor door(tree.dir);
  EXPECT_THROW(StartUp(door.ctx), RuntimeError);
  EXPECT_EQ(tree.dir.Read("EXITINFO.BBS"), "");
  EXPECT_EQ(tree.dir.Read("KESTRIX.DIR"), "");
  EXPECT_EQ(tree.dir.Read("KESTRIX.PTH"), "");
  EXPECT_FALSE(tree.dir.Exists("SYSTEM.LOG"));
}

TEST(StartUp, SbbsOnAMappedDrive) {
  Tree tree;
  tree.dir.MakeDir("sbbs");
  tree.Write();
  for (const char* name : {"CONFIG.BBS", "EXITINFO.BBS", "FLSEARCH.BBS", "DORINFO1.DEF"})
    std::filesystem::rename(tree.dir / name, tree.dir / (std::string("sbbs/") + name));

  FakeDoor door(tree.dir);
  door.paths = DosPaths(Environment({{"SBBS", "C:\\SBBS"}, {"DOS_DRIVE_C", tree.dir.Str()}}));
  ASSERT_TRUE(StartUp(door.ctx));
  EXPECT_EQ(door.ctx.SbbsDir, "C:\\SBBS\\");
  EXPECT_TRUE(tree.dir.Exists("sbbs/KESTRIX.DIR"));
  EXPECT_TRUE(tree.dir.Exists("sbbs/SYSTEM.LOG"));
}

}  // namespace
}  // namespace kx
