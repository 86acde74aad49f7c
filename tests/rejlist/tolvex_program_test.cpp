// Tolvex run as a program, on a pipe and on a pseudo-terminal, to see what
// the sysop's screen really receives.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/bbs_tree.h"
#include "tests/support/temp_dir.h"

namespace kx {
namespace {

// A status of -1 means that the program was not started or did not end by a normal exit.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Everything a descriptor gives until its writer is gone; a pty master ends
// with EIO. The bound only keeps a hung child from hanging the suite.
std::string Drain(int fd) {
  std::string got;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The 30 seconds start afresh with each wait, so slow but steady output is not cut off. On a
    // timeout the text read so far is returned, just as at a normal end.
    if (::poll(&p, 1, 30000) <= 0) break;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// Starts the program with exactly the variables given and nothing inherited, so the locale of the
// machine running the tests cannot change the result. Standard error has its own pipe in both
// modes, which keeps messages apart from the screen bytes.
Outcome RunTolvex(bool on_terminal, const std::map<std::string, std::string>& vars) {
  std::vector<std::string> env_text;
  for (const auto& [k, v] : vars) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  // The pointers lead into the strings of `env_text`, so that vector must be complete first: a
  // later push_back could move them.
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = std::string(KESTRIX_BIN_DIR) + "/tolvex";
  char* argv[] = {program.data(), nullptr};

  int err_pipe[2];
  if (::pipe(err_pipe) != 0) return {};
  int out_fd = -1;
  pid_t pid = -1;
  if (on_terminal) {
    // forkpty makes the new terminal the child's standard input, output and error, so only error
    // has to be redirected afterwards.
    pid = ::forkpty(&out_fd, nullptr, nullptr, nullptr);
    if (pid == 0) {
      ::dup2(err_pipe[1], 2);
      ::execve(argv[0], argv, envp.data());
      ::_exit(127);
    }
  } else {
    // The parent closes its own copy of each write end after the fork. If one stayed open, Drain
    // would see no end of file and would wait out its time limit.
    int out_pipe[2];
    if (::pipe(out_pipe) != 0) return {};
    pid = ::fork();
    if (pid == 0) {
      ::dup2(out_pipe[1], 1);
      ::dup2(err_pipe[1], 2);
      ::execve(argv[0], argv, envp.data());
      ::_exit(127);
    }
    ::close(out_pipe[1]);
    out_fd = out_pipe[0];
  }
  ::close(err_pipe[1]);
  Outcome outcome;
  if (pid < 0) return outcome;
  outcome.out = Drain(out_fd);
  outcome.err = Drain(err_pipe[0]);
  ::close(out_fd);
  ::close(err_pipe[0]);
  int status = 0;
  // Zero means the child still runs although draining has ended, so it is killed and then reaped
  // with a blocking wait.
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  // An exit code of 127 comes from the child's own _exit when execve failed.
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

// Needed because a glyph such as U+2500 takes three bytes in UTF-8, so the string constructor that
// repeats one char cannot build the rule.
std::string Repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// The program is a separate process and cannot see an in-memory drive, so the tree lies in a real
// temporary folder.
class TolvexProgram : public ::testing::Test {
 protected:
  TolvexProgram() {
    dir.MakeDir("SBBS");
    dir.Write("SBBS/FLSEARCH.BBS", test::AreaFileBytes({MakeFileArea("Uploads", "C:\\FILES\\UPLOADS\\", 0),
                                                         MakeFileArea("Sysop", "C:\\FILES\\SYSOP", 65535)}));
  }
  // emplace does not replace a key that is present, so a test that names SBBS itself keeps its own
  // value.
  std::map<std::string, std::string> Vars(std::map<std::string, std::string> more) const {
    more.emplace("SBBS", "C:\\SBBS");
    more.emplace("DOS_DRIVE_C", dir.Str());
    return more;
  }
  test::TempDir dir;
};

TEST_F(TolvexProgram, TheScreenShowsCodePage437AsTheTerminalCan) {
  // Code page 437 has the horizontal line at 0xC4 and the small square at 0xFE; these are their
  // Unicode counterparts. No searched text spans a line end, which a terminal may rewrite.
  const std::string glyph_rule = Repeat("\u2500", 79);
  const std::string glyph_mark = "\u25a0 Entry for Area Uploads has been written";
  const std::string raw_rule(79, '\xc4');
  const std::string raw_mark = "\xfe Entry for Area Uploads has been written";
  struct Case {
    const char* what;
    bool on_terminal;
    std::map<std::string, std::string> vars;
    bool glyphs;
  };
  // By default glyphs need both a terminal and a UTF-8 locale. KESTRIX_VIEW overrides that choice
  // in either direction.
  const std::vector<Case> cases = {
      {"UTF-8 terminal", true, {{"LANG", "C.UTF-8"}}, true},
      {"UTF-8 terminal forced raw", true, {{"LANG", "C.UTF-8"}, {"KESTRIX_VIEW", "raw"}}, false},
      {"terminal without UTF-8", true, {{"LANG", "C"}}, false},
      {"pipe", false, {{"LANG", "C.UTF-8"}}, false},
      {"pipe forced UTF-8", false, {{"KESTRIX_VIEW", "utf8"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = RunTolvex(c.on_terminal, Vars(c.vars));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find(c.glyphs ? glyph_rule : raw_rule), std::string::npos);
    EXPECT_NE(o.out.find(c.glyphs ? glyph_mark : raw_mark), std::string::npos);
    // The other form must be absent too, or output written in both forms would pass.
    EXPECT_EQ(o.out.find(c.glyphs ? raw_mark : glyph_mark), std::string::npos);
    EXPECT_NE(o.out.find("\x1b[22;32m"), std::string::npos);
    // The view affects the screen alone: the list file has the same bytes in every case.
    EXPECT_EQ(dir.Read("SBBS/KESTRIX.REJ"), "C:\\FILES\\UPLOADS\r\nC:\\FILES\\SYSOP\r\n");
  }
}

TEST_F(TolvexProgram, ARunTimeErrorEndsWithStatusOne) {
  Outcome o = RunTolvex(false, Vars({{"SBBS", "Q:\\SBBS"}}));
  EXPECT_EQ(o.status, 1);
  // The message has to name both the DOS path that failed and the variable that would map its
  // drive.
  EXPECT_NE(o.err.find("Q:\\SBBS\\FLSEARCH.BBS"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("DOS_DRIVE_Q"), std::string::npos) << o.err;

  // An unknown view is an error, not a silent fall back to the default.
  o = RunTolvex(false, Vars({{"KESTRIX_VIEW", "fancy"}}));
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("KESTRIX_VIEW"), std::string::npos) << o.err;
}

}  // namespace
}  // namespace kx
