#include "platform/host/hangup.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace kx {

namespace {

std::atomic<bool> hang_up_requested{false};
std::atomic<bool> stop_requested{false};
// The handler counts up here, so a wait that began just before the signal
// still ends at once: one descriptor, where a pipe would take two.
int wake_fd = -1;

struct RestoreSlot {
  std::atomic<bool> used{false};
  std::atomic<bool> ready{false};
  int fd = -1;
  termios mode{};
};
RestoreSlot slots[4];

// The interrupted code may be about to read errno: every call here keeps it.
void OnHangUpSignal(int sig) {
  const int saved = errno;
  (sig == SIGHUP ? hang_up_requested : stop_requested).store(true);
  if (wake_fd >= 0) {
    const eventfd_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake_fd, &one, sizeof one);
  }
  for (auto& slot : slots)
    if (slot.ready.load()) tcsetattr(slot.fd, TCSANOW, &slot.mode);
  errno = saved;
}

}  // namespace

void InstallHangUpHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction old {};
      sigaction(sig, nullptr, &old);
      if (old.sa_handler == SIG_IGN) continue;
      struct sigaction sa {};
      sa.sa_handler = OnHangUpSignal;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESETHAND;  // no SA_RESTART: a wait in poll() ends at once
      sigaction(sig, &sa, nullptr);
    }
  });
}

bool HangUpRequested() { return hang_up_requested.load(); }

bool StopRequested() { return stop_requested.load(); }

int HangUpWakeFd() { return wake_fd; }

void DrainHangUpWake() {
  if (wake_fd < 0) return;
  eventfd_t count = 0;
  [[maybe_unused]] ssize_t n = read(wake_fd, &count, sizeof count);
}

int RegisterTerminalRestore(int fd, const termios& mode) {
  for (int i = 0; i < static_cast<int>(std::size(slots)); ++i) {
    bool expected = false;
    if (slots[i].used.compare_exchange_strong(expected, true)) {
      slots[i].fd = fd;
      slots[i].mode = mode;
      slots[i].ready.store(true);
      return i;
    }
  }
  return -1;
}

void UnregisterTerminalRestore(int slot) {
  if (slot < 0) return;
  slots[slot].ready.store(false);
  slots[slot].used.store(false);
}

}  // namespace kx
