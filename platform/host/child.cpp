#include "platform/host/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <string>
#include <vector>

#include "platform/host/hangup.h"
#include "platform/host/process_tree.h"
#include "platform/host/spawn.h"

namespace kx {

namespace {

// The program's environment with the command's additions put over it.
std::vector<std::string> ChildEnvironment(const Environment& env, const ChildCommand& command) {
  Environment child = env;
  for (const auto& [name, value] : command.env) child.Set(name, value);
  std::vector<std::string> out;
  for (const auto& [name, value] : child.All()) out.push_back(name + "=" + value);
  return out;
}

// Waits for the child; a stop of the call (SIGTERM or SIGINT to us) is
// passed on to it once, so a transfer ends with what it had done.
int WaitPassingOnTheStop(pid_t pid) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  bool passed_on = false;
  for (;;) {
    if (!passed_on && StopRequested()) {
      kill(pid, SIGTERM);
      passed_on = true;
    }
    int status = 0;
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid || (ended < 0 && errno != EINTR)) {
      if (pidfd >= 0) close(pidfd);
      if (ended != pid) return 127;
      return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    }
    // A negative descriptor is passed over; without a process descriptor
    // the child's end is looked for every 100 ms.
    pollfd fds[2] = {{pidfd, POLLIN, 0}, {HangUpWakeFd(), POLLIN, 0}};
    poll(fds, 2, pidfd >= 0 ? -1 : 100);
    if (fds[1].revents & POLLIN) DrainHangUpWake();
  }
}

class HostChildRunner : public ChildRunner {
 public:
  HostChildRunner(Keyboard& keyboard, const Environment& env) : keyboard_(keyboard), env_(env) {}

  int Run(const ChildCommand& command) override {
    SpawnPlan plan;
    plan.argv = {command.program};
    plan.argv.insert(plan.argv.end(), command.args.begin(), command.args.end());
    plan.env = ChildEnvironment(env_, command);
    plan.keep_fds = command.keep_fds;
    // What the door itself inherited without close-on-exec is not the
    // program's: the line is all it needs beside standard input, output
    // and error.
    plan.close_others = true;

    keyboard_.Suspend();
    pid_t pid = Spawn(plan);
    int status = pid < 0 ? 127 : WaitPassingOnTheStop(pid);
    keyboard_.Resume();
    return status;
  }

  bool DescendsFrom(int pid) const override { return IsAncestor(pid); }

 private:
  Keyboard& keyboard_;
  const Environment& env_;
};

}  // namespace

std::unique_ptr<ChildRunner> MakeHostChildRunner(Keyboard& keyboard, const Environment& env) {
  return std::make_unique<HostChildRunner>(keyboard, env);
}

}  // namespace kx
