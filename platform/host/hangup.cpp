#include "platform/host/hangup.h"

#include <signal.h>

#include <atomic>
#include <mutex>

namespace kx {

namespace {

std::atomic<bool> hang_up_requested{false};

struct RestoreSlot {
  std::atomic<bool> used{false};
  std::atomic<bool> ready{false};
  int fd = -1;
  termios mode{};
};
RestoreSlot slots[4];

void OnHangUpSignal(int) {
  hang_up_requested.store(true);
  for (auto& slot : slots)
    if (slot.ready.load()) tcsetattr(slot.fd, TCSANOW, &slot.mode);
}

}  // namespace

void InstallHangUpHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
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
