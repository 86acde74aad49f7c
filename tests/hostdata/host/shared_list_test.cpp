// FILES.BBS shared by real processes: two nodes at once, and a node killed
// in the middle of its update.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "hostdata/files_list.h"
#include "platform/dos_path.h"
#include "platform/environment.h"
#include "platform/bytes.h"
#include "tests/support/host_drive.h"

namespace kx {
namespace {

// One list, C:\FILES.BBS, opened and locked for each change as the door does.
struct ListFile {
  test::HostDrive drive;
  DosPaths paths{Environment({{"DOS_DRIVE_C", drive.Str()}}), drive.Files()};

  void Write(const std::string& bytes) const { drive.Write("FILES.BBS", bytes); }
  std::string Read() const { return drive.Read("FILES.BBS"); }

  void Raise(const std::string& name) const {
    std::optional<LockedList> list = LockedList::Open(paths, "C:\\FILES.BBS", LockedList::IfMissing::Skip);
    if (list) RaiseDownloadCount(*list, name);
  }
  void AddUpload(const std::string& name, const std::string& description) const {
    std::optional<LockedList> list = LockedList::Open(paths, "C:\\FILES.BBS", LockedList::IfMissing::Create);
    AddUploadLine(*list, ListName(name), description);
  }
};

int CountOf(const std::string& list, const std::string& padded_name) {
  auto at = list.find("\n" + padded_name + "[");
  if (at == std::string::npos) return -1;
  return std::atoi(list.c_str() + at + 1 + padded_name.size() + 1);
}

// Two nodes finishing transfers at the same moment, over and over.
TEST(FilesList, TwoProcessesShareOneListWithoutLoss) {
  constexpr int kRounds = 150;
  ListFile f;
  f.Write("HEAD.TXT     [0]first line\r\nSHARED.ZIP   [0]both\r\nA.ZIP        [0]a\r\n"
                                   "B.ZIP        [0]b\r\n");
  std::vector<pid_t> children;
  for (char node : {'A', 'B'}) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int status = 0;
      try {
        for (int i = 0; i < kRounds; ++i) {
          std::string name = std::string(1, node) + std::to_string(i) + ".UP";
          std::string description = "from node " + std::string(1, node);
          f.AddUpload(name, description);
          f.Raise("SHARED.ZIP");
          f.Raise(std::string(1, node) + ".ZIP");
        }
      } catch (...) {
        status = 1;
      }
      _exit(status);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  const std::string list = "\n" + f.Read();
  EXPECT_EQ(CountOf(list, "SHARED.ZIP   "), 2 * kRounds);
  EXPECT_EQ(CountOf(list, "A.ZIP        "), kRounds);
  EXPECT_EQ(CountOf(list, "B.ZIP        "), kRounds);
  EXPECT_EQ(list.substr(0, 29), "\nHEAD.TXT     [0]first line\r\n");
  std::size_t lines = 0;
  for (char c : list) lines += c == '\n';
  EXPECT_EQ(lines, 1u + 4u + 2u * kRounds);
  for (char node : {'A', 'B'})
    for (int i = 0; i < kRounds; ++i) {
      const std::string line =
          "\n" + Fixed(std::string(1, node) + std::to_string(i) + ".UP", 13) + "[0]" + Fixed("from node " + std::string(1, node), 42) + "\r";
      EXPECT_NE(list.find(line), std::string::npos) << line;
    }
}

std::string CounterList(int count) {
  std::string list;
  for (int i = 0; i < 3000; ++i) {
    if (i == 1500) list += "MID.ZIP      [" + std::to_string(count) + "]the counted file\r\n";
    list += Fixed("F" + std::to_string(i) + ".ZIP", 13) + "[1]a filler line of the list\r\n";
  }
  return list + "\x1a";
}

// A node killed at any moment of a counter update leaves the list whole,
// and the next holder of its lock finds it raised by each update committed.
TEST(FilesList, KilledUpdateNeverTearsTheList) {
  ListFile f;
  f.Write(CounterList(0));
  std::mt19937 random(12345);
  int last = 0;
  for (int round = 0; round < 25; ++round) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(ready[0]);
      f.Raise("MID.ZIP");
      [[maybe_unused]] ssize_t w = write(ready[1], "1", 1);
      for (;;) f.Raise("MID.ZIP");
    }
    close(ready[1]);
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    usleep(std::uniform_int_distribution<useconds_t>(0, 3000)(random));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);

    const std::string left = f.Read();
    const int shown = CountOf("\n" + left, "MID.ZIP      ");
    ASSERT_EQ(left, CounterList(shown)) << "round " << round;
    // As the next holder of the lock finds it: a raise the kill left
    // uncommitted is undone; the one committed before the signal stays.
    f.Raise("NONE.ZIP");
    const std::string list = f.Read();
    const int count = CountOf("\n" + list, "MID.ZIP      ");
    ASSERT_GT(count, last) << "round " << round;
    ASSERT_TRUE(count == shown || count == shown - 1) << "round " << round;
    ASSERT_EQ(list, CounterList(count)) << "round " << round;
    last = count;
  }
}

}  // namespace
}  // namespace kx
