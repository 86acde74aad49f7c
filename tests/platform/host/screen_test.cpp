#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/host/host.h"
#include "platform/runtime_error.h"

namespace kx {
namespace {

TEST(HostScreen, StdioLineSetting) {
  auto stdio = [](std::map<std::string, std::string> vars) { return StdioIsLine(Environment(std::move(vars))); };
  EXPECT_FALSE(stdio({}));
  EXPECT_TRUE(stdio({{"FOSSIL_PORT0", "stdio"}}));
  EXPECT_TRUE(stdio({{"FOSSIL_PORT0", "local"}, {"FOSSIL_PORT12", "stdio"}}));
  EXPECT_FALSE(stdio({{"FOSSIL_PORT0", "local"}, {"FOSSIL_PORT1", "fd:3"}}));
  EXPECT_FALSE(stdio({{"FOSSIL_PORT", "stdio"}}));
  EXPECT_FALSE(stdio({{"FOSSIL_PORTX", "stdio"}}));
  EXPECT_FALSE(stdio({{"FOSSIL_PORT-1", "stdio"}}));
  EXPECT_FALSE(stdio({{"OTHER", "stdio"}}));
}

// What a host screen made in a child process sends to its standard output
// (a pipe) and to its controlling terminal (a pseudo-terminal, or none).
struct Seen {
  std::string out_before_exit;  // read while the child was still running
  std::string out;
  std::string terminal;
};

std::string ReadSome(int fd, std::size_t want) {
  std::string got;
  while (want == 0 || got.size() < want) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 30000) <= 0) break;
    char buf[512];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

Seen RunScreen(bool with_terminal, std::map<std::string, std::string> vars, std::size_t expect_out,
               const std::function<void(Screen&)>& draw) {
  int out[2], hold[2];
  if (::pipe(out) != 0 || ::pipe(hold) != 0) return {};
  std::fflush(stdout);
  int master = -1;
  pid_t pid = with_terminal ? ::forkpty(&master, nullptr, nullptr, nullptr) : ::fork();
  if (pid == 0) {
    if (!with_terminal) ::setsid();  // no controlling terminal at all
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(hold[1]);
    {
      auto screen = MakeHostScreen(Environment(std::move(vars)));
      draw(*screen);
      char c;
      (void)::read(hold[0], &c, 1);  // stay alive until the parent has looked
    }
    ::_exit(0);
  }
  ::close(out[1]);
  ::close(hold[0]);
  Seen seen;
  if (expect_out > 0) seen.out_before_exit = ReadSome(out[0], expect_out);
  ::close(hold[1]);
  seen.out = seen.out_before_exit + ReadSome(out[0], 0);
  if (master >= 0) {
    seen.terminal = ReadSome(master, 0);
    ::close(master);
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return seen;
}

void Draw(Screen& s) {
  s.Write("\x1b[0;32m\xc4\xfe");
  s.WriteGlyphs("\x1b!");
  s.Flush();
}

// What was written reaches the terminal at a flush (every wait flushes),
// in the chosen view; long output goes without waiting for one.
TEST(HostScreen, WritesThroughAtAFlushInTheChosenView) {
  const std::string utf8 = "\x1b[0;32m\u2500\u25a0\u2190!";
  const std::string raw = "\x1b[0;32m\xc4\xfe?!";
  Seen s = RunScreen(false, {{"KESTRIX_VIEW", "utf8"}}, utf8.size(), Draw);
  EXPECT_EQ(s.out_before_exit, utf8);
  s = RunScreen(false, {{"LANG", "C.UTF-8"}}, raw.size(), Draw);
  EXPECT_EQ(s.out_before_exit, raw);

  const std::string help(200 * 1024, 'h');
  s = RunScreen(false, {{"KESTRIX_VIEW", "raw"}}, 64 * 1024, [&](Screen& screen) {
    for (std::size_t at = 0; at < help.size(); at += 80) screen.Write(help.substr(at, 80));
  });
  EXPECT_GE(s.out_before_exit.size(), 64u * 1024);
  EXPECT_EQ(s.out, help);
}

TEST(HostScreen, WithAStdioLineTheScreenIsTheControllingTerminal) {
  Seen s = RunScreen(true, {{"FOSSIL_PORT0", "stdio"}, {"LANG", "C.UTF-8"}}, 0, Draw);
  EXPECT_EQ(s.out, "");
  // At its end the screen puts the terminal's colours and cursor back.
  EXPECT_EQ(s.terminal, "\x1b[0;32m\u2500\u25a0\u2190!\x1b[0m\x1b[?25h");

  s = RunScreen(false, {{"FOSSIL_PORT0", "stdio"}, {"KESTRIX_VIEW", "utf8"}}, 0, Draw);
  EXPECT_EQ(s.out, "");
}

}  // namespace
}  // namespace kx
