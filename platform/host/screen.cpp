#include "platform/host/screen.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/line_setting.h"
#include "platform/screen_view.h"

namespace kx {

namespace {

// The screen of one descriptor, or of none (every write dropped).
class HostScreen : public Screen {
 public:
  HostScreen(int fd, bool owns_fd, bool terminal, ScreenView view)
      : fd_(fd), owns_fd_(owns_fd), terminal_(terminal), view_(view) {}
  // A terminal goes back to the shell as it was found: the door's closing
  // hides the cursor, and its colours may still stand.
  ~HostScreen() override {
    if (terminal_) pending_ += "\x1b[0m\x1b[?25h";
    Flush();
    if (owns_fd_ && fd_ >= 0) ::close(fd_);
  }
  HostScreen(const HostScreen&) = delete;
  HostScreen& operator=(const HostScreen&) = delete;

  void Write(std::string_view bytes) override {
    if (view_ == ScreenView::Raw)
      Gather(bytes);
    else
      Gather(ViewBytes(bytes, view_));
  }
  void WriteGlyphs(std::string_view bytes) override { Gather(ViewGlyphs(bytes, view_)); }
  void Flush() override {
    Send(pending_);
    pending_.clear();
  }

 private:
  // Long output (a help text, a report) leaves in large writes; the waits
  // flush, so the sysop sees everything before the door waits for anything.
  static constexpr std::size_t kGathered = 64 * 1024;

  void Gather(std::string_view bytes) {
    // A large block goes out as it is, uncopied, after what was gathered.
    if (bytes.size() >= kGathered / 2) {
      Flush();
      Send(bytes);
      return;
    }
    pending_ += bytes;
    if (pending_.size() >= kGathered) Flush();
  }

  // The keyboard may have made the terminal non-blocking (standard input and
  // output can share one open terminal), so a full terminal is waited for
  // rather than taken as an error; any other failure drops the rest, since a
  // lost sysop screen must not end a call.
  void Send(std::string_view bytes) {
    if (fd_ < 0) return;
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n >= 0) {
        done += static_cast<std::size_t>(n);
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, 100);
      } else if (errno != EINTR) {
        return;
      }
    }
  }

  int fd_;
  bool owns_fd_;
  bool terminal_;
  ScreenView view_;
  std::string pending_;
};

}  // namespace

bool StdioIsLine(const Environment& env) {
  constexpr std::string_view kPrefix = "FOSSIL_PORT";
  for (const auto& [name, value] : env.All()) {
    std::string_view n = name;
    if (!n.starts_with(kPrefix) || n.size() == kPrefix.size()) continue;
    if (n.substr(kPrefix.size()).find_first_not_of("0123456789") != std::string_view::npos) continue;
    auto line = ParseLineSetting(value);
    if (line && (line->kind == LineKind::Stdio || line->kind == LineKind::TelnetStdio)) return true;
  }
  return false;
}

std::unique_ptr<Screen> MakeHostScreen(const Environment& env) {
  int fd = STDOUT_FILENO;
  bool owns = false;
  if (StdioIsLine(env)) {
    // Standard output is the caller's line: the sysop's screen is the
    // controlling terminal, or there is none.
    fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    owns = fd >= 0;
  }
  const bool terminal = fd >= 0 && ::isatty(fd) == 1;
  ScreenView view = ChooseScreenView(env, terminal);
  return std::make_unique<HostScreen>(fd, owns, terminal, view);
}

}  // namespace kx
