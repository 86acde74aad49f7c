// A door process killed by SIGKILL at a random moment while it credits a
// transfer log of mixed records on the host's disk, and the next start-up on
// the same node: every completed transfer's list side is made exactly once,
// every list is whole, the caller's record holds the credits of the records
// before some point, and SYSTEM.LOG names each credit after it. The kill
// sweep (kill_sweep_test.cpp) stops the door at every change in memory; these
// few rounds show the same of real processes, killed inside a system call.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <random>

#include "tests/faults/fault_support.h"

namespace kx {
namespace {

using test::LogRecord;

const char kLists[] = {'A', 'B', 'C'};
constexpr int kRecords = 45;

ino_t Inode(const std::string& host_path) {
  struct stat st {};
  return ::stat(host_path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::string FileName(int i) { return "F" + std::to_string(i) + ".ZIP"; }
char ListOf(int i) { return kLists[i % 3]; }

// The records of the log, in order, and what each one credits.
struct Entry {
  std::string raw;
  enum Kind { None, Upload, Download } kind = None;
  std::string path;       // as the system log names it
  std::int32_t size = 0;  // of a credited one
};

std::vector<Entry> Entries() {
  std::vector<Entry> out;
  for (int i = 0; i < kRecords; ++i) {
    const std::string sent = std::string("C:\\") + ListOf(i) + "\\" + FileName(i);
    const std::int32_t size = 1000 + 37 * i;
    const auto cps = static_cast<std::int16_t>(100 + i);
    switch (i % 5) {
      case 0: {
        // An upload; one in three brings no description and the caller
        // presses Enter at the prompt.
        const std::string name = "U" + std::to_string(i) + ".ZIP";
        const std::string description = i % 3 == 0 ? "     " : "upload number " + std::to_string(i);
        out.push_back({LogRecord('R', "C:\\UP\\" + name, ' ', description, cps, 0, size), Entry::Upload,
                       "C:\\UP\\" + name, size});
        break;
      }
      case 2:
        // Sent twice in a row: the second is the same transfer.
        out.push_back({LogRecord('S', sent, ' ', "     ", cps, 0, size), Entry::Download, sent, size});
        out.push_back({LogRecord('S', sent, ' ', "     ", cps, 0, size), Entry::None, sent, 0});
        break;
      case 3:
        out.push_back({LogRecord('S', sent, 'A', "     ", cps, 0, size), Entry::None, sent, 0});
        break;
      default:
        out.push_back({LogRecord('S', sent, ' ', "     ", cps, 0, size), Entry::Download, sent, size});
    }
  }
  return out;
}

std::vector<Entry> Credited() {
  std::vector<Entry> out;
  for (const Entry& e : Entries())
    if (e.kind != Entry::None) out.push_back(e);
  return out;
}

std::string Log() {
  std::string out;
  for (const Entry& e : Entries()) out += e.raw;
  return out;
}

// One list with the lines of the files of its area among many others; each
// file's count starts at its own number plus `base` and is raised once when
// `raised`.
std::string List(char list, bool raised, int base) {
  std::string out;
  for (int line = 0; line < 150; ++line) {
    out += Fixed(std::string(1, list) + "FILL" + std::to_string(line) + ".TXT", 13) + "[2]a line nobody touches\r\n";
    const int i = line / 10 * 3 + (list - 'A');
    if (line % 10 == 5 && i < kRecords) {
      const bool counted = raised && (i % 5 == 1 || i % 5 == 2 || i % 5 == 4);
      out += Fixed(FileName(i), 13) + "[" + std::to_string(base + i + (counted ? 1 : 0)) + "]sent in this call\r\n";
    }
  }
  return out;
}

std::string UploadList(bool listed) {
  std::string out = "OLD.ZIP      [1]An older upload\r\n";
  if (!listed) return out;
  for (int i = 0; i < kRecords; i += 5)
    out += Fixed("U" + std::to_string(i) + ".ZIP", 13) + "[0]" +
           Fixed(i % 3 == 0 ? test::kNoDescription : "upload number " + std::to_string(i), 42) + "\r\n";
  return out;
}

// The caller's record with the first `n` credits made.
std::string CallerAfter(std::size_t n) {
  ExitInfoRecord r = test::CallerRecord(true);
  const std::vector<Entry> credited = Credited();
  for (std::size_t k = 0; k < n; ++k) {
    const Entry& e = credited[k];
    if (e.kind == Entry::Upload) {
      r.SetCounter(ExitInfoRecord::kUploads, static_cast<std::int16_t>(r.Counter(ExitInfoRecord::kUploads) + 1));
      r.SetCounter(ExitInfoRecord::kUploadKb, CreditKb(r.Counter(ExitInfoRecord::kUploadKb), e.size));
    } else {
      r.SetCounter(ExitInfoRecord::kDownloads, static_cast<std::int16_t>(r.Counter(ExitInfoRecord::kDownloads) + 1));
      r.SetCounter(ExitInfoRecord::kDownloadKb, CreditKb(r.Counter(ExitInfoRecord::kDownloadKb), e.size));
      r.SetCounter(ExitInfoRecord::kTodayDownloadKb, CreditKb(r.Counter(ExitInfoRecord::kTodayDownloadKb), e.size));
    }
  }
  return r.raw;
}

std::string EntryLine(const Entry& e) {
  if (e.kind == Entry::Upload) return "05-Mar-94 14:07  Upload-B C:\\UP\\" + Fixed(e.path.substr(6), 13) + "\r\n";
  return "05-Mar-94 14:07  Download-B " + e.path + "\r\n";
}

std::string NotCreditedLine(const Entry& e) {
  return std::string("05-Mar-94 14:07  Kestrix: ") + (e.kind == Entry::Upload ? "Upload-B " : "Download-B ") + e.path +
         " of a call cut short not credited to JOHN DOE\r\n";
}

// The tree of one round; the door after its transfer program, the log left,
// run in a child process that is killed after
// `delay` (or left to finish). Returns how long it ran.
struct Round {
  explicit Round(int base_count = 0) : base(base_count) {
    for (char list : kLists) {
      f.drive.MakeDir(std::string(1, list));
      f.drive.Write(std::string(1, list) + "/FILES.BBS", List(list, false, base));
    }
    f.drive.Write("UP/FILES.BBS", UploadList(false));
    f.drive.Write("SBBS/KESTRIX.ICL", Log());
    for (int i = 0; i < kRecords; i += 15) f.keyboard.Type("\r");
  }

  std::chrono::microseconds Run(std::optional<std::chrono::microseconds> delay) {
    // As in a call: the journal is begun before the transfer program runs.
    BeginCreditJournal(f.ctx);
    return test::RunKilledAfter(
        [this](int ready_fd) {
          [[maybe_unused]] ssize_t w = write(ready_fd, "1", 1);
          ProcessTransferLog(f.ctx);
        },
        delay, "processing");
  }

  // The next call's start-up on the same node, once the killed call's node
  // is free: the call this process started holds it too.
  void NextStartUp() {
    f.ctx.Node.reset();
    test::HostFakeCall next({{"DOS_DRIVE_C", f.drive.Str()}});
    ASSERT_TRUE(StartUp(next.ctx));
    CloseCall(next.ctx);
  }

  int base;
  test::HostStartedCall f{test::CallerTree()};
};

// After the next start-up: every list as if the whole log had been
// credited once; the caller's record with a first part of the credits, the
// system log with their entries and a line for each credit after them.
void ExpectFinishedOnce(const Round& round, const std::string& label) {
  const auto& drive = round.f.drive;
  for (char list : kLists)
    ASSERT_EQ(drive.Read(std::string(1, list) + "/FILES.BBS"), List(list, true, round.base))
        << label << ": list " << list;
  ASSERT_EQ(drive.Read("UP/FILES.BBS"), UploadList(true)) << label;
  EXPECT_FALSE(drive.Exists("SBBS/KESTRIX.ICL")) << label;
  EXPECT_FALSE(drive.Exists("SBBS/KESTRIX.ICJ")) << label;
  for (const char* folder : {"SBBS", "A", "B", "C", "UP"})
    for (const auto& e : std::filesystem::directory_iterator(drive / folder))
      EXPECT_NE(e.path().extension(), ".new") << label << ": left behind " << e.path();

  const std::vector<Entry> credited = Credited();
  const std::string caller = drive.Read("SBBS/EXITINFO.BBS");
  std::size_t given = 0;
  while (given <= credited.size() && CallerAfter(given) != caller) ++given;
  ASSERT_LE(given, credited.size()) << label << ": the caller's record holds no first part of the credits";

  const std::string log = round.f.SystemLog();
  const bool cut_short = drive.Exists("SBBS/KESTRIX.IC0");
  std::string expected;
  // The entry of the credit being given when the door died may stand or not.
  for (std::size_t written : {given, given + 1}) {
    if (written > credited.size()) continue;
    expected.clear();
    for (std::size_t k = 0; k < written; ++k) expected += EntryLine(credited[k]);
    if (cut_short) {
      for (std::size_t k = given; k < credited.size(); ++k) expected += NotCreditedLine(credited[k]);
      expected += "05-Mar-94 14:07  Kestrix: Transfer log of a call cut short kept as C:\\SBBS\\KESTRIX.IC0\r\n";
    }
    if (log == expected) break;
  }
  EXPECT_EQ(log, expected) << label << ", " << given << " credits given";
  if (cut_short) {
    EXPECT_EQ(drive.Read("SBBS/KESTRIX.IC0"), Log()) << label;
  } else {
    EXPECT_EQ(given, credited.size()) << label;
  }
}

TEST(KilledProcessing, TheNextStartUpFinishesTheLogExactlyOnce) {
  std::chrono::microseconds whole{};
  {
    Round round;
    whole = round.Run(std::nullopt);
    ASSERT_NO_FATAL_FAILURE(round.NextStartUp());
    ExpectFinishedOnce(round, "not killed");
    ASSERT_FALSE(round.f.drive.Exists("SBBS/KESTRIX.IC0"));
  }

  std::mt19937 random(99);
  for (int n = 0; n < 5; ++n) {
    Round round;
    const auto delay = std::chrono::microseconds(
        std::uniform_int_distribution<long long>(0, whole.count() + whole.count() / 5)(random));
    round.Run(delay);
    ASSERT_NO_FATAL_FAILURE(round.NextStartUp());
    ExpectFinishedOnce(round, "killed after " + std::to_string(delay.count()) + " us");
  }
}

// Counts that keep their width are written in place: a door killed at any
// moment leaves each list the same file, of the same length, every count old
// or new, and the next start-up finishes them exactly once.
TEST(KilledProcessing, InPlaceCountsAreNeverTorn) {
  std::chrono::microseconds whole{};
  {
    Round round(10);
    whole = round.Run(std::nullopt);
  }
  std::mt19937 random(7);
  for (int n = 0; n < 5; ++n) {
    Round round(10);
    std::map<char, ino_t> inodes;
    for (char list : kLists) inodes[list] = Inode(round.f.drive / (std::string(1, list) + "/FILES.BBS"));
    const auto delay = std::chrono::microseconds(
        std::uniform_int_distribution<long long>(0, whole.count() + whole.count() / 5)(random));
    round.Run(delay);
    const std::string label = "killed after " + std::to_string(delay.count()) + " us";
    for (char list : kLists) {
      const std::string path = std::string(1, list) + "/FILES.BBS";
      EXPECT_EQ(Inode(round.f.drive / path), inodes[list]) << label;
      const std::string now = round.f.drive.Read(path);
      const std::string old = List(list, false, 10), raised = List(list, true, 10);
      ASSERT_EQ(now.size(), old.size()) << label;
      // Line by line: each as it was or as raised.
      for (std::size_t at = 0; at < now.size();) {
        const std::size_t end = now.find("\r\n", at) + 2;
        const std::string line = now.substr(at, end - at);
        EXPECT_TRUE(line == old.substr(at, end - at) || line == raised.substr(at, end - at)) << label << ": " << line;
        at = end;
      }
    }
    ASSERT_NO_FATAL_FAILURE(round.NextStartUp());
    ExpectFinishedOnce(round, label);
  }
}

}  // namespace
}  // namespace kx
