/*
 * Follows a transfer from the command line to the return of the program, with a fake child in its
 * place. LaunchTransfer begins the crediting journal, finds the program in the SBBS folder, lends
 * the line to it and logs the caller's leaving and return; ProcessTransferLog then deals with the
 * log and removes the journal. The child.on_run hook sees the state in the middle of a run and
 * returns the status the program ends with. The tests compare what reached the caller, the
 * console, SYSTEM.LOG and the child, and also cover programs that fail and a journal that cannot
 * be begun.
 */
#include "door/transfer/launch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "door/call.h"
#include "door/transfer/transfer_log.h"
#include "hostdata/transfer_journal.h"
#include "tests/support/started_call.h"

namespace kx {
namespace {

using test::LogRecord;
using test::StartedCall;

const std::string kExample = "C:\\SBBS\\BIMODEM /B 2400 /L 1 /S 500000 /T 37 /E0 /F /I C:\\SBBS\\KESTRIX.ICL";

// The stamp is the fake clock's time and takes 17 characters with its two blanks; the failure test
// below cuts lines by that length.
std::string LogLine(const std::string& text) { return "05-Mar-94 14:07  " + text + "\r\n"; }

// The text is never executed, as the child is a fake, but its first bytes and the mode decide
// whether the door agrees to run it.
void MakeProgram(const StartedCall& f, const std::string& name, const std::string& text = "#!/bin/sh\n",
                 std::uint32_t mode = 0755) {
  f.drive.Write("SBBS/" + name, text);
  f.drive.SetMode("SBBS/" + name, mode);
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
  // Port 0 becomes /L 1 and port 1 becomes /L 2. The allowance's leading blank leaves a single
  // blank after /S, while the time keeps its own: " 5 " gives two blanks on either side of the 5.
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
  std::vector<std::string> open_at_run;
  // The open files have to be noted inside the run, since the door may hold others before and
  // after it.
  f.child.on_run = [&](const ChildCommand&) {
    open_at_run = f.drive.Files().OpenPaths();
    return 0;
  };

  EXPECT_TRUE(LaunchTransfer(f.ctx));

  // The node's lock is the only file the door holds while the program runs.
  EXPECT_EQ(open_at_run, (std::vector<std::string>{f.drive / "SBBS", f.drive / "SBBS/KESTRIX.LCK"}));
  // ASSERT rather than EXPECT, because the next line indexes runs[0].
  ASSERT_EQ(f.child.runs.size(), 1u);
  const ChildCommand& run = f.child.runs[0];
  EXPECT_EQ(run.program, f.drive / "SBBS/bimodem");
  // The arguments are the command line split at its blanks, without the program; CMDLINE below
  // carries the whole line, program included.
  EXPECT_EQ(run.args, (std::vector<std::string>{"/B", "2400", "/L", "1", "/S", "500000", "/T", "37", "/E0", "/F",
                                                "/I", "C:\\SBBS\\KESTRIX.ICL"}));
  const auto env = EnvOf(run);
  EXPECT_EQ(env.at("CMDLINE"), kExample);
  EXPECT_EQ(env.at("FOSSIL_PORT0"), "fake");
  // The line must be lent for the run and taken back after it, once each, or the door could not go
  // on talking to the caller.
  EXPECT_EQ(f.fossil.lent, 1);
  EXPECT_EQ(f.fossil.returned, 1);
  EXPECT_EQ(f.SystemLog(), LogLine("Kestrix: JOHN DOE entered BiModem") + LogLine("Kestrix: User returned from BiModem"));
}

TEST(Launch, CallerAndLocalScreenBeforeTheRun) {
  test::BbsTree tree;
  // 1000 KB down against 3 KB up is 333.33, which the status row shows as "333." with the point
  // but no decimals.
  tree.caller.SetCounter(ExitInfoRecord::kDownloadKb, 1000);
  tree.caller.SetCounter(ExitInfoRecord::kUploadKb, 3);
  StartedCall f(tree);
  f.keyboard.Type("x");
  // Copied during the run, so that it ends exactly where the output made before the program
  // started ends.
  std::string screen_at_run;
  MakeProgram(f, "BIMODEM");
  f.child.on_run = [&](const ChildCommand&) {
    screen_at_run = f.screen.out;
    return 0;
  };

  EXPECT_TRUE(LaunchTransfer(f.ctx));

  const std::string red = "\x1b[1;31;40m";
  const std::string to_caller = " \n\r \n\r" + red + "Start BiModem on your end NOW!\n\r";
  // Only the start is compared, as more may be sent to the caller after the run.
  EXPECT_EQ(f.fossil.sent.substr(0, to_caller.size()), to_caller);
  // The console gets \r\n where the caller gets \n\r, and its copy of the command line stops
  // before /I. The status goes on row 25; 1;24r then limits scrolling to the rows above, so that
  // the program's output does not push it away.
  EXPECT_EQ(screen_at_run, " \r\n \r\n" + red + "Start BiModem on your end NOW!\r\n" + "\x1b[2J\x1b[H" +
                               "\xFE C:\\SBBS\\BIMODEM /B 2400 /L 1 /S 500000 /T 37 /E0 /F\r\n" + "\x1b[25;1H" +
                               "\xFE Online: JOHN DOE from SPRINGFIELD - Ratio: 333." + "\x1b[1;24r\x1b[2;1H");
  // The status row's scrolling region ends with the run.
  EXPECT_EQ(f.screen.out.substr(screen_at_run.size(), 8), "\x1b" "7\x1b[r\x1b" "8");
}

TEST(Launch, ProgramFoundWithoutRegardToCase) {
  struct File {
    std::string name;
    std::uint32_t mode;
  };
  struct Case {
    std::vector<File> files;
    std::string chosen;  // empty: nothing is run
  };
  const std::uint32_t exec = 0755, plain = 0644;
  // A BIMODEM that is not executable is passed over for BiModem.Com, and .COM is taken before .EXE
  // when both could run.
  const std::vector<Case> cases = {
      {{{"BIMODEM", exec}}, "BIMODEM"},
      {{{"bimodem.exe", exec}}, "bimodem.exe"},
      {{{"BIMODEM", plain}, {"BiModem.Com", exec}}, "BiModem.Com"},
      {{{"BIMODEM.COM", exec}, {"BIMODEM.EXE", exec}}, "BIMODEM.COM"},
      {{{"Bimodem.Bat", exec}}, "Bimodem.Bat"},
  };
  for (const auto& c : cases) {
    StartedCall f;
    for (const auto& file : c.files) MakeProgram(f, file.name, "#!/bin/sh\n", file.mode);
    f.keyboard.Type("x");
    EXPECT_TRUE(LaunchTransfer(f.ctx));
    ASSERT_EQ(f.child.runs.size(), 1u) << c.chosen;
    EXPECT_EQ(f.child.runs[0].program, f.drive / ("SBBS/" + c.chosen));
    EXPECT_EQ(f.SystemLog(), LogLine("Kestrix: JOHN DOE entered BiModem") +
                                 LogLine("Kestrix: User returned from BiModem"));
  }
  StartedCall f;
  // A folder of the right name is not a program, even though it comes first, so the search must go
  // on to the .BAT.
  f.drive.MakeDir("SBBS/BIMODEM");
  MakeProgram(f, "BIMODEM.BAT");
  f.keyboard.Type("x");
  EXPECT_TRUE(LaunchTransfer(f.ctx));
  ASSERT_EQ(f.child.runs.size(), 1u);
  EXPECT_EQ(f.child.runs[0].program, f.drive / "SBBS/BIMODEM.BAT");
}

// A program that cannot run, that did not run to its end or that ended in
// an error of its own, is said to the caller in one line and named to the
// sysop on the console and in the log.
TEST(Launch, AProgramThatCannotStartIsSaid) {
  const std::string started = "The transfer program could not be started.";
  // told is the last line the caller gets, named a part of the line for the sysop; status matters
  // only where runs is true.
  struct Case {
    const char* what;
    std::function<void(const StartedCall&)> make;
    int status;  // of the fake child
    std::string told, named;
    bool runs;
  };
  // The first three are turned down before a run: no file, no execute permission, and an MZ
  // header, whose text needs an explicit length because it holds a NUL. Statuses 126 and 127 are
  // what a shell returns for a command it cannot execute or find, so they count as not started
  // although the child ran. A status of 128 + 9 = 137 is told as signal 9, while 125, just below
  // that range, is an ordinary error like 1 and 2.
  const std::vector<Case> cases = {
      {"missing", [](const StartedCall&) {}, 0, started, "C:\\SBBS\\BIMODEM is not at ", false},
      {"plain file", [](const StartedCall& f) { MakeProgram(f, "BIMODEM", "#!/bin/sh\n", 0644); }, 0,
       started, "is not executable", false},
      {"DOS program", [](const StartedCall& f) { MakeProgram(f, "BIMODEM.EXE", std::string("MZ\x90\0", 4)); }, 0,
       started, "C:\\SBBS\\BIMODEM.EXE at ", false},
      {"status 126", [](const StartedCall& f) { MakeProgram(f, "BIMODEM"); }, 126, started, "ended with status 126",
       true},
      {"status 127", [](const StartedCall& f) { MakeProgram(f, "BIMODEM"); }, 127, started, "ended with status 127",
       true},
      {"signal", [](const StartedCall& f) { MakeProgram(f, "BIMODEM"); }, 128 + 9,
       "The transfer program ended before its time.", "BiModem ended by signal 9", true},
      {"status 1", [](const StartedCall& f) { MakeProgram(f, "BIMODEM"); }, 1,
       "The transfer program ended with an error.", "BiModem ended with status 1: C:\\SBBS\\BIMODEM at ", true},
      {"status 2", [](const StartedCall& f) { MakeProgram(f, "BIMODEM"); }, 2,
       "The transfer program ended with an error.", "BiModem ended with status 2: C:\\SBBS\\BIMODEM at ", true},
      {"status 125", [](const StartedCall& f) { MakeProgram(f, "BIMODEM"); }, 125,
       "The transfer program ended with an error.", "BiModem ended with status 125", true},
  };
  for (const auto& c : cases) {
    StartedCall f;
    c.make(f);
    f.child.on_run = [&](const ChildCommand&) { return c.status; };
    f.keyboard.Type("x");
    // Still true: a failed program does not make the launch return false, as a journal that cannot
    // be begun does further down.
    EXPECT_TRUE(LaunchTransfer(f.ctx));
    EXPECT_EQ(f.child.runs.size(), c.runs ? 1u : 0u) << c.what;
    EXPECT_EQ(f.fossil.lent, c.runs ? 1 : 0) << c.what;

    const std::string log = f.SystemLog();
    const std::string returned = LogLine("Kestrix: User returned from BiModem");
    const std::size_t after = log.find(returned);
    ASSERT_NE(after, std::string::npos) << c.what << ":\n" << log;
    // Whatever follows the return line is taken as the failure, so the checks below also prove
    // that it is one line and comes last.
    const std::string failure = log.substr(after + returned.size());
    EXPECT_TRUE(failure.starts_with("05-Mar-94 14:07  Kestrix: BiModem ")) << c.what << ": " << failure;
    EXPECT_NE(failure.find(c.named), std::string::npos) << c.what << ": " << failure;
    EXPECT_EQ(std::count(failure.begin(), failure.end(), '\n'), 1) << c.what << ": " << failure;

    // Drops the 17 characters of the stamp and the \r\n, 19 in all. The console shows the same
    // text without "Kestrix: ", hence substr(9) below.
    const std::string text = failure.substr(17, failure.size() - 19);
    EXPECT_NE(f.screen.out.find("\xFE " + text.substr(9) + "\r\n"), std::string::npos) << c.what << f.screen.out;
    EXPECT_TRUE(f.fossil.sent.ends_with(c.told + "\n\r")) << c.what << ": " << f.fossil.sent;
  }
}

TEST(Launch, TestSwitchRunsNothingAndKeepsTheLog) {
  StartedCall f(test::BbsTree(), {}, "/T");
  MakeProgram(f, "BIMODEM");
  const std::string log = LogRecord('S', "C:\\FILES\\FOO.ZIP", ' ', "     ", 10, 0, 1024);
  // Written after start-up, so it is the launch and ProcessTransferLog that must leave it in place
  // under /T.
  f.drive.Write("SBBS/KESTRIX.ICL", log);
  f.keyboard.Type("x");

  EXPECT_TRUE(LaunchTransfer(f.ctx));
  ProcessTransferLog(f.ctx);

  EXPECT_TRUE(f.child.runs.empty());
  EXPECT_EQ(f.fossil.lent, 0);
  EXPECT_EQ(f.drive.Read("SBBS/KESTRIX.ICL"), log);
  EXPECT_FALSE(f.drive.Exists("SBBS/KESTRIX.IC0"));
  EXPECT_EQ(f.SystemLog(), LogLine("Kestrix: JOHN DOE entered BiModem") +
                               LogLine("Kestrix: User returned from BiModem") +
                               LogLine("Download-B C:\\FILES\\FOO.ZIP"));
}

// The journal is begun before the program runs, naming the caller.
TEST(Launch, TheJournalIsBegunBeforeTheProgramRuns) {
  StartedCall f;
  MakeProgram(f, "BIMODEM");
  std::string journal_at_run;
  // Read during the run, because ProcessTransferLog removes the journal. Next 0 without Pending
  // means that no record has been dealt with or begun.
  f.child.on_run = [&](const ChildCommand&) {
    journal_at_run = f.drive.Read("SBBS/KESTRIX.ICJ");
    return 0;
  };
  f.keyboard.Type("x");
  EXPECT_TRUE(LaunchTransfer(f.ctx));
  const TransferJournalRecord journal = TransferJournalRecord::Decode(journal_at_run);
  EXPECT_EQ(journal.UserName, "JOHN DOE");
  EXPECT_EQ(journal.Next, 0u);
  EXPECT_FALSE(journal.Pending);
  ProcessTransferLog(f.ctx);
  EXPECT_FALSE(f.drive.Exists("SBBS/KESTRIX.ICJ"));
  EXPECT_FALSE(f.drive.Exists("SBBS/KESTRIX.ICL"));
}

// No room for the crediting journal: nothing runs, since nothing it did
// could be credited. The caller is told and stays at the menu; the console
// names what failed, and so does SYSTEM.LOG when it can take the line.
TEST(Launch, WithoutRoomForTheJournalNothingRunsAndTheCallerIsTold) {
  const std::string told = "The board cannot take transfers now. Please try again later.";
  const std::string said = "No transfers: the crediting journal cannot be begun: ";
  // reason is the system's text for the error number. With no free bytes at all SYSTEM.LOG cannot
  // grow either, so there the console alone names the failure.
  const struct {
    const char* what;
    std::function<void(MemoryFileSystem&)> fault;
    std::string reason;
    bool logged;  // SYSTEM.LOG takes the line
  } cases[] = {
      {"the journal cannot be made",
       [](MemoryFileSystem& files) { files.FailCall(FileCall::Open, 1, ENOSPC, true, "KESTRIX.ICJ"); },
       "No space left on device", true},
      {"a size limit on it", [](MemoryFileSystem& files) { files.FailCall(FileCall::Write, 1, EFBIG, true, "KESTRIX.ICJ"); },
       "File too large", true},
      {"the disk is full", [](MemoryFileSystem& files) { files.SetFreeBytes(0); }, "No space left on device", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StartedCall f;
    MakeProgram(f, "BIMODEM");
    const std::string log_before = f.SystemLog();
    // Set only after start-up, which needs a working disk, and after log_before has been read.
    c.fault(f.drive.Files());
    f.keyboard.Type("x");

    // False tells the menu that no transfer took place.
    EXPECT_FALSE(LaunchTransfer(f.ctx));

    EXPECT_TRUE(f.child.runs.empty());
    EXPECT_EQ(f.fossil.lent, 0);
    EXPECT_EQ(f.fossil.sent.find("Start BiModem"), std::string::npos) << f.fossil.sent;
    EXPECT_NE(f.fossil.sent.find(told + "\n\r"), std::string::npos) << f.fossil.sent;
    // The search begins at the message, so a wait prompt sent before it would not count.
    EXPECT_NE(f.fossil.sent.find("Press any key to continue ...", f.fossil.sent.find(told)), std::string::npos);

    const std::size_t shown = f.screen.out.find("\xFE " + said);
    ASSERT_NE(shown, std::string::npos) << f.screen.out;
    // The + 2 skips the \xFE and its blank; the line runs from there to the next \r\n.
    const std::string line = f.screen.out.substr(shown + 2, f.screen.out.find("\r\n", shown) - shown - 2);
    EXPECT_NE(line.find(c.reason + "; DOS path: C:\\SBBS\\KESTRIX.ICJ"), std::string::npos) << line;
    // Looking again past the first match shows that the console is told once.
    EXPECT_EQ(f.screen.out.find(said, shown + 2 + said.size()), std::string::npos);
    EXPECT_EQ(f.SystemLog(), log_before + (c.logged ? LogLine("Kestrix: " + line) : ""));
  }
}

// With room again, the next choice 1 of the same call runs the transfer.
TEST(Launch, TheCallerBackAtTheMenuMayTryAgain) {
  StartedCall f;
  MakeProgram(f, "BIMODEM");
  // Only the journal's first open is to fail, so the second choice of 1 can begin it and reach the
  // run.
  f.drive.Files().FailCall(FileCall::Open, 1, ENOSPC, false, "KESTRIX.ICJ");
  const std::string prompt = "Please enter your selection (1-4): ";
  // The sysop's keys: 1, any key after the failure, 1 again, and any key
  // after the summary.
  f.keyboard.keys = {"1", "x", "1", "x"};

  RunCall(f.ctx);

  EXPECT_EQ(f.child.runs.size(), 1u);
  const std::string& sent = f.fossil.sent;
  const std::size_t told = sent.find("The board cannot take transfers now.");
  ASSERT_NE(told, std::string::npos);
  // Both searches start from the failure message: the prompt shows the caller back at the menu,
  // and the start line belongs to the second try.
  EXPECT_NE(sent.find(prompt, told), std::string::npos);
  EXPECT_NE(sent.find("Start BiModem on your end NOW!", told), std::string::npos);
  // The last request to the driver closes the port, so the call ended in the normal way despite
  // the earlier failure.
  EXPECT_EQ(f.fossil.requests.back().function, fossil::kDeinit);
  EXPECT_FALSE(f.drive.Exists("SBBS/KESTRIX.ICJ"));
}

}  // namespace
}  // namespace kx
