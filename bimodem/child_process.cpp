#include "bimodem/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "bimodem/door_watch.h"
#include "platform/host/spawn.h"
#include "platform/runtime_error.h"

namespace kx::bimodem {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kGraceMs = 2000;
// Without its door nobody may read the line, and a child blocked writing
// its cancel there would not go on TERM.
constexpr int kDoorGoneGraceMs = 300;
// A caller who cancelled waits for the next phase, not for the child.
constexpr int kCancelledGraceMs = 1000;
// After its closing exchange a receiver waits only for the sender's "OO",
// which comes at once or has been lost: a terminal program's sz on a pty
// can flush it away as it ends, and rz would wait 30 s for it.
constexpr int kClosingGraceMs = 1000;
// sz and rz report their progress every few kilobytes. Read at once, each
// report would wake us and slow the transfer by a third; read this often
// from a roomy pipe, they cost next to nothing.
constexpr int kReadIntervalMs = 25;
constexpr int kPipeBytes = 1 << 20;

long long MsUntil(SteadyTime t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
}

// Owns the child's process and its pipe: one owner, so nothing can stop,
// reap or close them twice.
class Child {
 public:
  explicit Child(const TransferChild& child) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw RuntimeError("cannot make a pipe for " + child.argv[0]);
    SpawnPlan plan;
    plan.argv = child.argv;
    plan.search_path = true;
    plan.cwd = child.cwd;
    plan.stdio = {{child.in_fd, child.out_fd, pipe_fds[1]}};
    plan.close_others = true;
    // Killed outright, we leave no sz or rz on the line behind us.
    plan.death_signal = SIGTERM;
    plan.confinement = child.confinement;
    pid_ = Spawn(plan);
    ::close(pipe_fds[1]);
    if (pid_ < 0) {
      ::close(pipe_fds[0]);
      throw RuntimeError("cannot start " + child.argv[0]);
    }
    err_ = pipe_fds[0];
    // A smaller pipe, where the system allows no more, only makes the child
    // wait a little for its next report.
    ::fcntl(err_, F_SETPIPE_SZ, kPipeBytes);
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  }

  ~Child() {
    if (!reaped_) Stop();
    if (err_ >= 0) ::close(err_);
    if (pidfd_ >= 0) ::close(pidfd_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The child's input passes through `input` until it is stopped.
  void FeedFrom(ChildInput* input) { input_ = input; }
  bool InputSaidStop() const { return input_said_stop_; }

  // Waits up to `ms` for the child's end, standard error when `read_err`,
  // the door's end when `watch_door` and the child's input; returns the
  // piece read ("" when none) and sets `closed` when standard error ended.
  std::string Wait(long long ms, bool& closed, bool read_err = true, bool watch_door = true) {
    closed = err_ < 0;
    const bool reading = read_err && err_ >= 0;
    pollfd fds[4];
    int n = 0;
    if (reading) fds[n++] = {err_, POLLIN, 0};
    if (pidfd_ >= 0) fds[n++] = {pidfd_, POLLIN, 0};
    if (watch_door) fds[n++] = {DoorGoneFd(), POLLIN, 0};
    const int input_at = n;
    const ChildInput::Awaited awaited = input_ ? input_->Next() : ChildInput::Awaited{};
    if (awaited.fd >= 0) fds[n++] = {awaited.fd, static_cast<short>(awaited.write ? POLLOUT : POLLIN), 0};
    // Without a process descriptor the end is looked for every 100 ms.
    const long long cap = pidfd_ >= 0 ? ms : std::min(ms, 100LL);
    const int ready = ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(std::max(0LL, cap)));
    if (ready > 0 && awaited.fd >= 0 && fds[input_at].revents && !input_->Ready()) input_said_stop_ = true;
    if (ready <= 0 || !reading || !(fds[0].revents & (POLLIN | POLLHUP))) return {};
    char buf[65536];
    const ssize_t got = ::read(err_, buf, sizeof buf);
    if (got < 0 && errno == EINTR) return {};
    if (got <= 0) {
      ::close(err_);
      err_ = -1;
      closed = true;
      return {};
    }
    return std::string(buf, static_cast<std::size_t>(got));
  }

  bool Reap(int options) {
    if (reaped_) return true;
    const std::optional<int> status = WaitForChild(pid_, options);
    if (!status) return false;
    reaped_ = true;
    status_ = *status;
    return true;
  }

  // TERM, a grace period, then KILL.
  void Stop(int grace_ms = kGraceMs) {
    input_ = nullptr;
    if (reaped_) return;
    ::kill(pid_, SIGTERM);
    const auto until = Clock::now() + std::chrono::milliseconds(grace_ms);
    while (!Reap(WNOHANG) && MsUntil(until) > 0) {
      bool closed = false;
      Wait(std::min(MsUntil(until), 100LL), closed, true, false);
    }
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      Reap(0);
    }
  }

  // KILL, which no handler hears: nothing more reaches the line.
  void Kill() {
    if (reaped_) return;
    ::kill(pid_, SIGKILL);
    Reap(0);
  }

  int Status() const { return status_; }

 private:
  pid_t pid_ = -1;
  int err_ = -1;
  int pidfd_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  ChildInput* input_ = nullptr;
  bool input_said_stop_ = false;
};

}  // namespace

ChildOutcome RunTransferChild(const TransferChild& command, const ChildLimits& limits,
                              const std::function<Heard(std::string_view)>& on_output, ChildInput* input) {
  Child child(command);
  child.FeedFrom(input);
  ChildOutcome outcome;
  auto stall_at = Clock::now() + std::chrono::milliseconds(limits.first_progress_ms.value_or(limits.stall_ms));
  auto read_at = Clock::now();
  bool closing = false;
  for (;;) {
    if (child.Reap(WNOHANG)) {
      // Whatever it wrote before it ended still counts; what the caller
      // sends now is for the next phase.
      child.FeedFrom(nullptr);
      bool closed = false;
      for (std::string piece = child.Wait(0, closed); !piece.empty(); piece = child.Wait(0, closed))
        on_output(piece);
      break;
    }
    if (DoorGone()) {
      outcome.end = ChildEnd::DoorGone;
      child.Stop(kDoorGoneGraceMs);
      break;
    }
    long long wait = MsUntil(stall_at);
    if (limits.deadline) wait = std::min(wait, MsUntil(*limits.deadline));
    if (limits.deadline && MsUntil(*limits.deadline) <= 0) {
      outcome.end = ChildEnd::TimeUp;
      child.Stop();
      break;
    }
    if (wait <= 0 && closing) {
      outcome.end = ChildEnd::Closed;
      child.Kill();
      break;
    }
    if (wait <= 0) {
      outcome.end = ChildEnd::Stalled;
      child.Stop();
      break;
    }
    const bool read_now = MsUntil(read_at) <= 0;
    if (!read_now) wait = std::min(wait, MsUntil(read_at));
    bool closed = false;
    const std::string piece = child.Wait(wait, closed, read_now);
    if (!piece.empty()) {
      read_at = Clock::now() + std::chrono::milliseconds(kReadIntervalMs);
      const Heard heard = on_output(piece);
      if (heard == Heard::Progress && !closing) stall_at = Clock::now() + std::chrono::milliseconds(limits.stall_ms);
      if (heard == Heard::Closing && !closing) {
        closing = true;
        stall_at = std::min(stall_at, Clock::now() + std::chrono::milliseconds(kClosingGraceMs));
      }
    }
    if (child.InputSaidStop()) {
      outcome.end = ChildEnd::Cancelled;
      child.Stop(kCancelledGraceMs);
      break;
    }
  }
  outcome.status = child.Status();
  return outcome;
}

}  // namespace kx::bimodem
