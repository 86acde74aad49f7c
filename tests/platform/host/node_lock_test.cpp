#include "platform/node_lock.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/host/file_system.h"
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

}  // namespace
}  // namespace kx
