/*
 * Runs LockedList and RenameDosFile against real files in a temporary folder, reached by DOS paths
 * whose drive C: is that folder. A typical test opens a list, reads or changes it under its lock,
 * then reads the file by its host path to compare bytes, mode and leftovers. What belongs to a
 * process, such as record locks, waiting and the file size limit, is exercised with forked
 * children. The optional that Open returns keeps the lock, so a test gives it up by leaving a
 * block or by resetting the optional.
 */
#include "platform/file_lock.h"
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/host/file_system.h"
#include "platform/runtime_error.h"
#include "tests/support/temp_dir.h"

namespace kx {
namespace {

using test::TempDir;

// Members are initialised in the order of their declaration, and paths maps drive C: to the folder
// of dir, so dir must stay first.
struct ListFixture {
  TempDir dir;
  DosPaths paths{Environment({{"DOS_DRIVE_C", dir.Str()}}), HostFileSystem()};
  const std::string list = "C:\\FILES.BBS";
};

// The whole list as the holder of its lock reads it.
std::string Contents(const LockedList& list) {
  std::string bytes(static_cast<std::size_t>(list.Size()), '\0');
  // ReadAt returns how many bytes it got, so a short read trims the string instead of leaving zero
  // bytes at its end.
  bytes.resize(list.ReadAt(0, bytes));
  return bytes;
}

// Runs `body` in a child process; true when it ended with status 0.
template <typename Body>
bool InChild(Body body) {
  // The child works on a copy of this process's memory: what body changes in captured variables is
  // lost, and only the exit status comes back. An exception from body leaves that status at 1.
  pid_t pid = fork();
  if (pid == 0) {
    int status = 1;
    try {
      status = body() ? 0 : 1;
    } catch (...) {
    }
    // Skips the exit handlers and the destructors of the fixture copied by fork, which are the
    // parent's to run.
    _exit(status);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal fails WIFEXITED and so counts as false.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A list without any write bit is read-only to every process, root too; the
// error says where and why.
TEST(LockedList, AReadOnlyListIsRefusedByName) {
  ListFixture f;
  f.dir.Write("FILES.BBS", "FOO.ZIP      [1]x\r\n");
  ::chmod((f.dir / "FILES.BBS").c_str(), 0444);
  // The list exists, so both modes must meet the same refusal: Skip excuses a missing list, not an
  // unwritable one.
  for (auto if_missing : {LockedList::IfMissing::Skip, LockedList::IfMissing::Create}) {
    try {
      LockedList::Open(f.paths, f.list, if_missing);
      ADD_FAILURE() << "opened";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(std::string(e.what()),
                "cannot open the list " + (f.dir / "FILES.BBS") + ": Permission denied; DOS path: C:\\FILES.BBS");
    }
  }
  EXPECT_EQ(f.dir.Read("FILES.BBS"), "FOO.ZIP      [1]x\r\n");
}

// A list that is a symbolic link is changed where it leads; the link stays.
TEST(LockedList, AListThatIsALinkIsUpdatedInItsTarget) {
  ListFixture f;
  f.dir.MakeDir("real");
  f.dir.Write("real/LIST.TXT", "FOO.ZIP      [1]x\r\n");
  std::filesystem::create_symlink("real/LIST.TXT", f.dir / "FILES.BBS");
  {
    auto list = LockedList::Open(f.paths, f.list, LockedList::IfMissing::Skip);
    ASSERT_TRUE(list);
    // FOO.ZIP and its six blanks take 13 bytes, so [1] sits at offsets 13 to 15 and the exclusive
    // end is 16. The list grows by one byte, and the append must land after the new end.
    list->ReplaceRange(13, 16, "[12]");
    list->Append("NEW.ZIP      [0]y\r\n");
  }
  EXPECT_TRUE(std::filesystem::is_symlink(f.dir / "FILES.BBS"));
  EXPECT_EQ(f.dir.Read("real/LIST.TXT"), "FOO.ZIP      [12]x\r\nNEW.ZIP      [0]y\r\n");
  EXPECT_FALSE(f.dir.Exists("FILES.BBS.new"));
}

TEST(LockedList, MissingListIsCreatedOrLeftAlone) {
  ListFixture f;
  // With Skip a missing list is an empty optional, not an error, and the attempt must not create
  // the file.
  EXPECT_FALSE(LockedList::Open(f.paths, f.list, LockedList::IfMissing::Skip).has_value());
  EXPECT_FALSE(f.dir.Exists("FILES.BBS"));
  {
    auto list = LockedList::Open(f.paths, f.list, LockedList::IfMissing::Create);
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(Contents(*list), "");
    list->Append("one\r\n");
    list->Append("two\r\n");
  }
  EXPECT_EQ(f.dir.Read("FILES.BBS"), "one\r\ntwo\r\n");
}

TEST(LockedList, FoundWithoutRegardToCase) {
  ListFixture f;
  f.dir.Write("files.bbs", "x");
  auto list = LockedList::Open(f.paths, f.list, LockedList::IfMissing::Skip);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->HostPath(), f.dir / "files.bbs");
  // The replacement has to take the spelling found on disk; using the one asked for would leave
  // two lists that differ only in case.
  list->ReplaceRange(0, 1, "y");
  EXPECT_EQ(f.dir.Read("files.bbs"), "y");
  EXPECT_FALSE(f.dir.Exists("FILES.BBS"));
}

TEST(LockedList, OtherProcessesSeeTheLock) {
  ListFixture f;
  f.dir.Write("FILES.BBS", "x");
  auto list = LockedList::Open(f.paths, f.list, LockedList::IfMissing::Skip);
  ASSERT_TRUE(list.has_value());
  const std::string host = f.dir / "FILES.BBS";
  const pid_t me = getpid();
  // F_GETLK reports only locks of other processes, so the question must come from a child. It
  // overwrites l_type with F_UNLCK when nothing stands in the way; F_WRLCK left in place, with the
  // parent's pid, proves the parent holds the lock.
  EXPECT_TRUE(InChild([&] {
    int fd = open(host.c_str(), O_RDWR);
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    return fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type == F_WRLCK && probe.l_pid == me;
  }));
  list->ReplaceRange(0, 1, "y");
  // The lock moved to the new file with the name.
  EXPECT_TRUE(InChild([&] {
    int fd = open(host.c_str(), O_RDWR);
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    return fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type == F_WRLCK && probe.l_pid == me;
  }));
}

TEST(LockedList, ReplaceKeepsTheModeAndLeavesNothingBeside) {
  ListFixture f;
  f.dir.Write("FILES.BBS", "old");
  chmod((f.dir / "FILES.BBS").c_str(), 0640);
  {
    auto list = LockedList::Open(f.paths, f.list, LockedList::IfMissing::Skip);
    EXPECT_EQ(Contents(*list), "old");
    list->ReplaceRange(0, 3, "new list");
    // The same object must already read the new bytes, not the file it first opened.
    EXPECT_EQ(Contents(*list), "new list");
  }
  struct stat st {};
  ASSERT_EQ(stat((f.dir / "FILES.BBS").c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(f.dir.Read("FILES.BBS"), "new list");
  EXPECT_FALSE(f.dir.Exists("FILES.BBS.new"));
}

// A node waiting for the lock while the holder replaces the list must end
// up with the new list, not with the file that lost the name.
TEST(LockedList, WaiterOnAReplacedListTakesTheNewOne) {
  std::ifstream proc_locks("/proc/locks");
  if (!proc_locks) GTEST_SKIP() << "no /proc/locks to see a waiting lock";
  ListFixture f;
  f.dir.Write("FILES.BBS", "old\r\n");
  auto held = LockedList::Open(f.paths, f.list, LockedList::IfMissing::Skip);
  ASSERT_TRUE(held.has_value());

  int seen[2];
  ASSERT_EQ(pipe(seen), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(seen[0]);
    // Record locks do not pass through fork, so the child owns nothing of the parent's lock and
    // has to wait here.
    auto list = LockedList::Open(f.paths, f.list, LockedList::IfMissing::Skip);
    std::string read = Contents(*list);
    // Sent before the append, so the parent learns what the child found when it got the lock.
    [[maybe_unused]] ssize_t w = write(seen[1], read.data(), read.size());
    list->Append("child\r\n");
    _exit(0);
  }
  // The read loop below ends only when no write end is open, this process's copy included.
  close(seen[1]);

  // Wait until the child is blocked on our lock.
  const std::string waiting = "-> POSIX  ADVISORY  WRITE " + std::to_string(pid) + " ";
  for (;;) {
    std::ifstream locks("/proc/locks");
    std::string text((std::istreambuf_iterator<char>(locks)), std::istreambuf_iterator<char>());
    if (text.find(waiting) != std::string::npos) break;
    usleep(1000);
  }
  // The child is by now blocked on the old file. The name moves to the new one first, and only
  // then does the reset let the child go on.
  held->ReplaceRange(0, held->Size(), "new\r\n");
  held.reset();

  std::string read;
  char buf[64];
  for (ssize_t n; (n = ::read(seen[0], buf, sizeof buf)) > 0;) read.append(buf, static_cast<std::size_t>(n));
  close(seen[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read, "new\r\n");
  EXPECT_EQ(f.dir.Read("FILES.BBS"), "new\r\nchild\r\n");
}

// Every byte outside the range comes over as it was, on lists longer than
// any piece the copy might go through.
TEST(LockedList, ReplaceRangeKeepsEveryOtherByte) {
  std::string before;
  for (int i = 0; before.size() < 300000; ++i) before += "LINE" + std::to_string(i) + ".ZIP [1]a line\r\n";
  before += "\x1a";
  const std::int64_t size = static_cast<std::int64_t>(before.size());
  struct Case {
    // From is the first byte replaced and to the first one kept after it, so equal values make a
    // pure insertion.
    std::int64_t from, to;
    std::string bytes;
  };
  // Insertions at both ends, before the last byte and in the middle, a number that grows, two
  // bytes deleted across the 65536 boundary, and the whole list replaced or emptied.
  const std::vector<Case> cases = {
      {0, 0, "first\r\n"},
      {size, size, "last\r\n"},
      {size - 1, size - 1, "before the end\r\n"},
      {150001, 150003, "[10]"},
      {65535, 65537, ""},
      {70000, 70000, "[1]"},
      {0, size, "whole"},
      {0, size, ""},
  };
  for (const Case& c : cases) {
    ListFixture f;
    f.dir.Write("FILES.BBS", before);
    {
      auto list = LockedList::Open(f.paths, f.list, LockedList::IfMissing::Skip);
      list->ReplaceRange(c.from, c.to, c.bytes);
      // For 150001..150003 and "[10]", two bytes go and four come, so the size grows by two.
      EXPECT_EQ(list->Size(), size - (c.to - c.from) + static_cast<std::int64_t>(c.bytes.size()));
    }
    std::string after = before;
    after.replace(static_cast<std::size_t>(c.from), static_cast<std::size_t>(c.to - c.from), c.bytes);
    // Compared inside EXPECT_TRUE so that a failure prints the range instead of two strings of
    // 300000 bytes.
    EXPECT_TRUE(f.dir.Read("FILES.BBS") == after) << c.from << ".." << c.to;
    EXPECT_FALSE(f.dir.Exists("FILES.BBS.new"));
  }
}

TEST(LockedList, ReadsInPiecesUpToTheEnd) {
  ListFixture f;
  f.dir.Write("FILES.BBS", "0123456789");
  auto list = LockedList::Open(f.paths, f.list, LockedList::IfMissing::Skip);
  char piece[4];
  EXPECT_EQ(list->ReadAt(0, piece), 4u);
  EXPECT_EQ(std::string(piece, 4), "0123");
  EXPECT_EQ(list->ReadAt(8, piece), 2u);
  EXPECT_EQ(std::string(piece, 2), "89");
  EXPECT_EQ(list->ReadAt(10, piece), 0u);
  // An offset past the end is no error; it reads nothing, as at the end itself.
  EXPECT_EQ(list->ReadAt(50, piece), 0u);
}

// A write that fails halfway (here: past the file size limit) leaves the
// list as it was: an append, a replacement whose new bytes do not fit, and
// one whose copied tail does not.
TEST(LockedList, FailedWritesLeaveTheListWhole) {
  ListFixture f;
  const std::string before(1000, 'a');
  f.dir.Write("FILES.BBS", before);
  // Against a limit of 1100 bytes, the append would reach 1500 and the new bytes of the second
  // update 2000. In the third, 10 + 200 bytes fit, but the remaining 990 would take the file to
  // 1200.
  const std::vector<std::function<void(LockedList&)>> updates = {
      [](LockedList& list) { list.Append(std::string(500, 'b')); },
      [](LockedList& list) { list.ReplaceRange(0, 1000, std::string(2000, 'b')); },
      [](LockedList& list) { list.ReplaceRange(10, 10, std::string(200, 'b')); },
  };
  for (const auto& update : updates) {
    EXPECT_TRUE(InChild([&] {
      // By default SIGXFSZ would kill the child; ignored, it lets the write fail with an error
      // that can be reported.
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit {1100, 1100};
      setrlimit(RLIMIT_FSIZE, &limit);
      auto list = LockedList::Open(f.paths, f.list, LockedList::IfMissing::Skip);
      try {
        update(*list);
      } catch (const RuntimeError& e) {
        return std::string(e.what()).find("C:\\FILES.BBS") != std::string::npos;
      }
      // An update that succeeds under the limit fails the test.
      return false;
    }));
    EXPECT_EQ(f.dir.Read("FILES.BBS"), before);
    EXPECT_FALSE(f.dir.Exists("FILES.BBS.new"));
  }
}

TEST(LockedList, RenameReplacesTheTarget) {
  ListFixture f;
  f.dir.Write("KESTRIX.ICL", "log");
  // The target differs in case from the DOS name, so the rename has to find and replace this file
  // under its own spelling.
  f.dir.Write("kestrix.ic0", "older");
  RenameDosFile(f.paths, "C:\\KESTRIX.ICL", "C:\\KESTRIX.IC0");
  EXPECT_FALSE(f.dir.Exists("KESTRIX.ICL"));
  EXPECT_EQ(f.dir.Read("kestrix.ic0"), "log");
  EXPECT_THROW(RenameDosFile(f.paths, "C:\\KESTRIX.ICL", "C:\\KESTRIX.IC0"), RuntimeError);
}

}  // namespace
}  // namespace kx
