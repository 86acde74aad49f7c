#include "platform/node_lock.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/host/file_system.h"
#include "platform/runtime_error.h"
#include "tests/support/temp_dir.h"

namespace kx {
namespace {

// Another process holds the folder while it lives; the kernel frees it
// when that process ends, however it ends.
TEST(NodeLock, OneHolderPerFolderUntilItEnds) {
  test::TempDir dir;
  dir.MakeDir("NODE1");
  dir.MakeDir("NODE2");
  const DosPaths paths(Environment{{"DOS_DRIVE_C", dir.Str()}}, HostFileSystem());
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t other = fork();
  if (other == 0) {
    pid_t none = 0;
    auto held = NodeLock::Take(paths, "C:\\NODE1\\", none);
    char c = held ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(release[0], &c, 1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');

  pid_t holder = -1;
  EXPECT_FALSE(NodeLock::Take(paths, "C:\\NODE1\\", holder).has_value());
  EXPECT_EQ(holder, other);
  EXPECT_EQ(NodeLock::Holder(paths, "C:\\NODE1\\"), other);
  // Another folder is another node.
  EXPECT_TRUE(NodeLock::Take(paths, "C:\\NODE2\\", holder).has_value());

  (void)!write(release[1], "x", 1);
  int status = 0;
  waitpid(other, &status, 0);
  EXPECT_FALSE(NodeLock::Holder(paths, "C:\\NODE1\\").has_value());
  auto mine = NodeLock::Take(paths, "C:\\NODE1\\", holder);
  EXPECT_TRUE(mine.has_value());
  EXPECT_TRUE(dir.Exists("NODE1/KESTRIX.LCK"));
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

// A process that holds a folder until told to let go.
class OtherHolder {
 public:
  OtherHolder(const DosPaths& paths, const std::string& dos_dir) {
    if (pipe(ready_) != 0 || pipe(release_) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      pid_t none = 0;
      auto held = NodeLock::Take(paths, dos_dir, none);
      char c = held ? 'y' : 'n';
      (void)!write(ready_[1], &c, 1);
      (void)!read(release_[0], &c, 1);
      _exit(0);
    }
    char c = 0;
    held_ = read(ready_[0], &c, 1) == 1 && c == 'y';
  }
  ~OtherHolder() {
    (void)!write(release_[1], "x", 1);
    int status = 0;
    waitpid(pid_, &status, 0);
    for (int fd : {ready_[0], ready_[1], release_[0], release_[1]}) close(fd);
  }
  bool Held() const { return held_; }
  pid_t Pid() const { return pid_; }

 private:
  int ready_[2] = {-1, -1}, release_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool held_ = false;
};

// Whatever is done to the lock file while a call holds the folder, the
// folder stays that call's; once it ends, the folder is free again.
TEST(NodeLock, TheFolderStaysHeldWhateverBecomesOfTheLockFile) {
  namespace fs = std::filesystem;
  const struct {
    const char* what;
    std::function<void(const test::TempDir&)> spoil;
  } cases[] = {
      {"removed", [](const test::TempDir& dir) { fs::remove(dir / "NODE1/KESTRIX.LCK"); }},
      {"replaced by another file",
       [](const test::TempDir& dir) {
         dir.Write("OTHER.LCK", "");
         fs::rename(dir / "OTHER.LCK", dir / "NODE1/KESTRIX.LCK");
       }},
      {"removed and made anew",
       [](const test::TempDir& dir) {
         fs::remove(dir / "NODE1/KESTRIX.LCK");
         dir.Write("NODE1/KESTRIX.LCK", "");
       }},
      {"replaced by a folder",
       [](const test::TempDir& dir) {
         fs::remove(dir / "NODE1/KESTRIX.LCK");
         dir.MakeDir("NODE1/KESTRIX.LCK");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    dir.MakeDir("NODE1");
    const DosPaths paths(Environment{{"DOS_DRIVE_C", dir.Str()}}, HostFileSystem());
    {
      OtherHolder other(paths, "C:\\NODE1\\");
      ASSERT_TRUE(other.Held());
      c.spoil(dir);
      pid_t holder = -1;
      EXPECT_FALSE(NodeLock::Take(paths, "C:\\NODE1\\", holder).has_value());
      EXPECT_EQ(holder, 0);
    }
    pid_t holder = -1;
    if (fs::is_directory(dir / "NODE1/KESTRIX.LCK")) {
      // Free, the folder in the lock file's place is the error it is.
      EXPECT_THROW(NodeLock::Take(paths, "C:\\NODE1\\", holder), RuntimeError);
    } else {
      EXPECT_TRUE(NodeLock::Take(paths, "C:\\NODE1\\", holder).has_value());
    }
  }
}

}  // namespace
}  // namespace kx
