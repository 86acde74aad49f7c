#include "platform/host/child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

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

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void BecomeProgram(const ChildCommand& command, char* const* argv, char* const* envp) {
  for (int fd : command.keep_fds) {
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
  }
  // Whatever the door does with these signals, the program starts with the
  // defaults and nothing blocked.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD}) sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  execve(argv[0], argv, envp);
  _exit(errno == ENOENT || errno == ENOTDIR ? 127 : 126);
}

class HostChildRunner : public ChildRunner {
 public:
  HostChildRunner(Keyboard& keyboard, const Environment& env) : keyboard_(keyboard), env_(env) {}

  int Run(const ChildCommand& command) override {
    // Everything the child needs is built before the fork.
    std::vector<std::string> args{command.program};
    args.insert(args.end(), command.args.begin(), command.args.end());
    std::vector<std::string> env = ChildEnvironment(env_, command);
    std::vector<char*> argv = Pointers(args);
    std::vector<char*> envp = Pointers(env);

    keyboard_.Suspend();
    int status = Spawn(command, argv.data(), envp.data());
    keyboard_.Resume();
    return status;
  }

 private:
  static int Spawn(const ChildCommand& command, char* const* argv, char* const* envp) {
    // SIGCHLD stays blocked across the fork so that no handler of ours can
    // reap the child before waitpid sees it.
    sigset_t block, old_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &block, &old_mask);
    pid_t pid = fork();
    if (pid == 0) BecomeProgram(command, argv, envp);
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    if (pid < 0) return 127;

    int status = 0;
    pid_t r;
    do {
      r = waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return 127;
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
  }

  Keyboard& keyboard_;
  const Environment& env_;
};

}  // namespace

std::unique_ptr<ChildRunner> MakeHostChildRunner(Keyboard& keyboard, const Environment& env) {
  return std::make_unique<HostChildRunner>(keyboard, env);
}

}  // namespace kx
