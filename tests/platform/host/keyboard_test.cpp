/*
 * Drives host keyboards through real descriptors: a pseudo-terminal for key decoding and terminal
 * modes, and pipes, a file and /dev/null for plain bytes or missing input. Bytes typed at the
 * master end reach the keyboard on the slave, and NextKey alternates ReadKey with a bounded wait.
 * The mode tests compare termios snapshots taken around a keyboard's use. A Pty is declared before
 * its keyboard, so the slave is still open when the keyboard goes.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/host.h"

namespace kx {
namespace {

using namespace std::string_literals;

// An extended key is a zero byte and then a scan code; the braces make a two-byte string that
// keeps its zero.
std::string Ext(unsigned char scan) { return {'\0', static_cast<char>(scan)}; }

struct Pty {
  int master = -1;
  int slave = -1;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(master, 0);
    grantpt(master);
    unlockpt(master);
    slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(slave, 0);
  }
  ~Pty() {
    close(slave);
    close(master);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  termios Mode() const {
    termios t{};
    tcgetattr(slave, &t);
    return t;
  }
  void Type(std::string_view bytes) const { ASSERT_EQ(write(master, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
};

bool SameMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag && a.c_cflag == b.c_cflag &&
         std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

// The next key, waiting for it on the keyboard's descriptor (bounded).
std::string NextKey(Keyboard& kb) {
  // At most 500 waits of 10 ms, about five seconds. With WaitFd at -1, poll gets no descriptors
  // and only sleeps.
  for (int i = 0; i < 500; ++i) {
    std::string k = kb.ReadKey();
    if (!k.empty()) return k;
    pollfd p{kb.WaitFd(), POLLIN, 0};
    poll(&p, kb.WaitFd() >= 0 ? 1 : 0, 10);
  }
  return "(none)";
}

TEST(HostKeyboard, TerminalKeysAreDecodedOneAtATime) {
  Pty pty;
  auto kb = MakeKeyboardOn(pty.slave);
  EXPECT_EQ(kb->WaitFd(), pty.slave);
  EXPECT_EQ(kb->ReadKey(), "");
  pty.Type("\x1b[A" "x\x7f\r\x1bOP\x1b[21~\x1a\x1c\x13");
  std::vector<std::string> keys;
  for (int i = 0; i < 9; ++i) keys.push_back(NextKey(*kb));
  EXPECT_EQ(keys, (std::vector<std::string>{Ext(0x48), "x", "\b", "\r", Ext(0x3B), Ext(0x44), "\x1a", "\x1c", "\x13"}));
  EXPECT_EQ(kb->ReadKey(), "");

  // What xterm sends for F11, F12, Ctrl+Up, Alt+X and Shift+F1 on the
  // sysop's own terminal.
  pty.Type("\x1b[23~\x1b[24~\x1b[1;5A\x1bx\x1b[1;2P");
  keys.clear();
  for (int i = 0; i < 5; ++i) keys.push_back(NextKey(*kb));
  EXPECT_EQ(keys, (std::vector<std::string>{Ext(0x85), Ext(0x86), Ext(0x8D), Ext(0x2D), Ext(0x54)}));

  pty.Type("\x1b");
  // No Escape is pending until ReadKey has taken the byte in, so there is no timed wake yet.
  EXPECT_EQ(kb->WakeWithinMs(), -1);
  pollfd arrived{kb->WaitFd(), POLLIN, 0};
  ASSERT_EQ(poll(&arrived, 1, 5000), 1);
  EXPECT_EQ(kb->ReadKey(), "");
  // The Escape may begin a key: a wait must look again within the pause.
  EXPECT_GE(kb->WakeWithinMs(), 0);
  EXPECT_LE(kb->WakeWithinMs(), 50);
  EXPECT_EQ(NextKey(*kb), "\x1b");  // a lone Escape, once its pause has passed
  EXPECT_EQ(kb->WakeWithinMs(), -1);
  pty.Type("\x1b");
  pty.Type("[B");
  EXPECT_EQ(NextKey(*kb), Ext(0x50));
}

TEST(HostKeyboard, TerminalModeIsRawOnlyWhileTheKeyboardHasIt) {
  Pty pty;
  termios before = pty.Mode();
  {
    // The inner block ends the keyboard before the last check, which therefore sees the mode its
    // destructor left.
    auto kb = MakeKeyboardOn(pty.slave);
    termios raw = pty.Mode();
    EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO));
    EXPECT_FALSE(raw.c_iflag & ICRNL);
    EXPECT_TRUE(raw.c_lflag & ISIG);    // Ctrl-C still ends the call
    EXPECT_TRUE(raw.c_oflag & OPOST);  // the screen shares this terminal
    kb->Suspend();
    EXPECT_TRUE(SameMode(pty.Mode(), before));
    kb->Resume();
    EXPECT_TRUE(SameMode(pty.Mode(), raw));
  }
  EXPECT_TRUE(SameMode(pty.Mode(), before));
}

TEST(HostKeyboard, TerminalModeComesBackOnAHangUpSignal) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    Pty pty;
    termios before = pty.Mode();
    pid_t pid = fork();
    if (pid == 0) {
      auto kb = MakeKeyboardOn(pty.slave);
      if (SameMode(pty.Mode(), before)) _exit(1);
      // The child must outlive the signal: death by its default action would fail WIFEXITED. Exit
      // codes 1 to 3 tell which step failed.
      raise(sig);
      if (!SameMode(pty.Mode(), before)) _exit(2);  // at once, not at the end
      kb->Suspend();
      kb->Resume();
      if (!SameMode(pty.Mode(), before)) _exit(3);  // and it stays so
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

TEST(HostKeyboard, PipeBytesAreKeys) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  auto kb = MakeKeyboardOn(p[0]);
  EXPECT_EQ(kb->WaitFd(), p[0]);
  EXPECT_EQ(kb->ReadKey(), "");
  // The length is explicit because of the zero byte, which pairs with ';' (0x3B) as one extended
  // key. Unlike on a terminal, 0x7f stays as it is and ESC[A gives three keys.
  ASSERT_EQ(write(p[1], "3\x7f\0;\x1b[A", 7), 7);
  close(p[1]);
  std::vector<std::string> keys;
  for (std::string k; !(k = kb->ReadKey()).empty();) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"3", "\x7f", Ext(0x3B), "\x1b", "[", "A"}));
  EXPECT_EQ(kb->WaitFd(), -1);  // at its end the keyboard wakes no wait
  close(p[0]);
}

TEST(HostKeyboard, NothingToReadIsNoKeyboard) {
  char path[] = "/tmp/kx-keys-XXXXXX";
  int file = mkstemp(path);
  ASSERT_GE(file, 0);
  unlink(path);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  close(p[1]);
  int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // An empty file, a pipe without a writer, the null device and a number expected not to be open.
  for (int fd : {file, p[0], null, 999}) {
    SCOPED_TRACE(fd);
    auto kb = MakeKeyboardOn(fd);
    EXPECT_NE(dynamic_cast<NoKeyboard*>(kb.get()), nullptr);
  }
  ASSERT_EQ(write(file, "12", 2), 2);
  // The write left the offset at 2; without going back to 0 the keyboard would start at the file's
  // end.
  lseek(file, 0, SEEK_SET);
  auto kb = MakeKeyboardOn(file);
  EXPECT_EQ(kb->ReadKey(), "1");
  EXPECT_EQ(kb->ReadKey(), "2");
  EXPECT_EQ(kb->ReadKey(), "");
  for (int fd : {file, p[0], null}) close(fd);
}

TEST(HostKeyboard, NoKeyboardWhenStandardIoIsTheLine) {
  auto kb = MakeHostKeyboard(Environment{{"FOSSIL_PORT0", "stdio"}});
  EXPECT_NE(dynamic_cast<NoKeyboard*>(kb.get()), nullptr);
}

}  // namespace
}  // namespace kx
