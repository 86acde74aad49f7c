#include <csignal>
#include <string>
#include <vector>

#include "bimodem/session.h"
#include "platform/environment.h"
#include "platform/program_main.h"

int main(int argc, char** argv) {
  // A caller gone from a pipe line is an error to see, not a signal to die of.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  return kx::RunProgram("bimodem", [&] { return kx::bimodem::RunBimodem(args, kx::Environment::FromProcess()); });
}
