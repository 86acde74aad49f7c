#include <csignal>
#include <string>

#include "door/call.h"
#include "platform/dos_path.h"
#include "platform/environment.h"
#include "platform/host/host.h"
#include "platform/platform.h"
#include "platform/program_main.h"

namespace {

constexpr kx::ProgramDescription kDoor{"kestrix", "[/Pdigit] [/T] [/A prefix] [/N]",
                                       "file transfer door for a SuperBBS system"};

}  // namespace

int main(int argc, char** argv) {
  if (auto status = kx::AnswerUsualOption(kDoor, argc, argv)) return *status;
  // A file size limit is a write that fails, as on a full disk, and is
  // handled as one: no signal ends the door in the middle of crediting.
  std::signal(SIGXFSZ, SIG_IGN);
  return kx::RunProgram("kestrix", [&] {
    kx::Environment env = kx::Environment::FromProcess();
    kx::DosPaths paths(env, kx::HostFileSystem());
    auto screen = kx::MakeHostScreen(env);
    auto keyboard = kx::MakeHostKeyboard(env);
    auto fossil = kx::MakeHostFossil(env, *screen);
    auto clock = kx::MakeHostClock();
    auto child = kx::MakeHostChildRunner(*keyboard, env);

    std::string tail;
    for (int i = 1; i < argc; ++i) {
      if (i > 1) tail += ' ';
      tail += argv[i];
    }

    kx::Platform platform{env, paths, *screen, *keyboard, *fossil, *clock, *child, tail};
    return kx::RunDoor(platform);
  });
}
