#include "platform/host/child.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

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

class HostChildRunner : public ChildRunner {
 public:
  HostChildRunner(Keyboard& keyboard, const Environment& env) : keyboard_(keyboard), env_(env) {}

  int Run(const ChildCommand& command) override {
    SpawnPlan plan;
    plan.argv = {command.program};
    plan.argv.insert(plan.argv.end(), command.args.begin(), command.args.end());
    plan.env = ChildEnvironment(env_, command);
    plan.keep_fds = command.keep_fds;

    keyboard_.Suspend();
    pid_t pid = Spawn(plan);
    int status = pid < 0 ? 127 : WaitForChild(pid).value_or(127);
    keyboard_.Resume();
    return status;
  }

 private:
  Keyboard& keyboard_;
  const Environment& env_;
};

}  // namespace

std::unique_ptr<ChildRunner> MakeHostChildRunner(Keyboard& keyboard, const Environment& env) {
  return std::make_unique<HostChildRunner>(keyboard, env);
}

}  // namespace kx
