/*
 * Runs a command in a child process and hands back its exit status. The command becomes a spawn
 * plan with our environment merged in, and the keyboard stays suspended from just before the fork
 * until the wait is over.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/host/spawn.h"
#include "platform/program_file.h"

namespace kx {

bool IsRunnableFile(const std::string& host_path) {
  struct stat st {};
  return stat(host_path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         faccessat(AT_FDCWD, host_path.c_str(), X_OK, AT_EACCESS) == 0;
}

namespace {

// Our environment with the command's additions put over it.
std::vector<std::string> ChildEnvironment(const ChildCommand& command) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    bool replaced = false;
    // The "=" is compared too: an added PATH replaces "PATH=/bin" but leaves "PATHEXT=x" alone.
    for (const auto& added : command.env)
      if (entry.compare(0, added.first.size() + 1, added.first + "=") == 0) replaced = true;
    if (!replaced) out.push_back(std::move(entry));
  }
  for (const auto& [name, value] : command.env) out.push_back(name + "=" + value);
  return out;
}

class HostChildRunner : public ChildRunner {
 public:
  explicit HostChildRunner(Keyboard& keyboard) : keyboard_(keyboard) {}

  int Run(const ChildCommand& command) override {
    SpawnPlan plan;
    plan.argv = {command.program};
    plan.argv.insert(plan.argv.end(), command.args.begin(), command.args.end());
    plan.env = ChildEnvironment(command);
    // Nothing asks for the other descriptors to be closed, so those without close-on-exec are
    // inherited as well.
    plan.keep_fds = command.keep_fds;

    keyboard_.Suspend();
    pid_t pid = Spawn(plan);
    // A failed fork or wait gives 127, just as a program that is not there does.
    int status = pid < 0 ? 127 : WaitForChild(pid).value_or(127);
    keyboard_.Resume();
    return status;
  }

 private:
  Keyboard& keyboard_;
};

}  // namespace

std::unique_ptr<ChildRunner> MakeHostChildRunner(Keyboard& keyboard) {
  return std::make_unique<HostChildRunner>(keyboard);
}

}  // namespace kx
