#include "platform/host/telnet_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/runtime_error.h"

namespace kx {

namespace {

// How much each direction holds before it stops reading its source.
constexpr std::size_t kRelayBuffer = 64 * 1024;

}  // namespace

struct TelnetRelay::Shared {
  int telnet_fd = -1;
  int our_fd = -1;  // our end of the pair; the child has the other
  int stop_read = -1;
  int stop_write = -1;
  TelnetFilter* filter = nullptr;
  std::string to_caller;  // escaped
  std::string to_child;
  bool caller_gone = false;
  std::thread thread;

  void Run();
};

void TelnetRelay::Shared::Run() {
  bool child_closed = false;
  bool child_told = false;
  char chunk[4096];
  for (;;) {
    if (caller_gone && to_child.empty() && !child_told) {
      shutdown(our_fd, SHUT_WR);  // the child sees the caller leave
      child_told = true;
    }
    pollfd fds[3] = {{stop_read, POLLIN, 0}, {caller_gone ? -1 : telnet_fd, 0, 0}, {our_fd, 0, 0}};
    if (to_child.size() < kRelayBuffer) fds[1].events |= POLLIN;
    if (!to_caller.empty()) fds[1].events |= POLLOUT;
    if (!child_closed && to_caller.size() < kRelayBuffer) fds[2].events |= POLLIN;
    if (!to_child.empty()) fds[2].events |= POLLOUT;
    if (child_closed && to_child.empty()) fds[2].fd = -1;
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) return;

    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = recv(telnet_fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n > 0) {
        to_child += filter->Receive(std::string_view(chunk, static_cast<std::size_t>(n)));
        to_caller += filter->TakeReplies();
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        caller_gone = true;
        to_caller.clear();
      }
    }
    if (!caller_gone && !to_caller.empty() && (fds[1].revents & POLLOUT)) {
      ssize_t n = send(telnet_fd, to_caller.data(), to_caller.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        to_caller.erase(0, static_cast<std::size_t>(n));
      } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        caller_gone = true;
        to_caller.clear();
      }
    }
    if (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = recv(our_fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n > 0) {
        if (!caller_gone) to_caller += TelnetFilter::EscapeOutgoing(std::string_view(chunk, static_cast<std::size_t>(n)));
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        child_closed = true;
      }
    }
    if (!to_child.empty() && (fds[2].revents & POLLOUT)) {
      ssize_t n = send(our_fd, to_child.data(), to_child.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0)
        to_child.erase(0, static_cast<std::size_t>(n));
      else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        to_child.clear();
    }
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
  shared_->to_caller = std::move(to_caller);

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
  char chunk[4096];
  for (;;) {
    ssize_t n = recv(shared_->our_fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n <= 0) break;
    if (!shared_->caller_gone)
      shared_->to_caller += TelnetFilter::EscapeOutgoing(std::string_view(chunk, static_cast<std::size_t>(n)));
  }
  close(shared_->our_fd);
  close(shared_->stop_read);
  close(shared_->stop_write);
  rest.to_caller = std::move(shared_->to_caller);
  rest.caller_gone = shared_->caller_gone;
  shared_.reset();
  return rest;
}

}  // namespace kx
