// The door killed while its transfer program runs, and the next call on the
// same node: that start-up finishes the log the program left.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/bytes.h"
#include "tests/programs/program_run.h"
#include "tests/support/bbs_tree.h"
#include "tests/support/temp_dir.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

constexpr char kMenuPrompt[] = "Please enter your selection (1-4): ";

// Two calls on one tree. The first is driven by hand, because the test must hold the door's
// process id to kill it with the script still running. The second goes through RunWith and is the
// one whose start-up is checked.
TEST(KilledDoor, TheNextStartUpFinishesTheLogOfTheTransferProgram) {
  test::TempDir root, outside;
  test::BbsTree tree;
  tree.WriteTo(root);
  root.Write("FILES/FILES.BBS", "FOO.ZIP      [3]x\r\n");
  // Kept outside the tree, so that the log the next call puts aside can be compared with it byte
  // for byte.
  outside.Write("log", test::LogRecord('S', "C:\\FILES\\FOO.ZIP", ' ', "     ", 100, 0, 2048) +
                           test::LogRecord('R', "C:\\UP\\NEW.ZIP", ' ', "a new file", 100, 0, 4096));
  // The program leaves its log and then waits to be ended.
  root.Write("SBBS/BIMODEM", "#!/bin/sh\ncp '" + (outside / "log") + "' '" + (root / "SBBS/KESTRIX.ICL") +
                                 "'\necho $$ > '" + (outside / "pid") + "'\nexec sleep 60\n");
  fs::permissions(root / "SBBS/BIMODEM", fs::perms(0755));
  // Both calls get the same settings, so the second finds the tree the first left.
  const std::map<std::string, std::string> env = {{"SBBS", "C:\\SBBS"}, {"DOS_DRIVE_C", root.Str()}};

  int sv[2];
  // One end is the caller's side, held by the test. The other is inherited by the door and named
  // to it as fd:N in FOSSIL_PORT0.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ::fcntl(sv[0], F_SETFD, FD_CLOEXEC);
  std::vector<std::string> env_text;
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  env_text.push_back("FOSSIL_PORT0=fd:" + std::to_string(sv[1]));
  // These are pointers into the strings of env_text, so no entry may be added to it from here on.
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = KESTRIX_BIN_DIR "/kestrix";
  char* argv[] = {program.data(), nullptr};
  const pid_t door = ::fork();
  ASSERT_GE(door, 0);
  if (door == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execve(program.c_str(), argv, envp.data());
    ::_exit(127);
  }
  ::close(sv[1]);
  std::string line;
  char buf[4096];
  // The prompt may arrive in pieces, so the text is gathered until it is whole. An end of the line
  // or a read error fails the test instead of looping.
  while (line.find(kMenuPrompt) == std::string::npos) {
    const ssize_t n = ::read(sv[0], buf, sizeof buf);
    ASSERT_GT(n, 0) << line;
    line.append(buf, static_cast<std::size_t>(n));
  }
  ASSERT_EQ(::write(sv[0], "1", 1), 1);
  // Bounded: the program says it is running well within this.
  for (int i = 0; i < 1000 && !outside.Exists("pid"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The script writes its pid after the copy, so the log is already in place.
  ASSERT_TRUE(outside.Exists("pid"));
  ::kill(door, SIGKILL);
  // Reaping the door makes sure it is gone before the next call starts.
  int status = 0;
  ::waitpid(door, &status, 0);
  ::close(sv[0]);
  ::kill(std::stoi(outside.Read("pid")), SIGKILL);
  // Without both files the next start-up would have nothing to finish, and the checks below would
  // prove nothing.
  ASSERT_TRUE(root.Exists("SBBS/KESTRIX.ICL"));
  ASSERT_TRUE(root.Exists("SBBS/KESTRIX.ICJ"));

  // This caller only picks 4, so no transfer of its own can account for the changed lists.
  const test::Outcome next = test::RunWith(program, {}, env, test::CallerScript{{kMenuPrompt, "4"}});
  EXPECT_EQ(next.status, 0) << next.err;
  // The download still counts for the file, 3 to 4, and the upload is listed with a count of 0.
  EXPECT_EQ(root.Read("FILES/FILES.BBS"), "FOO.ZIP      [4]x\r\n");
  EXPECT_EQ(root.Read("UP/FILES.BBS"), "NEW.ZIP      [0]" + Fixed("a new file", 42) + "\r\n");
  const std::string log = root.Read("SBBS/SYSTEM.LOG");
  for (const char* said : {"Kestrix: Download-B C:\\FILES\\FOO.ZIP of a call cut short not credited to JOHN DOE\r\n",
                           "Kestrix: Upload-B C:\\UP\\NEW.ZIP of a call cut short not credited to JOHN DOE\r\n",
                           "Kestrix: Transfer log of a call cut short kept as C:\\SBBS\\KESTRIX.IC0\r\n"})
    EXPECT_NE(log.find(said), std::string::npos) << said << "\n" << log;
  // The log is moved aside unchanged, and neither working file stays behind.
  EXPECT_EQ(root.Read("SBBS/KESTRIX.IC0"), outside.Read("log"));
  EXPECT_FALSE(root.Exists("SBBS/KESTRIX.ICL"));
  EXPECT_FALSE(root.Exists("SBBS/KESTRIX.ICJ"));
  // The caller's record is byte for byte the old one: the lists are brought up to date, but nobody
  // is credited.
  EXPECT_EQ(root.Read("SBBS/EXITINFO.BBS"), tree.caller.raw);
}

}  // namespace
}  // namespace kx
