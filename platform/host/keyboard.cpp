#include "platform/host/keyboard.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "platform/host/hangup.h"
#include "platform/host/screen.h"
#include "platform/terminal_keys.h"

namespace kx {

namespace {

// Longer than a terminal takes between the bytes of one key, short enough
// that Escape alone feels immediate.
constexpr auto kEscapePause = std::chrono::milliseconds(50);

using Clock = std::chrono::steady_clock;

class TerminalKeyboard final : public Keyboard {
 public:
  TerminalKeyboard(int fd, const termios& saved) : fd_(fd), saved_(saved), raw_(saved) {
    // Keys one at a time without echo; Ctrl-C still ends the call, but
    // suspend and quit keys, which would leave the terminal raw, are keys.
    raw_.c_iflag &= ~(ICRNL | INLCR | IGNCR | ISTRIP | IXON);
    raw_.c_lflag &= ~(ICANON | ECHO | ECHONL | IEXTEN);
    raw_.c_cc[VMIN] = 1;
    raw_.c_cc[VTIME] = 0;
    raw_.c_cc[VSUSP] = _POSIX_VDISABLE;
    raw_.c_cc[VQUIT] = _POSIX_VDISABLE;
    InstallHangUpHandlers();
    slot_ = RegisterTerminalRestore(fd_, saved_);
    tcsetattr(fd_, TCSANOW, &raw_);
  }
  ~TerminalKeyboard() override {
    tcsetattr(fd_, TCSANOW, &saved_);
    UnregisterTerminalRestore(slot_);
  }
  TerminalKeyboard(const TerminalKeyboard&) = delete;
  TerminalKeyboard& operator=(const TerminalKeyboard&) = delete;

  std::string ReadKey() override {
    for (;;) {
      TerminalKey k = ParseTerminalKey(pending_, false);
      if (k.used > 0) {
        pending_.erase(0, k.used);
        if (!k.key.empty()) return k.key;
        continue;
      }
      if (!ReadByte()) break;
    }
    if (!pending_.empty() && (at_end_ || Clock::now() - began_ >= kEscapePause)) {
      TerminalKey k = ParseTerminalKey(pending_, true);
      pending_.erase(0, k.used);
      return k.key;
    }
    return {};
  }

  int WaitFd() const override { return at_end_ ? -1 : fd_; }
  // A lone Escape becomes a key once its pause has passed.
  int WakeWithinMs() const override {
    if (pending_.empty()) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(began_ + kEscapePause - Clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
  }
  void Suspend() override { tcsetattr(fd_, TCSANOW, &saved_); }
  void Resume() override {
    // After a hang-up or stop signal the terminal stays in its own mode.
    if (!HangUpRequested() && !StopRequested()) tcsetattr(fd_, TCSANOW, &raw_);
  }

 private:
  // One byte when one is waiting; the rest stays in the terminal, so that
  // the line's wait still sees it.
  bool ReadByte() {
    if (at_end_) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    char c;
    ssize_t n;
    do n = read(fd_, &c, 1);
    while (n < 0 && errno == EINTR);
    if (n == 1) {
      if (pending_.empty()) began_ = Clock::now();
      pending_.push_back(c);
      return true;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) at_end_ = true;
    return false;
  }

  int fd_;
  termios saved_;
  termios raw_;
  int slot_ = -1;
  std::string pending_;  // the start of a key still arriving
  Clock::time_point began_{};
  bool at_end_ = false;
};

// Bytes from a pipe or a file are keys as they come; a byte 0 takes the
// next byte with it as its scan code, as a PC keyboard gives them.
class StreamKeyboard final : public Keyboard {
 public:
  explicit StreamKeyboard(int fd) : fd_(fd) {}

  std::string ReadKey() override {
    char c;
    while (ReadByte(c)) {
      if (pending_.empty() && c != '\0') return std::string(1, c);
      pending_.push_back(c);
      if (pending_.size() == 2) return std::exchange(pending_, {});
    }
    if (at_end_) return std::exchange(pending_, {});
    return {};
  }

  int WaitFd() const override { return at_end_ ? -1 : fd_; }

 private:
  bool ReadByte(char& c) {
    if (at_end_) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    ssize_t n;
    do n = read(fd_, &c, 1);
    while (n < 0 && errno == EINTR);
    if (n == 1) return true;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) at_end_ = true;
    return false;
  }

  int fd_;
  std::string pending_;
  bool at_end_ = false;
};

}  // namespace

std::unique_ptr<Keyboard> MakeKeyboardOn(int fd) {
  if (fcntl(fd, F_GETFL) < 0) return std::make_unique<NoKeyboard>();
  termios mode{};
  if (tcgetattr(fd, &mode) == 0) return std::make_unique<TerminalKeyboard>(fd, mode);
  struct stat st {};
  if (fstat(fd, &st) != 0) return std::make_unique<NoKeyboard>();
  if (S_ISREG(st.st_mode)) {
    off_t at = lseek(fd, 0, SEEK_CUR);
    if (at >= 0 && at >= st.st_size) return std::make_unique<NoKeyboard>();
    return std::make_unique<StreamKeyboard>(fd);
  }
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
    // A pipe whose writer is gone and that holds nothing is at its end.
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) && !(p.revents & POLLIN)) return std::make_unique<NoKeyboard>();
    return std::make_unique<StreamKeyboard>(fd);
  }
  return std::make_unique<NoKeyboard>();  // /dev/null and other devices
}


std::unique_ptr<Keyboard> MakeHostKeyboard(const Environment& env) {
  if (StdioIsLine(env)) return std::make_unique<NoKeyboard>();
  return MakeKeyboardOn(0);
}

}  // namespace kx
