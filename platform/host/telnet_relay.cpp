#include "platform/host/telnet_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/runtime_error.h"

namespace kx {

namespace {

// The child's bytes are read in one large piece while nothing waits for the
// caller, and escaped where they lie; a piece is at most half the buffer,
// so that doubling every byte still fits.
constexpr std::size_t kToCaller = 512 * 1024;
// The caller's bytes: one read at a time, and no more read while this much
// waits for the child.
constexpr std::size_t kFromCaller = 64 * 1024;

// Bytes waiting to go one way, in one buffer that is only emptied from the
// front, never moved as a whole while it drains.
struct Queue {
  std::vector<char> buffer;
  std::size_t head = 0;
  std::size_t tail = 0;

  bool Empty() const { return head == tail; }
  std::size_t Size() const { return tail - head; }
  const char* Data() const { return buffer.data() + head; }
  void Take(std::size_t n) {
    head += n;
    if (head == tail) head = tail = 0;
  }
  void Clear() { head = tail = 0; }
  void Append(std::string_view bytes) {
    if (buffer.size() - tail < bytes.size()) {
      std::memmove(buffer.data(), buffer.data() + head, Size());
      tail -= head;
      head = 0;
      if (buffer.size() - tail < bytes.size()) buffer.resize(tail + bytes.size());
    }
    std::memcpy(buffer.data() + tail, bytes.data(), bytes.size());
    tail += bytes.size();
  }
};

// Doubles every 255 of the `size` bytes at `from` into `to`, in one pass;
// `to` may lie below `from` in the same buffer as long as the doubling
// cannot catch up with the bytes not yet read: `from - to` at least the
// number of 255s. Returns the end of what was written.
char* EscapeForward(const char* from, std::size_t size, char* to) {
  const char* end = from + size;
  while (from < end) {
    const void* iac = std::memchr(from, 0xFF, static_cast<std::size_t>(end - from));
    const char* stop = iac ? static_cast<const char*>(iac) + 1 : end;
    const auto piece = static_cast<std::size_t>(stop - from);
    std::memmove(to, from, piece);
    to += piece;
    from = stop;
    if (iac) *to++ = '\xFF';
  }
  return to;
}

bool Retry(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

struct TelnetRelay::Shared {
  int telnet_fd = -1;
  int our_fd = -1;  // our end of the pair; the child has the other
  int stop_read = -1;
  int stop_write = -1;
  TelnetFilter* filter = nullptr;
  Queue to_caller;  // escaped
  Queue to_child;
  std::vector<char> piece = std::vector<char>(kFromCaller);
  bool caller_gone = false;
  bool child_closed = false;
  std::thread thread;

  void Run();
  void FromChild();
  void FromCaller();
  void ToCaller();
  void ToChild();
  void CallerGone() {
    caller_gone = true;
    to_caller.Clear();
  }
};

void TelnetRelay::Shared::FromChild() {
  // The whole buffer is free: the piece lands in its upper half and is
  // escaped down to its start.
  const std::size_t most = to_caller.buffer.size() / 2;
  char* raw = to_caller.buffer.data() + to_caller.buffer.size() - most;
  const ssize_t n = recv(our_fd, raw, most, MSG_DONTWAIT);
  if (n > 0) {
    if (caller_gone) return;
    char* end = EscapeForward(raw, static_cast<std::size_t>(n), to_caller.buffer.data());
    to_caller.head = 0;
    to_caller.tail = static_cast<std::size_t>(end - to_caller.buffer.data());
  } else if (n == 0 || !Retry(errno)) {
    child_closed = true;
  }
}

void TelnetRelay::Shared::FromCaller() {
  const ssize_t n = recv(telnet_fd, piece.data(), piece.size(), MSG_DONTWAIT);
  if (n > 0) {
    to_child.Append(filter->Receive(std::string_view(piece.data(), static_cast<std::size_t>(n))));
    to_caller.Append(filter->TakeReplies());
  } else if (n == 0 || !Retry(errno)) {
    CallerGone();
  }
}

void TelnetRelay::Shared::ToCaller() {
  if (caller_gone || to_caller.Empty()) return;
  const ssize_t n = send(telnet_fd, to_caller.Data(), to_caller.Size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n > 0)
    to_caller.Take(static_cast<std::size_t>(n));
  else if (n < 0 && !Retry(errno))
    CallerGone();
}

void TelnetRelay::Shared::ToChild() {
  if (to_child.Empty()) return;
  const ssize_t n = send(our_fd, to_child.Data(), to_child.Size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n > 0)
    to_child.Take(static_cast<std::size_t>(n));
  else if (n < 0 && !Retry(errno))
    to_child.Clear();
}

void TelnetRelay::Shared::Run() {
  bool child_told = false;
  for (;;) {
    if (caller_gone && to_child.Empty() && !child_told) {
      shutdown(our_fd, SHUT_WR);  // the child sees the caller leave
      child_told = true;
    }
    pollfd fds[3] = {{stop_read, POLLIN, 0}, {telnet_fd, 0, 0}, {our_fd, 0, 0}};
    if (!caller_gone && to_child.Size() < kFromCaller) fds[1].events |= POLLIN;
    if (!caller_gone && !to_caller.Empty()) fds[1].events |= POLLOUT;
    if (!child_closed && to_caller.Empty()) fds[2].events |= POLLIN;
    if (!to_child.Empty()) fds[2].events |= POLLOUT;
    // An end that is not waited for is not watched: its hang-up would wake
    // every poll.
    for (pollfd& p : fds)
      if (p.events == 0) p.fd = -1;
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) return;
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) FromCaller();
    if (fds[2].revents & (POLLIN | POLLHUP | POLLERR) && to_caller.Empty()) FromChild();
    // What was just read goes on at once; a line that is full says so by
    // taking nothing, and the next poll waits for it.
    ToCaller();
    ToChild();
  }
}

TelnetRelay::TelnetRelay(int telnet_fd, TelnetFilter& filter, std::string to_caller) : shared_(new Shared) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    throw RuntimeError("cannot make a line for the child program");
  int stop[2];
  if (pipe2(stop, O_CLOEXEC) != 0) {
    close(pair[0]);
    close(pair[1]);
    throw RuntimeError("cannot make a line for the child program");
  }
  fcntl(pair[0], F_SETFL, O_NONBLOCK);
  fcntl(pair[1], F_SETFD, 0);  // the child's end is inherited, and blocking
  child_fd_ = pair[1];
  shared_->telnet_fd = telnet_fd;
  shared_->our_fd = pair[0];
  shared_->stop_read = stop[0];
  shared_->stop_write = stop[1];
  shared_->filter = &filter;
  shared_->to_caller.buffer.resize(std::max(kToCaller, to_caller.size()));
  shared_->to_caller.Append(to_caller);
  shared_->to_child.buffer.resize(kFromCaller);

  // Signals go to the main thread, whose waits they must end.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  shared_->thread = std::thread([s = shared_.get()] { s->Run(); });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

TelnetRelay::~TelnetRelay() {
  if (shared_) Stop();
}

TelnetRelay::Rest TelnetRelay::Stop() {
  Rest rest;
  if (!shared_) return rest;
  char one = 1;
  while (write(shared_->stop_write, &one, 1) < 0 && errno == EINTR) {
  }
  shared_->thread.join();
  // The child has ended: what it left in the pair still goes to the caller.
  close(child_fd_);
  child_fd_ = -1;
  rest.to_caller.assign(shared_->to_caller.Data(), shared_->to_caller.Size());
  for (;;) {
    ssize_t n = recv(shared_->our_fd, shared_->piece.data(), shared_->piece.size(), MSG_DONTWAIT);
    if (n <= 0) break;
    if (!shared_->caller_gone)
      rest.to_caller += TelnetFilter::EscapeOutgoing(std::string_view(shared_->piece.data(), static_cast<std::size_t>(n)));
  }
  close(shared_->our_fd);
  close(shared_->stop_read);
  close(shared_->stop_write);
  rest.caller_gone = shared_->caller_gone;
  shared_.reset();
  return rest;
}

}  // namespace kx
