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
  // A door run with hang-ups ignored (under nohup) passes that on to us, and
  // an ignored SIGHUP would never tell us of its end: SIGTERM does then.
  struct sigaction hang_up {};
  ::sigaction(SIGHUP, nullptr, &hang_up);
  const int notice = hang_up.sa_handler == SIG_IGN ? SIGTERM : SIGHUP;
  const pid_t parent = ::getppid();
  ::prctl(PR_SET_PDEATHSIG, notice);
  // A parent that died before the request was made sends nothing: we have
  // been handed to another process by then.
  if (::getppid() != parent) {
    gone_before_watch.store(true);
    ::raise(notice);
  }
}

// The door's end, a hang-up, or a stop (the sysop's or the system's, which
// may come to the whole call at once) all end the transfer.
bool DoorGone() { return gone_before_watch.load() || HangUpRequested() || StopRequested(); }

int DoorGoneFd() { return HangUpWakeFd(); }

}  // namespace kx::bimodem
