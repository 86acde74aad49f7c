#include "door/transfer/launch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "door/transfer/transfer_log.h"
#include "tests/support/started_call.h"

namespace kx {
namespace {

using test::LogRecord;
using test::StartedCall;

const std::string kExample = "C:\\SBBS\\BIMODEM /B 2400 /L 1 /S 500000 /T 37 /E0 /F /I C:\\SBBS\\KESTRIX.ICL";

std::string LogLine(const std::string& text) { return "05-Mar-94 14:07  " + text + "\r\n"; }

void MakeProgram(const StartedCall& f, const std::string& name, const std::string& text = "#!/bin/sh\n",
                 std::filesystem::perms perms = std::filesystem::perms(0755)) {
  f.drive.Write("SBBS/" + name, text);
  std::filesystem::permissions(f.drive / ("SBBS/" + name), perms);
}

std::map<std::string, std::string> EnvOf(const ChildCommand& command) {
  return {command.env.begin(), command.env.end()};
}

TEST(Launch, CommandLineByteForByte) {
  struct Case {
    float speed;
    std::int16_t port;
    std::string allowance, time_left, line;
  };
  const std::vector<Case> cases = {
      {2400, 0, " 500000", "37", kExample},
      {0, 1, " 10", " 5 ", "C:\\SBBS\\BIMODEM /B 0 /L 2 /S 10 /T  5  /E0 /F /I C:\\SBBS\\KESTRIX.ICL"},
      {38400, 0, " 10", "60", "C:\\SBBS\\BIMODEM /B 38400 /L 1 /S 10 /T 60 /E0 /F /I C:\\SBBS\\KESTRIX.ICL"},
  };
  for (const auto& c : cases) {
    StartedCall f;
    f.ctx.ConnectSpeed = c.speed;
    f.ctx.PortNumber = c.port;
    f.ctx.DownloadAllowanceText = c.allowance;
    f.ctx.TimeLeftText = c.time_left;
    EXPECT_EQ(TransferCommandLine(f.ctx), c.line);
  }
}

TEST(Launch, ExampleReachesTheProgramAsCmdlineAndArgv) {
  StartedCall f;
  MakeProgram(f, "bimodem");
  f.keyboard.Type("x");

  LaunchTransfer(f.ctx);

  ASSERT_EQ(f.child.runs.size(), 1u);
  const ChildCommand& run = f.child.runs[0];
  EXPECT_EQ(run.program, f.drive / "SBBS/bimodem");
  EXPECT_EQ(run.args, (std::vector<std::string>{"/B", "2400", "/L", "1", "/S", "500000", "/T", "37", "/E0", "/F",
                                                "/I", "C:\\SBBS\\KESTRIX.ICL"}));
  const auto env = EnvOf(run);
  EXPECT_EQ(env.at("CMDLINE"), kExample);
  EXPECT_EQ(env.at("FOSSIL_PORT0"), "fake");
  EXPECT_EQ(f.fossil.lent, 1);
  EXPECT_EQ(f.fossil.returned, 1);
  EXPECT_EQ(f.SystemLog(), LogLine("Kestrix: JOHN DOE entered BiModem") + LogLine("Kestrix: User returned from BiModem"));
}

TEST(Launch, CallerAndLocalScreenBeforeTheRun) {
  test::BbsTree tree;
  tree.caller.SetCounter(ExitInfoRecord::kDownloadKb, 1000);
  tree.caller.SetCounter(ExitInfoRecord::kUploadKb, 3);
  StartedCall f(tree);
  f.keyboard.Type("x");
  std::string screen_at_run;
  MakeProgram(f, "BIMODEM");
  f.child.on_run = [&](const ChildCommand&) {
    screen_at_run = f.screen.out;
    return 0;
  };

  LaunchTransfer(f.ctx);

  const std::string red = "\x1b[1;31;40m";
  const std::string to_caller = " \n\r \n\r" + red + "Start BiModem on your end NOW!\n\r";
  EXPECT_EQ(f.fossil.sent.substr(0, to_caller.size()), to_caller);
  EXPECT_EQ(screen_at_run, " \r\n \r\n" + red + "Start BiModem on your end NOW!\r\n" + "\x1b[2J\x1b[H" +
                               "\xFE C:\\SBBS\\BIMODEM /B 2400 /L 1 /S 500000 /T 37 /E0 /F\r\n" + "\x1b[25;1H" +
                               "\xFE Online: JOHN DOE from SPRINGFIELD - Ratio: 333." + "\x1b[1;24r\x1b[2;1H");
  // The status row's scrolling region ends with the run.
  EXPECT_EQ(f.screen.out.substr(screen_at_run.size(), 8), "\x1b" "7\x1b[r\x1b" "8");
}

TEST(Launch, ProgramFoundWithoutRegardToCase) {
  using std::filesystem::perms;
  struct File {
    std::string name;
    perms mode;
  };
  struct Case {
    std::vector<File> files;
    std::string chosen;  // empty: nothing is run
  };
  const perms exec = perms(0755), plain = perms(0644);
  const std::vector<Case> cases = {
      {{{"BIMODEM", exec}}, "BIMODEM"},
      {{{"bimodem.exe", exec}}, "bimodem.exe"},
      {{{"BIMODEM", plain}, {"BiModem.Com", exec}}, "BiModem.Com"},
      {{{"BIMODEM.COM", exec}, {"BIMODEM.EXE", exec}}, "BIMODEM.COM"},
      {{{"Bimodem.Bat", exec}}, "Bimodem.Bat"},
      {{{"BIMODEM.TXT", exec}, {"BIMODEM.EXE", plain}}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    StartedCall f;
      for (const auto& file : c.files) MakeProgram(f, file.name, "#!/bin/sh\n", file.mode);
    f.keyboard.Type("x");
    LaunchTransfer(f.ctx);
    if (c.chosen.empty()) {
      EXPECT_TRUE(f.child.runs.empty());
      EXPECT_EQ(f.fossil.lent, 0);
    } else {
      ASSERT_EQ(f.child.runs.size(), 1u) << c.chosen;
      EXPECT_EQ(f.child.runs[0].program, f.drive / ("SBBS/" + c.chosen));
    }
    EXPECT_EQ(f.SystemLog(), LogLine("Kestrix: JOHN DOE entered BiModem") +
                                 LogLine("Kestrix: User returned from BiModem"));
  }
  StartedCall f;
  f.drive.MakeDir("SBBS/BIMODEM");
  MakeProgram(f, "BIMODEM.BAT");
  f.keyboard.Type("x");
  LaunchTransfer(f.ctx);
  ASSERT_EQ(f.child.runs.size(), 1u);
  EXPECT_EQ(f.child.runs[0].program, f.drive / "SBBS/BIMODEM.BAT");
}

TEST(Launch, TestSwitchRunsNothingAndKeepsTheLog) {
  StartedCall f(test::BbsTree(), {}, "/T");
  MakeProgram(f, "BIMODEM");
  const std::string log = LogRecord('S', "C:\\FILES\\FOO.ZIP", ' ', "     ", 10, 0, 1024);
  f.drive.Write("SBBS/KESTRIX.ICL", log);
  f.keyboard.Type("x");

  LaunchTransfer(f.ctx);
  ProcessTransferLog(f.ctx);

  EXPECT_TRUE(f.child.runs.empty());
  EXPECT_EQ(f.fossil.lent, 0);
  EXPECT_EQ(f.drive.Read("SBBS/KESTRIX.ICL"), log);
  EXPECT_FALSE(f.drive.Exists("SBBS/KESTRIX.IC0"));
  EXPECT_EQ(f.SystemLog(), LogLine("Kestrix: JOHN DOE entered BiModem") +
                               LogLine("Kestrix: User returned from BiModem") +
                               LogLine("Download-B C:\\FILES\\FOO.ZIP"));
}

TEST(Launch, LogOfAnEarlierCallIsSetAsideUncredited) {
  StartedCall f;
  MakeProgram(f, "BIMODEM");
  const std::string old_log = LogRecord('R', "C:\\UP\\OLD.ZIP", ' ', "an old upload", 10, 0, 4096);
  f.drive.Write("SBBS/KESTRIX.ICL", old_log);
  f.drive.Write("SBBS/KESTRIX.IC0", "older still");
  f.drive.Write("FILES/FILES.BBS", "FOO.ZIP      [0]x\r\n");
  f.child.on_run = [&](const ChildCommand&) {
    EXPECT_FALSE(f.drive.Exists("SBBS/KESTRIX.ICL"));
    f.drive.Write("SBBS/KESTRIX.ICL", LogRecord('S', "C:\\FILES\\FOO.ZIP", ' ', "     ", 10, 0, 1024));
    return 0;
  };
  f.keyboard.Type("x");

  LaunchTransfer(f.ctx);
  ProcessTransferLog(f.ctx);

  EXPECT_EQ(f.drive.Read("SBBS/KESTRIX.IC0"), old_log);
  EXPECT_FALSE(f.drive.Exists("UP/FILES.BBS"));
  EXPECT_EQ(f.drive.Read("FILES/FILES.BBS"), "FOO.ZIP      [1]x\r\n");
  EXPECT_EQ(f.SystemLog(),
            LogLine("Kestrix: JOHN DOE entered BiModem") +
                LogLine("Kestrix: Transfer log of an earlier call moved to C:\\SBBS\\KESTRIX.IC0, not credited") +
                LogLine("Kestrix: User returned from BiModem") + LogLine("Download-B C:\\FILES\\FOO.ZIP"));
  ExitInfoRecord written;
  written.raw = f.drive.Read("SBBS/EXITINFO.BBS");
  EXPECT_EQ(written.Counter(ExitInfoRecord::kUploads), 0);
  EXPECT_EQ(written.Counter(ExitInfoRecord::kDownloads), 1);
}

}  // namespace
}  // namespace kx
