#include "platform/host/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/host/confine.h"

namespace kx {

namespace {

std::vector<char*> Pointers(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (const auto& t : texts) out.push_back(const_cast<char*>(t.c_str()));
  out.push_back(nullptr);
  return out;
}

// What the child does between fork and exec, worked out before the fork:
// only async-signal-safe calls are left for it.
struct Prepared {
  std::vector<char*> argv;
  std::vector<char*> envp;  // empty: ours
  std::vector<int> keep;    // sorted
  pid_t parent = 0;         // taken before the fork
};

void CloseAllBut(const std::vector<int>& keep) {
  unsigned from = 3;
  for (int fd : keep) {
    if (fd < 0 || static_cast<unsigned>(fd) < from) continue;
    if (static_cast<unsigned>(fd) > from) syscall(SYS_close_range, from, static_cast<unsigned>(fd) - 1, 0U);
    from = static_cast<unsigned>(fd) + 1;
  }
  syscall(SYS_close_range, from, ~0U, 0U);
}

// Every signal is still blocked here, so no handler of ours runs in the
// child; each goes back to its default before the mask is lifted. A signal
// that was ignored stays ignored, as exec leaves it (a door run under nohup
// passes that on), except SIGPIPE, SIGXFSZ and SIGCHLD: ignoring those is a
// program's own choice for its own writes and children. So sz and rz meet a
// file size limit as they would anywhere: rz, which does not check its
// writes, is ended by it.
void DefaultSignals() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction now {};
    if (sig == SIGKILL || sig == SIGSTOP || sigaction(sig, nullptr, &now) != 0) continue;
    const bool handled = (now.sa_flags & SA_SIGINFO) || (now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN);
    if (handled || sig == SIGPIPE || sig == SIGXFSZ || sig == SIGCHLD) sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void BecomeProgram(const SpawnPlan& plan, const Prepared& p) {
  DefaultSignals();

  // The parent may end between the fork and the prctl: then the signal
  // would never come, and getppid() no longer names it.
  if (plan.death_signal != 0 &&
      (prctl(PR_SET_PDEATHSIG, plan.death_signal) != 0 || getppid() != p.parent))
    _exit(126);
  if (!plan.cwd.empty() && chdir(plan.cwd.c_str()) != 0) _exit(126);
  if (plan.stdio) {
    // A source may sit on 0, 1 or 2 already: each moves out of the way first.
    int moved[3];
    for (int i = 0; i < 3; ++i)
      if ((moved[i] = fcntl((*plan.stdio)[i], F_DUPFD, 3)) < 0) _exit(126);
    for (int i = 0; i < 3; ++i)
      if (dup2(moved[i], i) < 0) _exit(126);
  }
  // Before the others are closed, for the ruleset is one of them.
  if (plan.confinement >= 0 && !EnterConfinement(plan.confinement)) _exit(126);
  for (int fd : plan.keep_fds) {
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
  }
  if (plan.close_others) CloseAllBut(p.keep);

  char* const* envp = p.envp.empty() ? environ : p.envp.data();
  if (plan.search_path)
    execvpe(p.argv[0], p.argv.data(), envp);
  else
    execve(p.argv[0], p.argv.data(), envp);
  _exit(errno == ENOENT || errno == ENOTDIR ? 127 : 126);
}

}  // namespace

pid_t Spawn(const SpawnPlan& plan) {
  Prepared p;
  p.argv = Pointers(plan.argv);
  if (plan.env) p.envp = Pointers(*plan.env);
  p.keep = plan.keep_fds;
  std::sort(p.keep.begin(), p.keep.end());
  p.parent = getpid();

  sigset_t all, old_mask;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old_mask);
  pid_t pid = fork();
  if (pid == 0) BecomeProgram(plan, p);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  return pid;
}

std::optional<int> WaitForChild(pid_t pid, int options) {
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid, &status, options);
  } while (r < 0 && errno == EINTR);
  if (r != pid) return std::nullopt;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace kx
