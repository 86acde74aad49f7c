// The sample generator's trees: one node, or several sharing the areas.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "hostdata/records.h"
#include "tests/support/temp_dir.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

// The arguments pass through the shell as one string, so spaces split them and a path must need no
// quoting. A run ended by a signal gives -1, which matches no exit status.
int RunSample(const std::string& args) {
  const std::string command = std::string(KESTRIX_BIN_DIR) + "/kestrix-sample " + args + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Sample, NodesHaveTheirOwnCallerAndShareTheRest) {
  test::TempDir dir;
  const fs::path root = fs::path(dir / "bbs");
  ASSERT_EQ(RunSample("--nodes 3 " + root.string()), 0);
  for (int n = 1; n <= 3; ++n) {
    const fs::path node = root / "SBBS" / ("NODE" + std::to_string(n));
    SCOPED_TRACE(node.string());
    ExitInfoRecord caller;
    caller.raw = test::ReadFile(node / "EXITINFO.BBS");
    EXPECT_EQ(caller.UserName(), "NODE" + std::to_string(n) + " CALLER" + std::to_string(n));
    // The line end closes the match: "NODE1 CALLER1" elsewhere in the file would not satisfy the
    // search for "NODE1\r\n".
    EXPECT_NE(test::ReadFile(node / "DORINFO1.DEF").find("NODE" + std::to_string(n) + "\r\n"), std::string::npos);
    // Canonical paths resolve links, so equality means one shared file, where a copy with the same
    // bytes would fail.
    for (const char* shared : {"CONFIG.BBS", "FLSEARCH.BBS", "SYSTEM.LOG", "KESTRIX.REJ"})
      EXPECT_EQ(fs::canonical(node / shared), fs::canonical(root / "SBBS" / shared)) << shared;
    EXPECT_TRUE(fs::exists(node / "BIMODEM"));
  }
  EXPECT_FALSE(fs::exists(root / "SBBS" / "NODE4"));

  // Without --nodes there are none; a bad count is refused before anything.
  const fs::path one = dir / "one";
  ASSERT_EQ(RunSample(one.string()), 0);
  EXPECT_FALSE(fs::exists(one / "SBBS" / "NODE1"));
  const fs::path bad = dir / "bad";
  // The last entry has no count of its own, so the folder's path lands where the count belongs and
  // must be refused as one, with status 2.
  for (const char* args : {"--nodes 0", "--nodes x", "--nodes -2", "--nodes"}) {
    EXPECT_EQ(RunSample(std::string(args) + " " + bad.string()), 2) << args;
    EXPECT_FALSE(fs::exists(bad)) << args;
  }
}

}  // namespace
}  // namespace kx
