// A door killed at any moment while it credits a transfer log: every
// FILES.BBS is whole, each count old or new, and the caller's record is
// either as it was or fully credited.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "tests/faults/fault_support.h"

namespace kx {
namespace {

using test::LogRecord;

constexpr int kSent = 60;
const char kLists[] = {'A', 'B', 'C'};

std::string FileName(int i) { return "F" + std::to_string(i) + ".ZIP"; }
char ListOf(int i) { return kLists[i % 3]; }

std::string CountedLine(int i, int count) {
  return Fixed(FileName(i), 13) + "[" + std::to_string(count) + "]sent in this call\r\n";
}

// One list with the lines of its sent files among many others; each sent
// file starts with a count of its own number.
std::string List(char list, int raised) {
  std::string out;
  for (int line = 0; line < 200; ++line) {
    out += Fixed(std::string(1, list) + "FILL" + std::to_string(line) + ".TXT", 13) + "[2]a line nobody touches\r\n";
    const int i = line / 10 * 3 + (list - 'A');
    if (line % 10 == 5 && i < kSent) out += CountedLine(i, i + (i < raised ? 1 : 0));
  }
  return out;
}

std::string Log() {
  std::string out;
  for (int i = 0; i < kSent; ++i)
    out += LogRecord('S', std::string("C:\\") + ListOf(i) + "\\" + FileName(i), ' ', "     ",
                     static_cast<std::int16_t>(100 + i), test::DosDate(1, 2, 1995), 1000 + 37 * i);
  return out;
}

std::string LogEntries(int n) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += std::string("05-Mar-94 14:07  Download-B C:\\") + ListOf(i) + "\\" + FileName(i) + "\r\n";
  return out;
}

// The tree of one round, the processing started in a child process that is
// killed after `delay` (or left to finish). Returns how long it ran.
struct Round {
  Round() {
    for (char list : kLists) {
      f.drive.MakeDir(std::string(1, list));
      f.drive.Write(std::string(1, list) + "/FILES.BBS", List(list, 0));
    }
    f.drive.Write("SBBS/KESTRIX.ICL", Log());
    f.keyboard.Type("x");
  }

  std::chrono::microseconds Run(std::optional<std::chrono::microseconds> delay) {
    int ready[2];
    if (pipe(ready) != 0) throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
      close(ready[0]);
      int status = 0;
      try {
        [[maybe_unused]] ssize_t w = write(ready[1], "1", 1);
        ProcessTransferLog(f.ctx);
      } catch (...) {
        status = 1;
      }
      _exit(status);
    }
    close(ready[1]);
    char byte;
    [[maybe_unused]] ssize_t r = read(ready[0], &byte, 1);
    close(ready[0]);
    const auto started = std::chrono::steady_clock::now();
    if (delay) {
      std::this_thread::sleep_for(*delay);
      kill(pid, SIGKILL);
    }
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (!delay && !(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0)) throw std::runtime_error("processing failed");
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  }

  test::StartedCall f{test::CallerTree()};
};

TEST(KilledProcessing, LeavesWholeListsAndAWholeRecord) {
  const std::string before = test::CallerRecord(true).raw;
  std::string credited;
  std::chrono::microseconds whole{};
  {
    Round round;
    whole = round.Run(std::nullopt);
    for (char list : kLists) ASSERT_EQ(round.f.drive.Read(std::string(1, list) + "/FILES.BBS"), List(list, kSent));
    ASSERT_EQ(round.f.SystemLog(), LogEntries(kSent));
    credited = round.f.drive.Read("SBBS/EXITINFO.BBS");
    ExitInfoRecord r;
    r.raw = credited;
    ASSERT_EQ(r.Counter(ExitInfoRecord::kDownloads), 5 + kSent);
  }

  std::mt19937 random(99);
  for (int n = 0; n < 30; ++n) {
    Round round;
    const auto delay = std::chrono::microseconds(
        std::uniform_int_distribution<long long>(0, whole.count() + whole.count() / 5)(random));
    round.Run(delay);

    // The raised counts are those of the first files of the log, in order:
    // find how many, from the lists themselves.
    int raised = 0;
    while (raised < kSent) {
      const std::string list = round.f.drive.Read(std::string(1, ListOf(raised)) + "/FILES.BBS");
      if (list.find(CountedLine(raised, raised + 1)) == std::string::npos) break;
      ++raised;
    }
    for (char list : kLists)
      ASSERT_EQ(round.f.drive.Read(std::string(1, list) + "/FILES.BBS"), List(list, raised))
          << "killed after " << delay.count() << " us";
    const std::string log = round.f.SystemLog();
    EXPECT_TRUE(log == LogEntries(raised) || (raised > 0 && log == LogEntries(raised - 1)))
        << raised << " raised, log:\n"
        << log;
    const std::string caller = round.f.drive.Read("SBBS/EXITINFO.BBS");
    if (caller == credited) {
      EXPECT_EQ(raised, kSent);
    } else {
      EXPECT_EQ(caller, before) << "killed after " << delay.count() << " us";
      EXPECT_TRUE(round.f.drive.Exists("SBBS/KESTRIX.ICL"));
    }
  }
}

}  // namespace
}  // namespace kx
