#include "platform/node_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/host/file_system.h"
#include "platform/runtime_error.h"
#include "tests/support/other_holder.h"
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
  pid_t holder = -1;
  {
    test::OtherHolder other(paths, "C:\\NODE1\\");
    ASSERT_TRUE(other.Held());
    EXPECT_FALSE(NodeLock::Take(paths, "C:\\NODE1\\", holder).has_value());
    EXPECT_EQ(holder, other.Pid());
    EXPECT_EQ(NodeLock::Holder(paths, "C:\\NODE1\\"), other.Pid());
    // Another folder is another node.
    EXPECT_TRUE(NodeLock::Take(paths, "C:\\NODE2\\", holder).has_value());
  }
  EXPECT_FALSE(NodeLock::Holder(paths, "C:\\NODE1\\").has_value());
  auto mine = NodeLock::Take(paths, "C:\\NODE1\\", holder);
  EXPECT_TRUE(mine.has_value());
  EXPECT_TRUE(dir.Exists("NODE1/KESTRIX.LCK"));
}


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
      test::OtherHolder other(paths, "C:\\NODE1\\");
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
