// The door's signals as the process that starts it leaves them. One it
// ignores (SIGHUP under nohup, SIGQUIT for a job in the background) stays
// ignored in the door, whose hang-up handlers pass it by, and in the
// transfer program it runs; the door's own handlers never reach that
// program, and neither does an ignored SIGPIPE or the door's own ignored
// SIGXFSZ.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "tests/programs/program_run.h"
#include "tests/support/bbs_tree.h"
#include "tests/support/temp_dir.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

struct Masks {
  std::uint64_t blocked = 0, ignored = 0, caught = 0;
  bool Has(std::uint64_t mask, int sig) const { return (mask >> (sig - 1)) & 1; }
};

// The SigBlk, SigIgn and SigCgt lines of /proc/PID/status.
Masks ReadMasks(const std::string& status) {
  Masks m;
  std::istringstream lines(status);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string name, hex;
    fields >> name >> hex;
    std::uint64_t* mask = name == "SigBlk:" ? &m.blocked : name == "SigIgn:" ? &m.ignored
                        : name == "SigCgt:" ? &m.caught : nullptr;
    if (mask) *mask = std::stoull(hex, nullptr, 16);
  }
  return m;
}

// Sets the signals ignored for what this process starts, and back.
class IgnoredForTheDoor {
 public:
  explicit IgnoredForTheDoor(std::initializer_list<int> signals) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (int sig : signals) sigaction(sig, &ignore, &old_[sig]);
  }
  ~IgnoredForTheDoor() {
    for (const auto& [sig, action] : old_) sigaction(sig, &action, nullptr);
  }

 private:
  std::map<int, struct sigaction> old_;
};

TEST(KestrixProcess, SignalsIgnoredAtTheStartStayIgnoredThroughTheTransferProgram) {
  test::TempDir root, outside;
  test::BbsTree().WriteTo(root);
  const std::string door = outside / "door", program = outside / "program";
  // The door waits for its transfer program, so its masks can be read
  // while that runs. The program reads its own with the shell's builtins:
  // a command it started would find the shell blocking signals around the
  // start.
  root.Write("SBBS/BIMODEM", "#!/bin/sh\ngrep '^Sig' /proc/$PPID/status > '" + door +
                                 "'\nwhile read -r name value; do echo \"$name $value\"; done < /proc/self/status > '" +
                                 program + "'\n");
  fs::permissions(root / "SBBS/BIMODEM", fs::perms(0755));

  test::Outcome run;
  {
    IgnoredForTheDoor ignored({SIGHUP, SIGQUIT, SIGPIPE});
    run = test::RunWith(KESTRIX_BIN_DIR "/kestrix", {}, {{"SBBS", "C:\\SBBS"}, {"DOS_DRIVE_C", root.Str()}},
                        test::CallerScript{{"Please enter your selection (1-4): ", "1"},
                                           {"Press any key to continue ...", "x"}});
  }
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(outside.Exists("door") && outside.Exists("program")) << run.out;

  const Masks d = ReadMasks(outside.Read("door"));
  EXPECT_TRUE(d.Has(d.ignored, SIGHUP));
  EXPECT_FALSE(d.Has(d.caught, SIGHUP));
  EXPECT_TRUE(d.Has(d.ignored, SIGQUIT));
  for (int sig : {SIGINT, SIGTERM}) EXPECT_TRUE(d.Has(d.caught, sig)) << sig;  // the hang-up handlers
  EXPECT_TRUE(d.Has(d.ignored, SIGXFSZ));  // a file size limit is a failed write

  const Masks p = ReadMasks(outside.Read("program"));
  EXPECT_EQ(p.blocked, 0u);
  EXPECT_TRUE(p.Has(p.ignored, SIGHUP));
  EXPECT_TRUE(p.Has(p.ignored, SIGQUIT));
  for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGXFSZ}) EXPECT_FALSE(p.Has(p.ignored, sig)) << sig;
}

}  // namespace
}  // namespace kx
