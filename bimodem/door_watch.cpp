#include "bimodem/door_watch.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>

#include "platform/host/hangup.h"

namespace kx::bimodem {

namespace {

std::atomic<bool> gone_before_watch{false};

}  // namespace

void WatchTheDoor() {
  InstallHangUpHandlers();
  const pid_t parent = ::getppid();
  ::prctl(PR_SET_PDEATHSIG, SIGHUP);
  // A parent that died before the request was made sends nothing: we have
  // been handed to another process by then.
  if (::getppid() != parent) {
    gone_before_watch.store(true);
    ::raise(SIGHUP);
  }
}

bool DoorGone() { return gone_before_watch.load() || HangUpRequested(); }

int DoorGoneFd() { return HangUpWakeFd(); }

}  // namespace kx::bimodem
