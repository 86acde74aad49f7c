#include <csignal>
#include <string>
#include <vector>

#include "bimodem/door_watch.h"
#include "bimodem/session.h"
#include "platform/environment.h"
#include "platform/host/file_system.h"
#include "platform/program_main.h"

namespace {

constexpr kx::ProgramDescription kBimodem{"bimodem", "/B speed /L port /S bytes /T minutes /E0 /F /I logpath",
                                          "ZMODEM transfer program for the Kestrix door"};

}  // namespace

int main(int argc, char** argv) {
  if (auto status = kx::AnswerUsualOption(kBimodem, argc, argv)) return *status;
  // A caller gone from a pipe line is an error to see, not a signal to die of.
  std::signal(SIGPIPE, SIG_IGN);
  // A file size limit is a write that fails, as on a full disk: the log
  // and the uploads meet it as an error, never as a signal to die of.
  std::signal(SIGXFSZ, SIG_IGN);
  kx::bimodem::WatchTheDoor();
  const std::vector<std::string> args(argv + 1, argv + argc);
  return kx::RunProgram("bimodem", [&] { return kx::bimodem::RunBimodem(args, kx::Environment::FromProcess(), kx::HostFileSystem()); });
}
