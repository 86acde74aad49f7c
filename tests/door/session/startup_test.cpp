#include "door/call.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/bytes.h"
#include "platform/node_lock.h"
#include "platform/runtime_error.h"
#include "platform/version.h"
#include "tests/support/started_call.h"

namespace kx {
namespace {

using test::FakeCall;

// The tree of these tests: a caller at 38400 with a flag, an area the
// caller may not use, port 3 and a time left with blanks around it.
struct Tree : test::BbsTree {
  Tree() {
    caller = MakeExitInfo(38400, "JOHN DOE", "HOME", true, {0x07, 0, 0, 0}, 100, 5, 500);
    areas = {
        MakeFileArea("Uploads", "C:\\FILES\\UP\\", 10),
        MakeFileArea("Sysop", "C:\\FILES\\SYSOP", 65535),
        MakeFileArea("Games", "C:\\FILES\\GAMES", 100, {0x05, 0, 0, 0}),
    };
    port = 3;
    minutes = " 37 ";
  }
};

TEST(StartUp, FillsTheSessionFromTheTree) {
  Tree tree;
  PutS16(tree.caller.raw, ExitInfoRecord::kTodayDownloadKb, 350);
  FakeCall door;
  tree.WriteTo(door.drive);
  door.drive.Write("SBBS/KESTRIX.DIR", "stale area list\r\n");
  door.drive.Write("SBBS/KESTRIX.PTH", std::string(248, 'X'));
  door.drive.Write("SBBS/SYSTEM.LOG", "earlier entry\r\n");
  ASSERT_TRUE(StartUp(door.ctx));
  const SessionContext& ctx = door.ctx;

  EXPECT_EQ(ctx.NextReportNumber, 1);
  EXPECT_EQ(ctx.ClearScreenText, "\x1b[2J");
  EXPECT_EQ(ctx.VersionText, "v" + std::string(kVersion) + "\xE1");  // "v", the version, byte 225
  EXPECT_EQ(ctx.ProgramName, "Kestrix");
  EXPECT_EQ(ctx.ReturnChoiceKey, 52);
  EXPECT_EQ(ctx.ChoiceLimitKey, 53);
  EXPECT_EQ(ctx.RuleText, std::string(60, '\xC4'));
  EXPECT_EQ(ctx.MonthNames[1], "Jan");
  EXPECT_EQ(ctx.MonthNames[12], "Dec");

  EXPECT_EQ(ctx.SbbsDir, "C:\\SBBS\\");
  EXPECT_EQ(ctx.TransferLogPath, "C:\\SBBS\\KESTRIX.ICL");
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
  EXPECT_EQ(ctx.ExitInfo.raw, tree.caller.raw);

  // Security 100 and flag byte 1 of 07h: the sysop area stays closed.
  EXPECT_EQ(door.drive.Read("SBBS/KESTRIX.DIR"), "C:\\FILES\\UP\\\r\nC:\\FILES\\GAMES\r\n");
  EXPECT_EQ(ctx.AreaNames, (std::vector<std::string>{"Uploads", "Games"}));
  EXPECT_EQ(door.drive.Read("SBBS/KESTRIX.PTH"), "");

  EXPECT_FALSE(ctx.ColourTable[7].empty());
  EXPECT_EQ(door.fossil.sent.substr(0, 3), " \n\r");
  EXPECT_EQ(door.drive.Read("SBBS/SYSTEM.LOG"), "earlier entry\r\n");
  // A door that waits holds the node's lock and nothing else: the caller's
  // record and SYSTEM.LOG are opened for each use.
  EXPECT_EQ(door.drive.Files().OpenPaths(),
            (std::vector<std::string>{door.drive / "SBBS", door.drive / "SBBS/KESTRIX.LCK"}));
  EXPECT_TRUE(door.screen.out.ends_with("\x1b[?25h"));
}

// A node's lock held by another process is another call's, unless that
// process is one we descend from: a BBS's front end that kestrix-node gave
// the node, running the door for the call it has logged in. The door then
// takes the folder's lock for the call, and a second door is still refused.
TEST(StartUp, ANodeHeldByTheProcessThatRunsUsIsOurs) {
  for (const bool ours : {true, false}) {
    SCOPED_TRACE(ours ? "held by our front end" : "held by another call");
    Tree tree;
    FakeCall door;
    tree.WriteTo(door.drive);
    // What kestrix-node leaves its program across the exec: the lock file's
    // lock (the folder's went with the exec).
    const auto front_end = door.drive.Files().OtherProcess();
    const int fd = front_end->Open(door.drive / "SBBS/KESTRIX.LCK", open_flag::kReadWrite | open_flag::kCreate, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(front_end->Lock(fd, false), 0);
    const pid_t front_end_pid = NodeLock::Holder(door.ctx.platform.paths, "C:\\SBBS\\").value_or(0);
    ASSERT_GT(front_end_pid, 0);
    if (ours) door.child.ancestors = {front_end_pid};
    if (ours) {
      ASSERT_TRUE(StartUp(door.ctx));
      EXPECT_TRUE(door.drive.Exists("SBBS/KESTRIX.DIR"));
      // Its lock on the folder keeps out a second door of the same front end.
      EXPECT_FALSE(NodeLock::TakeUnder(door.ctx.platform.paths, "C:\\SBBS\\").has_value());
    } else {
      EXPECT_THROW(StartUp(door.ctx), RuntimeError);
      EXPECT_FALSE(door.drive.Exists("SBBS/KESTRIX.DIR"));
    }
  }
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
    FakeCall door({}, r.tail);
    tree.WriteTo(door.drive);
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
    FakeCall door;
    tree.WriteTo(door.drive);
    ASSERT_TRUE(StartUp(door.ctx));
    EXPECT_EQ(door.ctx.DownloadAllowanceKb, r.allowance) << r.limit << " " << r.today;
    EXPECT_EQ(door.ctx.DownloadAllowanceText, r.text) << r.limit << " " << r.today;
  }
}

TEST(StartUp, LocalCallerGetsNothingOnTheLineUnlessInTestMode) {
  Tree tree;
  PutU16(tree.caller.raw, ExitInfoRecord::kSpeed, 0);

  FakeCall local;
  tree.WriteTo(local.drive);
  ASSERT_TRUE(StartUp(local.ctx));
  EXPECT_EQ(local.ctx.ConnectSpeed, 0.0f);
  EXPECT_EQ(local.fossil.sent, "");
  EXPECT_EQ(local.screen.out.find("TestMode"), std::string::npos);

  FakeCall test_mode({}, "/T");
  tree.WriteTo(test_mode.drive);
  ASSERT_TRUE(StartUp(test_mode.ctx));
  EXPECT_EQ(test_mode.ctx.ConnectSpeed, 2400.0f);
  EXPECT_EQ(test_mode.fossil.sent.substr(0, 3), " \n\r");
  EXPECT_NE(test_mode.screen.out.find("\xFE TestMode\r\n"), std::string::npos);
  EXPECT_EQ(test_mode.fossil.local_echo.find("TestMode"), std::string::npos);
}

TEST(StartUp, NoDriverStopsBeforeAnySessionFile) {
  Tree tree;
  FakeCall door;
  tree.WriteTo(door.drive);
  door.drive.Remove("SBBS/EXITINFO.BBS");
  door.drive.Remove("SBBS/FLSEARCH.BBS");
  door.drive.Write("SBBS/KESTRIX.PTH", "earlier requests");
  door.fossil.answers_init = false;
  door.fossil.answers_init_port = false;
  EXPECT_FALSE(StartUp(door.ctx));
  EXPECT_FALSE(door.drive.Exists("SBBS/EXITINFO.BBS"));
  EXPECT_FALSE(door.drive.Exists("SBBS/FLSEARCH.BBS"));
  EXPECT_FALSE(door.drive.Exists("SBBS/KESTRIX.DIR"));
  EXPECT_FALSE(door.drive.Exists("SBBS/SYSTEM.LOG"));
  EXPECT_EQ(door.drive.Read("SBBS/KESTRIX.PTH"), "earlier requests");
}

TEST(StartUp, AMissingHostFileEndsStartUpBeforeAnyFileIsWritten) {
  for (const char* name : {"CONFIG.BBS", "EXITINFO.BBS", "DORINFO1.DEF"}) {
    Tree tree;
    FakeCall door;
    tree.WriteTo(door.drive);
    door.drive.Remove(std::string("SBBS/") + name);
    door.drive.Write("SBBS/KESTRIX.DIR", "stale\r\n");
    door.drive.Write("SBBS/KESTRIX.PTH", "stale");
    EXPECT_THROW(StartUp(door.ctx), RuntimeError) << name;
    EXPECT_FALSE(door.drive.Exists(std::string("SBBS/") + name)) << name;
    EXPECT_EQ(door.drive.Read("SBBS/KESTRIX.DIR"), "stale\r\n") << name;
    EXPECT_EQ(door.drive.Read("SBBS/KESTRIX.PTH"), "stale") << name;
    EXPECT_FALSE(door.drive.Exists("SBBS/SYSTEM.LOG")) << name;
  }
}

TEST(StartUp, WithoutAnAreaFileTheCallerHasNoAreaAndTheSysopIsToldOnce) {
  Tree tree;
  FakeCall door;
  tree.WriteTo(door.drive);
  door.drive.Remove("SBBS/FLSEARCH.BBS");
  ASSERT_TRUE(StartUp(door.ctx));
  EXPECT_TRUE(door.ctx.AreaNames.empty());
  EXPECT_EQ(door.drive.Read("SBBS/KESTRIX.DIR"), "");
  EXPECT_FALSE(door.drive.Exists("SBBS/FLSEARCH.BBS"));
  const std::string said = "\xFE No file areas: C:\\SBBS\\FLSEARCH.BBS is not a file at " +
                           (door.drive / "SBBS/FLSEARCH.BBS") + "\r\n";
  const std::size_t at = door.screen.out.find(said);
  EXPECT_NE(at, std::string::npos) << door.screen.out;
  EXPECT_EQ(door.screen.out.find("No file areas", at + said.size()), std::string::npos);
  EXPECT_EQ(door.fossil.sent.find("No file areas"), std::string::npos);
}

// The DOS path C:\SBBS\ names a host folder of another spelling.
TEST(StartUp, SbbsOnAMappedDrive) {
  Tree tree;
  FakeCall door;
  tree.WriteTo(door.drive);
  door.drive.Rename("SBBS", "sbbs");
  ASSERT_TRUE(StartUp(door.ctx));
  EXPECT_EQ(door.ctx.SbbsDir, "C:\\SBBS\\");
  EXPECT_TRUE(door.drive.Exists("sbbs/KESTRIX.DIR"));
  EXPECT_TRUE(door.drive.Exists("sbbs/SYSTEM.LOG"));
}

}  // namespace
}  // namespace kx
