// Two nodes of one board, SBBS/NODE1 and SBBS/NODE2, sharing the area lists
// and SYSTEM.LOG. Node 1's door is killed at each change of its crediting;
// node 2 then runs a whole call that changes the same lists (a count on the
// line above node 1's lines in two of them, which gains a digit and shifts
// them, one of node 1's own counts, an upload line) before node 1's next
// start-up finishes the log. Every count and upload line exact, both callers'
// records as credited, each credit node 1's caller did not get named once,
// however node 1's start-up is itself cut short with node 2 crediting again
// in between. In memory at every change, and a few rounds of real processes
// killed by SIGKILL on the host's disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "tests/faults/whole_call.h"
#include "tests/support/host_drive.h"

namespace kx {
namespace {

using test::Books;
using test::BooksOf;
using test::Changes;
using test::Count;
using test::ListOf;
using test::MemoryDrive;
using test::NextStartUp;
using test::WholeCall;

constexpr char kNode1[] = "SBBS/NODE1";
constexpr char kNode2[] = "SBBS/NODE2";

ExitInfoRecord SecondCaller() {
  ExitInfoRecord r = MakeExitInfo(2400, "JANE ROE", "ELSEWHERE", true, {1, 0, 0, 0}, 100, 0, 500);
  r.SetCounter(ExitInfoRecord::kDownloads, 40);
  r.SetCounter(ExitInfoRecord::kDownloadKb, 400);
  return r;
}

// What node 2's caller gets in each call ('A', 'B').
struct SecondCredit {
  const char* path;
  bool upload;
  std::int32_t size;
};

std::vector<SecondCredit> SecondCredits(char call) {
  static const std::string uploads[] = {"C:\\UP\\N2A.ZIP", "C:\\UP\\N2B.ZIP"};
  return {
      {"C:\\FILES\\TOP.ZIP", false, 10240}, {"C:\\FILES\\FOO.ZIP", false, 1536},
      {"C:\\CDROM\\ABOVE.ZIP", false, 2000}, {"C:\\CDROM\\DISK2.ZIP", false, 4096},
      {"C:\\UP\\OLD.ZIP", false, 700},      {uploads[call - 'A'].c_str(), true, 900},
  };
}

constexpr char kSecondDescription[] = "From node two";

std::string SecondLog(char call) {
  std::string log;
  std::int16_t cps = 1500;
  for (const SecondCredit& c : SecondCredits(call))
    log += test::LogRecord(c.upload ? 'R' : 'S', c.path, ' ', c.upload ? kSecondDescription : "     ", cps++,
                           test::DosDate(1, 4, 1994), c.size);
  return log;
}

// The lines of one of node 2's calls, in SYSTEM.LOG as one block.
std::string SecondLines(char call) {
  const std::string date = test::kEntryDate;
  std::string out = date + "Kestrix: JANE ROE entered BiModem\r\n" + date + "Kestrix: User returned from BiModem\r\n";
  for (const SecondCredit& c : SecondCredits(call)) {
    std::string dir = c.path, name;
    SplitPath(dir, name);
    out += date + (c.upload ? "Upload-B " + dir + Fixed(name, 13) : "Download-B " + dir + name) + "\r\n";
  }
  return out;
}

std::string SecondCallerAfter(int calls) {
  ExitInfoRecord r = SecondCaller();
  for (int k = 0; k < calls; ++k)
    for (const SecondCredit& c : SecondCredits(static_cast<char>('A' + k))) test::AddCredit(r, c.upload, c.size);
  return r.raw;
}

std::string Counted(int n) { return "[" + std::to_string(n) + "]"; }
int Made(int form) { return form != test::kNotMade ? 1 : 0; }

// The lists with node 1's changes `made` and node 2's `calls` calls: in the
// upload list, node 2's lines anywhere among node 1's, as the bits of
// `variant` say (a set bit: node 2's next line).
std::string BoardFilesList(const Changes& made, int calls) {
  return "TOP.ZIP      " + Counted(99 + calls) + "Top of the list\r\nFOO.ZIP      " +
         Counted(3 + Made(made[test::kFoo]) + calls) + "Nice file\r\nBAR.ZIP      " + Count(9, made[test::kBar]) +
         "Other file\r\n\x1a";
}
std::string BoardCdromList(const Changes& made, int calls) {
  return "ABOVE.ZIP    " + Counted(9 + calls) + "Above the disks\r\nDISK1.ZIP    " + Count(12, made[test::kDisk1]) +
         "First disk\r\nDISK2.ZIP    " + Counted(5 + Made(made[test::kDisk2]) + calls) + "Second disk\r\n";
}
std::string BoardUploadList(const Changes& made, int calls, unsigned variant) {
  std::vector<std::string> first;
  if (made[test::kNew]) first.push_back(test::UploadLine("NEW.ZIP", "Fresh upload"));
  if (made[test::kAsked])
    first.push_back(test::UploadLine(
        "ASKED.ZIP", made[test::kAsked] == test::kMadeByTheCall ? test::kTypedDescription : test::kNoDescription));
  if (made[test::kBlank]) first.push_back(test::UploadLine("BLANK.ZIP", test::kNoDescription));
  std::vector<std::string> second;
  for (int k = 0; k < calls; ++k)
    second.push_back(test::UploadLine(k == 0 ? "N2A.ZIP" : "N2B.ZIP", kSecondDescription));
  std::string out = "OLD.ZIP      " + Counted(1 + Made(made[test::kOld]) + calls) + "An older upload\r\n";
  std::size_t a = 0, b = 0;
  for (std::size_t slot = 0; slot < first.size() + second.size(); ++slot) {
    if ((variant >> slot) & 1u) {
      if (b == second.size()) return {};
      out += second[b++];
    } else {
      if (a == first.size()) return {};
      out += first[a++];
    }
  }
  return variant >> (first.size() + second.size()) ? std::string() : out;
}

const std::vector<ListOf>& BoardLists(int calls) {
  static const std::vector<std::vector<ListOf>> lists = [] {
    std::vector<std::vector<ListOf>> out;
    for (int n = 0; n <= 2; ++n)
      out.push_back({
          {"FILES/FILES.BBS", [n](const Changes& m, unsigned) { return BoardFilesList(m, n); },
           {test::kFoo, test::kBar}},
          {"CDROM/FILES.BBS", [n](const Changes& m, unsigned) { return BoardCdromList(m, n); },
           {test::kDisk1, test::kDisk2}},
          {"UP/FILES.BBS", [n](const Changes& m, unsigned v) { return BoardUploadList(m, n, v); },
           {test::kNew, test::kAsked, test::kOld, test::kBlank}, 32},
      });
    return out;
  }();
  return lists[static_cast<std::size_t>(calls)];
}

// Node 1's books once node 2 has made `calls` calls.
Books Node1Books(const test::Drive& drive, int calls) {
  BooksOf of;
  of.node = kNode1;
  of.lists = &BoardLists(calls);
  for (int k = 0; k < calls; ++k) of.other_nodes.push_back(SecondLines(static_cast<char>('A' + k)));
  return test::ReadBooks(drive, of);
}

// Node 2's own books: every credit of its calls given, nothing left behind.
void ExpectSecondNode(const test::Drive& drive, int calls, const std::string& label) {
  EXPECT_EQ(drive.Read(std::string(kNode2) + "/EXITINFO.BBS"), SecondCallerAfter(calls)) << label;
  for (const char* name : {"/KESTRIX.ICL", "/KESTRIX.ICJ", "/KESTRIX.IC0"})
    EXPECT_FALSE(drive.Exists(kNode2 + std::string(name))) << label << ": " << name;
}

// Both node folders below SBBS with their callers, SYSTEM.LOG shared by a
// link in each, the text folder and the three lists.
void WriteBoard(const test::Drive& drive) {
  test::CallFiles files = test::GoodCallFiles();
  drive.MakeDir("SYSOP");
  for (const char* node : {kNode1, kNode2}) {
    const std::string dir = std::string(node) + "/";
    for (const char* name : {"CONFIG.BBS", "FLSEARCH.BBS", "DORINFO1.DEF"})
      drive.Write(dir + name, files[std::string("SBBS/") + name]);
    drive.Write(dir + "EXITINFO.BBS", node == kNode1 ? test::CallerRecord(true).raw : SecondCaller().raw);
    drive.Write(dir + "BIMODEM", "#!/bin/sh\nexit 0\n");
    drive.SetMode(dir + "BIMODEM", 0755);
    drive.MakeSymlink(drive / "SBBS/SYSTEM.LOG", dir + "SYSTEM.LOG");
  }
  for (const char* name : {"SBBS/TXT/KSTRXHLP.ANS", "SBBS/TXT/KSTRXHLP.ASC"}) drive.Write(name, files[name]);
  drive.Write("SBBS/SYSTEM.LOG", test::kOldLogEntry);
  drive.Write("FILES/FILES.BBS", BoardFilesList({}, 0));
  drive.Write("CDROM/FILES.BBS", BoardCdromList({}, 0));
  drive.Write("UP/FILES.BBS", BoardUploadList({}, 0, 0));
}

MemoryDrive Board() {
  MemoryDrive drive;
  WriteBoard(drive);
  return drive;
}

TEST(TwoNodes, Node1KilledAtEachChangeOfItsCreditingAndNode2CreditingBeforeItsNextStartUp) {
  long at_child = 0, changes = 0;
  {
    WholeCall call(Board(), kNode1, test::WholeCallLog());
    ASSERT_TRUE(call.Run()) << call.error;
    at_child = call.changes_at_child;
    changes = call.drive.Files().Changes();
    test::ExpectFinished(Node1Books(call.drive, 0), {}, "not killed");
  }
  ASSERT_GT(changes, at_child);
  long start_up_points = 0;
  for (long n = at_child + 1; n <= changes; ++n) {
    const std::string label = "node 1 killed at change " + std::to_string(n);
    std::unique_ptr<MemoryFileSystem> left;
    {
      WholeCall node1(Board(), kNode1, test::WholeCallLog());
      node1.drive.Files().KillAtChange(n);
      node1.Run();
      left = node1.drive.Files().TakeKilled();
    }
    ASSERT_TRUE(left) << label;

    WholeCall node2(MemoryDrive(std::move(left)), kNode2, SecondLog('A'));
    ASSERT_TRUE(node2.Run()) << label << ": " << node2.error;
    ExpectSecondNode(node2.drive, 1, label);
    test::ExpectWhole(Node1Books(node2.drive, 1), label + ", node 2's call after it");
    const std::unique_ptr<MemoryFileSystem> after = node2.drive.Files().Copy();

    NextStartUp next(after->Copy(), {}, kNode1);
    ASSERT_TRUE(next.Run()) << label << ": " << next.error;
    test::ExpectFinished(Node1Books(next.drive, 1), {}, label);
    ExpectSecondNode(next.drive, 1, label);

    // Node 1's start-up killed at each of its changes, node 2 crediting the
    // lists again, and node 1's start-up once more.
    const long its_changes = next.drive.Files().Changes();
    start_up_points += its_changes;
    for (long m = 1; m <= its_changes; ++m) {
      const std::string inner = label + ", its next start-up killed at change " + std::to_string(m);
      NextStartUp killed(after->Copy(), {}, kNode1);
      killed.drive.Files().KillAtChange(m);
      killed.Run();
      std::unique_ptr<MemoryFileSystem> stopped = killed.drive.Files().TakeKilled();
      ASSERT_TRUE(stopped) << inner;
      WholeCall again(MemoryDrive(std::move(stopped)), kNode2, SecondLog('B'));
      ASSERT_TRUE(again.Run()) << inner << ": " << again.error;
      NextStartUp last(again.drive.Files().Copy(), {}, kNode1);
      ASSERT_TRUE(last.Run()) << inner << ": " << last.error;
      test::ExpectFinished(Node1Books(last.drive, 2), {}, inner);
      ExpectSecondNode(last.drive, 2, inner);
    }
  }
  EXPECT_GT(start_up_points, 0);
  std::printf("%ld changes of node 1's crediting, %ld of the start-ups after them\n", changes - at_child,
              start_up_points);
}

// The same with real processes on the host's disk: node 1's door, a process
// of its own, killed by SIGKILL at a moment of its crediting, node 2's call,
// then node 1's next start-up.
struct HostNodeCall : test::BasicFakePlatform<test::KillableLine, test::HostDrive> {
  HostNodeCall(const test::Drive& board, const std::string& node, std::string log, int ready_fd = -1)
      : test::BasicFakePlatform<test::KillableLine, test::HostDrive>({{"DOS_DRIVE_C", board.Str()},
                                                                 {"SBBS", test::DosFolder(node)},
                                                                 {"KESTRIX_INACTIVITY_MINUTES", "0"}}) {
    fossil.Answer(test::kMenuPrompt, "1");
    fossil.Answer(std::string(test::kDescribePrompt) + "ASKED.ZIP", std::string(test::kTypedDescription) + "\r");
    fossil.Answer(std::string(test::kDescribePrompt) + "BLANK.ZIP", "\r");
    fossil.Answer(test::kAnyKeyPrompt, "x");
    child.on_run = [&board, node, log = std::move(log), ready_fd](const ChildCommand&) {
      board.Write(node + "/KESTRIX.ICL", log);
      if (ready_fd >= 0) {
        [[maybe_unused]] ssize_t w = write(ready_fd, "1", 1);
      }
      return 0;
    };
  }
  void Run() { RunDoor(platform); }
};

// Node 1's call in a child process, from the moment its transfer program
// has left the log: killed after `delay`, or left to end. How long it ran.
std::chrono::microseconds RunNode1(const test::Drive& board, std::optional<std::chrono::microseconds> delay) {
  return test::RunKilledAfter(
      [&board](int ready_fd) { HostNodeCall(board, kNode1, test::WholeCallLog(), ready_fd).Run(); }, delay,
      "node 1's call");
}

TEST(TwoNodes, RealProcessesNode1KilledWhileItCreditsAndNode2CreditingBeforeItsNextStartUp) {
  std::chrono::microseconds whole{};
  {
    test::TempDir board;
    WriteBoard(board);
    whole = RunNode1(board, std::nullopt);
    test::ExpectFinished(Node1Books(board, 0), {}, "not killed");
  }
  std::mt19937 random(2024);
  int cut_short = 0;
  constexpr int kRounds = 8;
  for (int round = 0; round < kRounds; ++round) {
    test::TempDir board;
    WriteBoard(board);
    const auto delay =
        std::chrono::microseconds(std::uniform_int_distribution<long long>(0, whole.count())(random));
    RunNode1(board, delay);
    const std::string label = "node 1 killed after " + std::to_string(delay.count()) + " us";
    ASSERT_NO_THROW(HostNodeCall(board, kNode2, SecondLog('A')).Run()) << label;
    {
      test::HostFakeCall next(
          {{"DOS_DRIVE_C", board.Str()}, {"SBBS", test::DosFolder(kNode1)}, {"KESTRIX_INACTIVITY_MINUTES", "0"}});
      ASSERT_TRUE(StartUp(next.ctx)) << label;
      CloseCall(next.ctx);
    }
    const Books books = Node1Books(board, 1);
    test::ExpectFinished(books, {}, label);
    ExpectSecondNode(board, 1, label);
    cut_short += !books.kept_files.empty();
  }
  std::printf("node 1's crediting took %lld us; %d of %d rounds killed before it ended\n",
              static_cast<long long>(whole.count()), cut_short, kRounds);
}

}  // namespace
}  // namespace kx
