#include "bimodem/caller_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/runtime_error.h"

namespace kx::bimodem {

namespace {

constexpr char kCan = 0x18;
constexpr int kAbortRun = 5;

}  // namespace

bool AbortWatch::Seen(std::string_view bytes) {
  for (char c : bytes) {
    if (seen_) break;
    run_ = c == kCan ? run_ + 1 : 0;
    seen_ = run_ >= kAbortRun;
  }
  return seen_;
}

CallerInput::CallerInput(int line_fd) : line_(line_fd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw RuntimeError("cannot make a pipe for the caller's input");
  child_end_ = fds[0];
  to_child_ = fds[1];
  // Only our end: the child reads as it always does, blocking.
  ::fcntl(to_child_, F_SETFL, ::fcntl(to_child_, F_GETFL) | O_NONBLOCK);
}

CallerInput::~CallerInput() {
  if (to_child_ >= 0) ::close(to_child_);
  ::close(child_end_);
}

ChildInput::Awaited CallerInput::Next() const {
  if (line_ended_) return {};
  if (!pending_.empty()) return {to_child_, true};
  return {line_, false};
}

bool CallerInput::Ready() {
  if (!pending_.empty()) {
    PassOn();
    return true;
  }
  char buf[4096];
  const ssize_t n = ::read(line_, buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) {
    // The caller hung up: the child reads the end of its input, as it would
    // on the line itself.
    line_ended_ = true;
    ::close(to_child_);
    to_child_ = -1;
    return true;
  }
  pending_.assign(buf, static_cast<std::size_t>(n));
  aborted_ = watch_.Seen(pending_);
  PassOn();
  return !aborted_;
}

void CallerInput::PassOn() {
  const ssize_t n = ::write(to_child_, pending_.data(), pending_.size());
  if (n > 0) pending_.erase(0, static_cast<std::size_t>(n));
}

}  // namespace kx::bimodem
