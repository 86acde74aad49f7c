// A line of a set speed between the door and its caller, as a modem's is:
// the door listens on a loopback port (a listen: line), a relay takes that
// connection and passes at most so many bytes a second each way to the
// caller's end, a socket of its own. A 20 MB file then takes seconds, long
// enough to look at a transfer in the middle whatever the machine's speed.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <atomic>
#include <thread>

#include "tests/e2e/e2e_support.h"

namespace kx::e2e {

class PacedLine {
 public:
  explicit PacedLine(std::size_t bytes_per_second)
      : rate_(bytes_per_second), port_(FreePort()), setting_("listen:127.0.0.1:" + std::to_string(port_)) {}
  ~PacedLine() { HangUp(); }
  PacedLine(const PacedLine&) = delete;
  PacedLine& operator=(const PacedLine&) = delete;

  void Prepare(Spawn& door) const { door.env["FOSSIL_PORT0"] = setting_; }

  // Once the door listens: the relay calls it, the caller gets its end.
  ::testing::AssertionResult Connect(Caller& caller) {
    if (!WaitFor([&] { return Listening(port_); })) return ::testing::AssertionFailure() << "the door never listened";
    door_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A small window, so the door's bytes wait at the door, not in this
    // host's buffers, and what the transfer program counts has nearly
    // reached the caller.
    const int window = 64 * 1024;
    ::setsockopt(door_, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port_));
    if (::connect(door_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      return ::testing::AssertionFailure() << "cannot reach the door: " << std::strerror(errno);
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
      return ::testing::AssertionFailure() << "socketpair";
    caller_ = sv[0];
    relay_end_ = sv[1];
    if (::pipe2(stop_, O_CLOEXEC) != 0) return ::testing::AssertionFailure() << "pipe";
    relay_ = std::thread([this] { Relay(); });
    caller.Use(caller_);
    return ::testing::AssertionSuccess();
  }

  // The caller's end goes: the door sees the connection close.
  void HangUp() {
    if (relay_.joinable()) {
      [[maybe_unused]] auto w = ::write(stop_[1], "x", 1);
      relay_.join();
    }
    for (int* fd : {&door_, &caller_, &relay_end_, &stop_[0], &stop_[1]}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }

 private:
  // One way of the line: bytes read but not yet written, and the bytes it
  // may still pass in this tenth of a second.
  struct Way {
    int from;
    int to;
    std::string held;
    std::size_t allowed = 0;
    bool open = true;
  };

  void Relay() {
    Way ways[2] = {{door_, relay_end_, {}}, {relay_end_, door_, {}}};
    const std::size_t per_tick = std::max<std::size_t>(rate_ / 100, 1);
    auto tick = Clock::now();
    for (;;) {
      if (Clock::now() >= tick) {
        tick += 10ms;
        for (Way& w : ways) w.allowed = per_tick;
      }
      pollfd fds[5] = {{stop_[0], POLLIN, 0}};
      for (int i = 0; i < 2; ++i) {
        Way& w = ways[i];
        const bool want_in = w.open && w.held.empty() && w.allowed > 0;
        fds[1 + 2 * i] = {want_in ? w.from : -1, POLLIN, 0};
        fds[2 + 2 * i] = {w.held.empty() ? -1 : w.to, POLLOUT, 0};
      }
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(tick - Clock::now()).count();
      if (::poll(fds, 5, static_cast<int>(std::max<long long>(wait, 0) + 1)) < 0 && errno != EINTR) return;
      if (fds[0].revents) return;
      for (int i = 0; i < 2; ++i) {
        Way& w = ways[i];
        if (fds[1 + 2 * i].revents) {
          char buf[65536];
          const ssize_t n = ::recv(w.from, buf, std::min(sizeof buf, w.allowed), MSG_DONTWAIT);
          if (n > 0) {
            w.held.assign(buf, static_cast<std::size_t>(n));
            w.allowed -= static_cast<std::size_t>(n);
          } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            // One side closed: so does the other, as a modem drops its carrier.
            w.open = false;
            ::shutdown(w.to, SHUT_WR);
          }
        }
        if (fds[2 + 2 * i].revents) {
          const ssize_t n = ::send(w.to, w.held.data(), w.held.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
          if (n > 0) w.held.erase(0, static_cast<std::size_t>(n));
          else if (n < 0 && errno != EAGAIN && errno != EINTR) w.held.clear();
        }
      }
    }
  }

  std::size_t rate_;
  int port_;
  std::string setting_;
  int door_ = -1;
  int caller_ = -1;
  int relay_end_ = -1;
  int stop_[2] = {-1, -1};
  std::thread relay_;
};

}  // namespace kx::e2e
