// bimodem started through a wrapper script that does not exec it: the door
// that holds the folder is then its parent's parent, and the run goes on;
// a folder that another call's door holds is refused all the same.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/programs/program_run.h"
#include "tests/support/bbs_tree.h"
#include "tests/support/temp_dir.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

constexpr char kMenuPrompt[] = "Please enter your selection (1-4): ";
constexpr char kAnyKey[] = "Press any key to continue ...";

// A script that runs bimodem as a command of its own and keeps its status.
std::string Wrapper(const test::TempDir& outside) {
  return "#!/bin/sh\nexport BIMODEM_UPLOAD_WAIT_SECONDS=1\n'" KESTRIX_BIN_DIR "/bimodem' \"$@\"\necho $? > '" +
         (outside / "status") + "'\n";
}

TEST(TransferProgram, AWrapperThatDoesNotExecItRunsTheSession) {
  test::TempDir root, outside;
  test::BbsTree().WriteTo(root);
  root.Write("SBBS/BIMODEM", Wrapper(outside));
  fs::permissions(root / "SBBS/BIMODEM", fs::perms(0755));

  const test::Outcome run = test::RunWith(
      KESTRIX_BIN_DIR "/kestrix", {},
      {{"SBBS", "C:\\SBBS"}, {"DOS_DRIVE_C", root.Str()}, {"PATH", "/usr/bin:/bin"}, {"BIMODEM_STALL_SECONDS", "5"}},
      test::CallerScript{{kMenuPrompt, "1"}, {kAnyKey, "x"}});

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(outside.Read("status"), "0\n") << run.err;
  // The session ran on the line: the batch and the upload phase were said.
  EXPECT_NE(run.line.find("No files to send.\r\n"), std::string::npos) << run.line;
  EXPECT_NE(run.line.find("Now taking uploads by ZMODEM: start sending within 1 second.\r\n"), std::string::npos);
  EXPECT_EQ(run.err.find("in use"), std::string::npos) << run.err;
  EXPECT_EQ(root.Read("SBBS/SYSTEM.LOG").find("BiModem ended"), std::string::npos) << root.Read("SBBS/SYSTEM.LOG");
}

TEST(TransferProgram, AWrapperRunByAnotherThanTheHoldingDoorIsRefused) {
  test::TempDir root, outside;
  root.MakeDir("SBBS");
  const std::string log(256, 'S');
  root.Write("SBBS/KESTRIX.ICL", log);
  root.Write("wrapper", Wrapper(outside));
  fs::permissions(root / "wrapper", fs::perms(0755));

  // Another call's door: it holds the node's lock file.
  int ready[2], done[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
  const pid_t door = ::fork();
  ASSERT_GE(door, 0);
  if (door == 0) {
    ::close(done[1]);  // so that the test's close reaches us
    const int fd = ::open((root / "SBBS/KESTRIX.LCK").c_str(), O_RDWR | O_CREAT, 0644);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    char c = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
    if (::write(ready[1], &c, 1) != 1 || ::read(done[0], &c, 1) < 0) ::_exit(1);
    ::_exit(0);
  }
  ::close(done[0]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');

  const test::Outcome run = test::RunWith(root / "wrapper", {"/L", "1", "/I", "C:\\SBBS\\KESTRIX.ICL"},
                                          {{"DOS_DRIVE_C", root.Str()}, {"FOSSIL_PORT0", "fd:0"}});
  EXPECT_EQ(outside.Read("status"), "1\n");
  EXPECT_EQ(run.err, "bimodem: run-time error: the SuperBBS folder C:\\SBBS\\ is in use by process " +
                         std::to_string(door) + "\n");
  EXPECT_EQ(root.Read("SBBS/KESTRIX.ICL"), log);

  ::close(done[1]);
  int status = 0;
  ::waitpid(door, &status, 0);
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace
}  // namespace kx
