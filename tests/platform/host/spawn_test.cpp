#include "platform/host/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace kx {
namespace {

using test::TempDir;

std::string ReadToEnd(int fd) {
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// The set-up a transfer program gets: its line on 0 and 1, its messages on
// 2, a folder of its own and no other descriptor of ours.
TEST(Spawn, StandardDescriptorsFolderAndNothingElseOpen) {
  TempDir dir;
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  const int stray = open("/dev/null", O_RDONLY);  // inherited unless closed
  const int kept = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(stray, 0);
  ASSERT_GE(kept, 0);
  SpawnPlan plan;
  plan.argv = {"sh", "-c",
               "pwd; for fd in " + std::to_string(stray) + " " + std::to_string(kept) +
                   "; do if [ -e /proc/self/fd/$fd ]; then echo open; else echo closed; fi; done; echo 2 >&2"};
  plan.search_path = true;
  plan.cwd = dir.Str();
  plan.stdio = {{out[1], out[1], out[1]}};
  plan.keep_fds = {kept};
  plan.close_others = true;

  const pid_t pid = Spawn(plan);
  ASSERT_GT(pid, 0);
  close(out[1]);
  const std::string text = ReadToEnd(out[0]);
  EXPECT_EQ(WaitForChild(pid), 0);
  EXPECT_EQ(text, std::filesystem::canonical(dir.Str()).string() + "\nclosed\nopen\n2\n");
  for (int fd : {out[0], stray, kept}) close(fd);
}

TEST(Spawn, FailedStartsAndEndsGiveTheirStatus) {
  TempDir dir;
  dir.Write("plain", "not a program");
  struct Row {
    std::vector<std::string> argv;
    bool search_path;
    std::string cwd;
    int status;
  };
  const std::vector<Row> rows = {
      {{"/bin/sh", "-c", "exit 3"}, false, "", 3},
      {{"/bin/sh", "-c", "kill -TERM $$"}, false, "", 128 + SIGTERM},
      {{dir / "missing"}, false, "", 127},
      {{"no-such-program-here"}, true, "", 127},
      {{dir / "plain"}, false, "", 126},
      {{"/bin/sh", "-c", "exit 0"}, false, dir / "missing", 126},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.argv[0]);
    SpawnPlan plan;
    plan.argv = r.argv;
    plan.search_path = r.search_path;
    plan.cwd = r.cwd;
    const pid_t pid = Spawn(plan);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitForChild(pid), r.status);
  }
}

// A program left running after a parent killed outright would go on
// talking to a line nobody watches.
TEST(Spawn, DeathSignalEndsTheChildWithItsParent) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // the orphan comes to us
  int go[2], alive[2], pid_pipe[2];
  for (int* p : {go, alive, pid_pipe}) ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  const pid_t parent = fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    SpawnPlan plan;
    plan.argv = {"sh", "-c", "echo go; exec sleep 1000"};
    plan.search_path = true;
    plan.stdio = {{0, go[1], alive[1]}};
    plan.death_signal = SIGTERM;
    const pid_t child = Spawn(plan);
    char line[3];
    // Only once the child runs its program is the signal surely set.
    if (child < 0 || write(pid_pipe[1], &child, sizeof child) != sizeof child || read(go[0], line, 3) != 3)
      _exit(1);
    _exit(0);
  }
  for (int fd : {go[0], go[1], alive[1], pid_pipe[1]}) close(fd);
  pid_t child = 0;
  ASSERT_EQ(read(pid_pipe[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  EXPECT_EQ(WaitForChild(parent), 0);
  EXPECT_EQ(ReadToEnd(alive[0]), "");  // ends with the child
  EXPECT_EQ(WaitForChild(child), 128 + SIGTERM);
  for (int fd : {alive[0], pid_pipe[0]}) close(fd);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
}  // namespace kx
