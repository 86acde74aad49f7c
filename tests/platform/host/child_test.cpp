/*
 * Runs real shell scripts through the host child runner and observes what reaches them: arguments,
 * environment, open descriptors and signals. A script reports through a file, a pipe or its exit
 * status. A fake keyboard stands in for the terminal and records that it is given up before a run
 * and taken back after it. Settings changed in the test process itself, such as signal actions,
 * are put back because later tests share them.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/fakes/fakes.h"
#include "platform/host/host.h"
#include "platform/files.h"
#include "tests/support/temp_dir.h"

namespace kx {
namespace {

using test::TempDir;

// Most tests pass on the environment of the test process, so the scripts find programs such as
// touch and sleep on its PATH.
const Environment env = Environment::FromProcess();

// Writes a shell script, marks it executable and returns its full path. The mode is set after
// writing, as a new file has no execute bit.
std::string Script(const TempDir& dir, const std::string& name, const std::string& body) {
  const std::string path = dir / name;
  test::WriteFile(path, "#!/bin/sh\n" + body);
  std::filesystem::permissions(path, std::filesystem::perms(0755));
  return path;
}

TEST(HostChild, ArgumentsArriveAsGivenWithoutAShell) {
  TempDir dir;
  FakeKeyboard keyboard;
  auto runner = MakeHostChildRunner(keyboard, env);
  const std::string out = dir / "ARGS";
  ChildCommand command;
  // Each argument is printed in its own brackets, so one that was split or joined on the way would
  // show.
  command.program = Script(dir, "prog", "for a in \"$@\"; do printf '[%s]' \"$a\"; done > '" + out + "'\n");
  // In a shell these would end the command, create files, run a substitution or redirect output.
  // The checks below look for the files such a slip would leave.
  command.args = {";", "touch", dir / "HACKED", "$(touch " + dir / "HACKED2" + ")", "a b", "'q'", "`x`", "|", ">f"};

  EXPECT_EQ(runner->Run(command), 0);

  EXPECT_EQ(test::ReadFile(out), "[;][touch][" + dir / "HACKED" + "][$(touch " + dir / "HACKED2" +
                                     ")][a b]['q'][`x`][|][>f]");
  EXPECT_FALSE(dir.Exists("HACKED"));
  EXPECT_FALSE(dir.Exists("HACKED2"));
  EXPECT_FALSE(std::filesystem::exists("f"));
}

// The child's environment is the program's Environment value with the
// command's additions, not whatever the process environment holds.
TEST(HostChild, EnvironmentAdditionsAndArgvZero) {
  TempDir dir;
  FakeKeyboard keyboard;
  // Hides the shared env above, so the runner knows just these two variables.
  const Environment env{{"KESTRIX_TEST_OVERRIDDEN", "old"}, {"HOME", "/home/sysop"}};
  auto runner = MakeHostChildRunner(keyboard, env);
  // Set in the real process only. The last field printed must come out empty, or the child got its
  // environment from there.
  setenv("KESTRIX_TEST_PROCESS_ONLY", "leaked", 1);
  ChildCommand command;
  command.program = Script(dir, "prog",
                           "printf '%s|%s|%s|%s|%s' \"$0\" \"$CMDLINE\" \"$KESTRIX_TEST_OVERRIDDEN\" \"$HOME\" "
                           "\"$KESTRIX_TEST_PROCESS_ONLY\" > '" +
                               dir / "ENV" + "'\n");
  // One name is new and one already exists in env. The addition wins, so the script sees "new",
  // while HOME passes through unchanged.
  command.env = {{"CMDLINE", "C:\\SBBS\\BIMODEM /B 2400 ; x"}, {"KESTRIX_TEST_OVERRIDDEN", "new"}};

  EXPECT_EQ(runner->Run(command), 0);
  unsetenv("KESTRIX_TEST_PROCESS_ONLY");

  EXPECT_EQ(test::ReadFile(dir / "ENV"), command.program + "|C:\\SBBS\\BIMODEM /B 2400 ; x|new|/home/sysop|");
}

// Only the line's descriptors reach the program: not the door's own, nor
// one the door inherited without close-on-exec (kestrix-node leaves the
// node's lock file open across its exec of the door).
TEST(HostChild, KeptDescriptorsStayOpenOthersClose) {
  TempDir dir;
  FakeKeyboard keyboard;
  auto runner = MakeHostChildRunner(keyboard, env);
  // Three pipes for three cases: one to be kept, one marked close-on-exec, and one without that
  // mark, which exec alone would leave open.
  int kept[2], own[2], inherited[2];
  ASSERT_EQ(pipe2(kept, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(own, O_CLOEXEC), 0);
  ASSERT_EQ(pipe(inherited), 0);
  // The script names the descriptor by its number here, so the runner has to keep it open under
  // that same number.
  std::string body = "printf line >&" + std::to_string(kept[1]) + "\n";
  // Redirecting to a closed descriptor fails and the script goes on. If the write works, the
  // descriptor leaked and the script ends with 9.
  for (const int fd : {own[1], inherited[1]})
    body += "if printf x >&" + std::to_string(fd) + "; then exit 9; fi 2>/dev/null\n";
  ChildCommand command;
  command.program = Script(dir, "prog", body + "exit 0\n");
  command.keep_fds = {kept[1]};

  EXPECT_EQ(runner->Run(command), 0);

  // The door's own descriptor keeps its close-on-exec flag.
  EXPECT_NE(fcntl(kept[1], F_GETFD) & FD_CLOEXEC, 0);
  // The test's own write ends must be closed before reading, or the two reads that expect end of
  // file would wait forever.
  for (const int fd : {kept[1], own[1], inherited[1]}) close(fd);
  char buf[16] = {};
  EXPECT_EQ(read(kept[0], buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), "line");
  // A read of 0 means end of file: nothing was written and no process still holds the write end.
  EXPECT_EQ(read(own[0], buf, sizeof buf), 0);
  EXPECT_EQ(read(inherited[0], buf, sizeof buf), 0);
  for (const int fd : {kept[0], own[0], inherited[0]}) close(fd);
}

TEST(HostChild, ExitStatusSignalsAndFailedStarts) {
  TempDir dir;
  FakeKeyboard keyboard;
  auto runner = MakeHostChildRunner(keyboard, env);
  test::WriteFile(dir / "notexec", "#!/bin/sh\nexit 0\n");
  std::filesystem::permissions(dir / "notexec", std::filesystem::perms(0644));
  struct Case {
    std::string program;
    // As in a shell, a signal gives 128 plus its number, so SIGTERM gives 143, a missing program
    // 127 and one without execute permission 126.
    int status;
  };
  const std::vector<Case> cases = {
      {Script(dir, "ok", "exit 0\n"), 0},
      {Script(dir, "three", "exit 3\n"), 3},
      {Script(dir, "killed", "kill -TERM $$\nsleep 5\n"), 128 + SIGTERM},
      {dir / "missing", 127},
      {dir / "notexec", 126},
  };
  for (const auto& c : cases) {
    ChildCommand command;
    command.program = c.program;
    EXPECT_EQ(runner->Run(command), c.status) << c.program;
  }
  // One pair for each of the five cases, so the keyboard is also taken back when the program could
  // not be started.
  EXPECT_EQ(keyboard.suspended, 5);
  EXPECT_EQ(keyboard.resumed, 5);
}

// A signal the door blocks, or a SIGPIPE it ignores for its own writes,
// reaches the program at its default; one the door was started with
// ignored (SIGHUP under nohup, SIGINT for a job in the background) stays
// ignored, as exec leaves it.
TEST(HostChild, ProgramGetsTheSignalsItExpects) {
  TempDir dir;
  FakeKeyboard keyboard;
  auto runner = MakeHostChildRunner(keyboard, env);
  enum class Door { Ignores, Blocks };
  struct Row {
    const char* name;
    int number;
    Door door;
    bool ends_the_program;
  };
  const Row rows[] = {
      {"PIPE", SIGPIPE, Door::Ignores, true},
      {"XFSZ", SIGXFSZ, Door::Ignores, true},
      {"TERM", SIGTERM, Door::Blocks, true},
      {"HUP", SIGHUP, Door::Ignores, false},
      {"INT", SIGINT, Door::Ignores, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    struct sigaction ignore {}, old_action {};
    ignore.sa_handler = SIG_IGN;
    sigset_t block, old_mask;
    sigemptyset(&block);
    sigaddset(&block, row.number);
    // Signal actions and the mask belong to the test process and outlast the round, so the old
    // ones are saved here and restored at its end.
    if (row.door == Door::Ignores)
      sigaction(row.number, &ignore, &old_action);
    else
      sigprocmask(SIG_BLOCK, &block, &old_mask);

    ChildCommand command;
    command.program = Script(dir, std::string("sig") + row.name, std::string("kill -") + row.name + " $$\nexit 0\n");
    // The script sends the signal to itself. If it is ignored or still blocked, the script lives
    // on to "exit 0", which is how the two outcomes are told apart.
    EXPECT_EQ(runner->Run(command), row.ends_the_program ? 128 + row.number : 0);

    if (row.door == Door::Ignores)
      sigaction(row.number, &old_action, nullptr);
    else
      sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  }
}

// The keyboard is handed back before the program starts and taken again
// only after it has ended.
TEST(HostChild, KeyboardSuspendedForTheWholeRun) {
  TempDir dir;
  const std::string mark = dir / "RAN";
  // The script creates the mark file, so whether it exists at each call tells if the program has
  // already run.
  struct Watching : FakeKeyboard {
    std::string mark;
    std::vector<std::string> seen;
    void Suspend() override { seen.push_back(std::string("suspend ") + (std::filesystem::exists(mark) ? "after" : "before")); }
    void Resume() override { seen.push_back(std::string("resume ") + (std::filesystem::exists(mark) ? "after" : "before")); }
  } keyboard;
  keyboard.mark = mark;
  auto runner = MakeHostChildRunner(keyboard, env);
  ChildCommand command;
  command.program = Script(dir, "prog", "touch '" + mark + "'\n");
  EXPECT_EQ(runner->Run(command), 0);
  EXPECT_EQ(keyboard.seen, (std::vector<std::string>{"suspend before", "resume after"}));
}

TEST(HostChild, RunnableFiles) {
  TempDir dir;
  test::WriteFile(dir / "plain", "x");
  std::filesystem::permissions(dir / "plain", std::filesystem::perms(0644));
  dir.MakeDir("folder");
  EXPECT_TRUE(IsRunnableFile(HostFileSystem(), Script(dir, "prog", "exit 0\n")));
  EXPECT_FALSE(IsRunnableFile(HostFileSystem(), dir / "plain"));
  // Folders usually have execute bits too, so the permission alone does not make something
  // runnable.
  EXPECT_FALSE(IsRunnableFile(HostFileSystem(), dir / "folder"));
  EXPECT_FALSE(IsRunnableFile(HostFileSystem(), dir / "missing"));
}

}  // namespace
}  // namespace kx
